// The text of a number literal: what a stream of precision 5 wrote before, in every notation.
#include "awg/values/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

namespace vexal::awg {
namespace {

// Gives the reference text, written by a stream of precision 5 in its default notation. The test
// below holds numberText both to a literal text and to this stream, over fixed and exponent
// notation, signed zero, the extremes of double, infinities and NaN.
std::string streamText(double number) {
  std::ostringstream out;
  out.precision(5);
  out << number;
  return out.str();
}

TEST(NumberText, EveryNotationReadsAsAStreamOfFiveDigitsWroteIt) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double number;
    const char* text;
  };
  // Notation is chosen after rounding: 99999 has five digits and stays fixed, while 99999.5 rounds
  // to 100000, whose exponent 5 reaches the precision, giving 1e+05. At the small end 0.0001 is
  // the last fixed one.
  const Case cases[] = {
      {1, "1"},
      {1.5, "1.5"},
      {1e-10, "1e-10"},
      {0.1, "0.1"},
      {9007199254740992.0, "9.0072e+15"},  // 2^53
      {-0.0, "-0"},
      {0, "0"},
      {123456, "1.2346e+05"},
      {99999, "99999"},
      {99999.5, "1e+05"},
      {0.0001, "0.0001"},
      {0.00001234567, "1.2346e-05"},
      {65521, "65521"},
      {4294967295.0, "4.295e+09"},
      {std::numeric_limits<double>::max(), "1.7977e+308"},
      {std::numeric_limits<double>::denorm_min(), "4.9407e-324"},
      {inf, "inf"},
      {-inf, "-inf"},
      {std::nan(""), "nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberText(c.number), c.text) << c.text;
    EXPECT_EQ(numberText(c.number), streamText(c.number)) << c.text;
  }
}

}  // namespace
}  // namespace vexal::awg
