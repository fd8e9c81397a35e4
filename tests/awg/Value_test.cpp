// Sequencer values: conversions, their range errors and exact texts, and equality.
#include "awg/messages/CompilerExceptions.h"
#include "awg/values/Value.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

namespace vexal::awg {
namespace {

// Runs f and returns the text of the exception it throws. Only Exception and types derived from it
// are caught; another type escapes and fails the test, so the template argument checks the kind of
// error as well as its text.
template <typename Exception>
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  return "no exception";
}

TEST(ValueTest, DefaultValueRejectsEveryConversion) {
  // A default value holds no kind at all, which differs from 0 or an empty text: every conversion
  // below throws and names itself in the message.
  Value v;
  EXPECT_EQ(v.kind(), ValueKind::None);
  EXPECT_EQ(failure<ValueException>([&] { v.toBool(); }), "unknown value type detected in toBool conversion");
  EXPECT_EQ(failure<ValueException>([&] { v.toInt(); }), "unknown value type detected in toInt conversion");
  EXPECT_EQ(failure<ValueException>([&] { v.toUint(); }), "unknown value type detected in toUint conversion");
  EXPECT_EQ(failure<ValueException>([&] { v.toDouble(); }), "unknown value type detected in toDouble conversion");
  EXPECT_EQ(failure<ValueException>([&] { v.toString(); }), "unknown value type detected in toString conversion");
  // Comparing two empty values throws too instead of calling them equal. The cast to void marks
  // the result as unused on purpose.
  EXPECT_EQ(failure<ValueException>([&] { (void)(v == Value()); }), "unknown value type detected in comparison");
}

TEST(ValueTest, IntegerConversions) {
  // Each failure is of the kind its callers handle, with a text that says what to write instead.
  const auto beyond = [](const std::string& number, const std::string& range) {
    // Only the number and the accepted range vary between these messages; the number is shown
    // after truncation, so -1.0 is reported as -1.
    return number + " is beyond the 32-bit integers (" + range +
           ") that it is taken as here: write a whole number within them (a comparison such as `x > 0` gives 1 or 0 "
           "of any number)";
  };
  // For a double, toInt accepts the signed and the unsigned 32-bit range together, so the first
  // refused numbers are 2^32 above and -2^31 - 1 below.
  const std::string positive = beyond("4294967296", "-2147483648 to 4294967295");
  const std::string negative = beyond("-2147483649", "-2147483648 to 4294967295");
  using Bad = boost::numeric::bad_numeric_cast;
  using Positive = boost::numeric::positive_overflow;
  using Negative = boost::numeric::negative_overflow;
  // An unsigned integer is held to the signed range, so 2^31 is refused here although the same
  // number as a double is accepted two lines on.
  EXPECT_EQ(failure<Positive>([] { Value(2147483648u).toInt(); }), beyond("2147483648", "-2147483648 to 2147483647"));
  EXPECT_EQ(Value(2147483647u).toInt(), 2147483647);
  EXPECT_EQ(Value(2147483648.0).toInt(), -2147483647 - 1);
  // Doubles in the upper half wrap by 2^32: 3000000000 - 4294967296 = -1294967296. In the same way
  // 4294967295 becomes -1.
  EXPECT_EQ(Value(3000000000.0).toInt(), -1294967296);
  EXPECT_EQ(Value(4294967295.0).toInt(), -1);
  EXPECT_EQ(failure<Positive>([] { Value(4294967296.0).toInt(); }), positive);
  EXPECT_EQ(failure<Negative>([] { Value(-2147483649.0).toInt(); }), negative);
  // The fraction is cut off before it can count as out of range: -2147483648.9 is below the
  // smallest integer but truncates to exactly that integer.
  EXPECT_EQ(Value(-2147483648.9).toInt(), -2147483647 - 1);
  EXPECT_EQ(Value(2.9).toInt(), 2);
  EXPECT_EQ(Value(-2.9).toInt(), -2);
  EXPECT_EQ(Value(true).toInt(), 1);
  EXPECT_EQ(failure<Negative>([] { Value(-1).toUint(); }), beyond("-1", "0 to 4294967295"));
  // Truncation goes towards zero, so -0.9 is a valid unsigned 0, while -1.0 is the first negative
  // double to be refused.
  EXPECT_EQ(Value(-0.9).toUint(), 0u);
  EXPECT_EQ(Value(4294967295.9).toUint(), 4294967295u);
  EXPECT_EQ(failure<Negative>([] { Value(-1.0).toUint(); }), beyond("-1", "0 to 4294967295"));
  EXPECT_EQ(failure<Positive>([] { Value(4294967296.0).toUint(); }), beyond("4294967296", "0 to 4294967295"));
  // Not a number has no integer: refused, never cast.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::string noNumber =
      "a value that is not a number (nan, as sqrt(-1) gives) is taken as a 32-bit integer here, and it has none: "
      "compute it from values for which its functions are defined";
  // The overflow types derive from bad_numeric_cast, so catching Bad alone would also accept a
  // range error; the compared text tells the two apart.
  EXPECT_EQ(failure<Bad>([nan] { Value(nan).toInt(); }), noNumber);
  EXPECT_EQ(failure<Bad>([nan] { Value(nan).toUint(); }), noNumber);
}

TEST(ValueTest, TextConversionsFollowThe32BitLibraryRules) {
  // Reading skips leading spaces and stops at the first character that does not fit, so a unit
  // after the number is ignored. It is decimal only: 0x10 is read as the 0 before the x.
  EXPECT_EQ(Value("12ab").toInt(), 12);
  EXPECT_EQ(Value("  -7").toInt(), -7);
  EXPECT_EQ(Value("0x10").toInt(), 0);
  // Refused with the library's exception types, in the compiler's words: the text as written, and
  // what to write instead.
  const std::string noWhole = " is taken as a whole number here and begins with none: write the number itself (5), "
                              "not a string of it";
  EXPECT_EQ(failure<std::invalid_argument>([] { Value("abc").toInt(); }), "the text \"abc\"" + noWhole);
  EXPECT_EQ(failure<std::out_of_range>([] { Value("2147483648").toInt(); }),
            "the text \"2147483648\" is taken as a whole number here and is beyond the 32-bit integers (-2147483648 to "
            "2147483647) it may be: write a whole number within them");
  // A minus sign in a text wraps to the unsigned range, so "-1" gives 2^32 - 1, whereas the
  // integer -1 is refused by toUint.
  EXPECT_EQ(Value("-1").toUint(), 4294967295u);
  EXPECT_EQ(Value("4294967295").toUint(), 4294967295u);
  EXPECT_EQ(failure<std::out_of_range>([] { Value("4294967296").toUint(); }),
            "the text \"4294967296\" is taken as a whole number here and is beyond the 32-bit integers (0 to "
            "4294967295) it may be: write a whole number within them");
  EXPECT_EQ(failure<std::invalid_argument>([] { Value("x").toUint(); }), "the text \"x\"" + noWhole);
  EXPECT_EQ(Value("2.5ms").toDouble(), 2.5);
  EXPECT_EQ(failure<std::invalid_argument>([] { Value("abc").toDouble(); }),
            "the text \"abc\" is taken as a number here and begins with none: write the number itself (2.5), not a "
            "string of it");
  // This text does begin with a number, but one too large for a double, so it gets the range error
  // and not the one for texts without a number.
  EXPECT_EQ(failure<std::out_of_range>([] { Value("1e999").toDouble(); }),
            "the text \"1e999\" is taken as a number here and is beyond the range of the numbers the compiler holds: "
            "write one between about 2.2e-308 and 1.8e308 in size, or 0");
}

TEST(ValueTest, BoolAndTextForms) {
  // The comparison with "true" is case-sensitive, and an empty text is false rather than an error.
  EXPECT_FALSE(Value("TRUE").toBool());
  EXPECT_TRUE(Value("true").toBool());
  EXPECT_FALSE(Value("").toBool());
  // The limit is the double's machine epsilon, 2^-52: a number of exactly that size is true, and
  // 2.2e-16, just below it, is already false.
  EXPECT_TRUE(Value(2.220446049250313e-16).toBool());
  EXPECT_FALSE(Value(2.2e-16).toBool());
  EXPECT_FALSE(Value(1e-17).toBool());
  EXPECT_TRUE(Value(1e-15).toBool());
  // Doubles are written with six decimals and without an exponent, so 1e20 comes out in full;
  // integers and bools get no decimals.
  EXPECT_EQ(Value(0.1).toString(), "0.100000");
  EXPECT_EQ(Value(1.5).toString(), "1.500000");
  EXPECT_EQ(Value(1e20).toString(), "100000000000000000000.000000");
  EXPECT_EQ(Value(true).toString(), "1");
  EXPECT_EQ(Value(-3).toString(), "-3");
  EXPECT_EQ(Value(3u).toString(), "3");
}

TEST(ValueTest, Equality) {
  EXPECT_TRUE(Value(3) == Value(3));
  // Values of different kinds are unequal even when they hold the same number, so callers that
  // want a numeric comparison have to convert first.
  EXPECT_FALSE(Value(3) == Value(3.0));
  EXPECT_FALSE(Value(1) == Value(1u));
  // 0.1 + 0.2 differs from 0.3 by about 5.6e-17, and the comparison tolerates so small a
  // difference.
  EXPECT_TRUE(Value(0.1 + 0.2) == Value(0.3));
  EXPECT_TRUE(Value(1e-17) == Value(0.0));
  // Neighbouring doubles near 1e20 lie 16384 apart. They are unequal, so the tolerance does not
  // grow with the size of the numbers.
  EXPECT_FALSE(Value(1e20) == Value(std::nextafter(1e20, 2e20)));
  EXPECT_TRUE(Value("a") == Value("a"));
  EXPECT_FALSE(Value("a") == Value("A"));
}

TEST(ValueTest, ConversionsLeaveTheValueUnchanged) {
  Value v("42");
  // The integer is computed from the text and not stored back, so the kind stays String and the
  // text can still be read.
  EXPECT_EQ(v.toInt(), 42);
  EXPECT_EQ(v.kind(), ValueKind::String);
  EXPECT_EQ(v.toString(), "42");
}

}  // namespace
}  // namespace vexal::awg
