// The message catalogue: every message formats with exactly its placeholder count;
// lookups of unknown ids, placeholder order and the exception classes' titles.
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vexal::awg {
namespace {

// Formats message `id` with `count` values through one boost::format.
std::string formatWith(int id, size_t count) {
  // get() supplies the raw template, and boost::format parses its %N% placeholders here.
  boost::format f(ErrorMessages::get(id));
  // Values are v1, v2 and so on, with no percent sign of their own. A surplus value throws
  // too_many_args from the % operator.
  for (size_t i = 0; i < count; ++i) f % ("v" + std::to_string(i + 1));
  // A shortfall only shows here: str() throws too_few_args when a placeholder has no value.
  return f.str();
}

TEST(ErrorMessagesTest, CatalogueHoldsIds0To243) {
  EXPECT_EQ(ErrorMessages::count(), 244u);
  EXPECT_EQ(ErrorMessages::get(243), "unexpected error");
  EXPECT_EQ(ErrorMessages::get(0), "%1% command without valid register");
  // These are the nearest ids outside the range 0 to 243, one on each side.
  for (int id : {244, -1}) {
    try {
      ErrorMessages::get(id);
      FAIL() << id;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "invalid map<K, T> key");
    }
    // format() must reject an unknown id with the same exception type as get(), not with a boost
    // one.
    EXPECT_THROW(ErrorMessages::format(id), std::out_of_range);
  }
}

TEST(ErrorMessagesTest, EveryMessageFormatsWithItsPlaceholderCount) {
  for (int id = 0; id < 244; ++id) {
    size_t n = ErrorMessages::placeholderCount(id);
    std::string text;
    // Stops at the first bad id, because the checks below need a formatted text.
    ASSERT_NO_THROW(text = formatWith(id, n)) << id;
    EXPECT_EQ(text.find('%'), std::string::npos) << id << ": " << text;
    EXPECT_THROW(formatWith(id, n + 1), boost::io::too_many_args) << id;
    // With n at 0, n - 1 would wrap round to the largest size_t.
    if (n > 0) {
      EXPECT_THROW(formatWith(id, n - 1), boost::io::too_few_args) << id;
    }
  }
}

TEST(ErrorMessagesTest, ValuesGoByPlaceholderNumber) {
  EXPECT_EQ(ErrorMessages::format(57, "playWave", 1, 0),
            "function 'playWave' expects at least 1 argument(s), 0 arguments given");
  // The values come out in swapped order: 3 is passed first but printed second, so the numbers in
  // the template decide the position.
  EXPECT_EQ(ErrorMessages::format(96, 3, "x"), "x value 3 must be 1 or 2");
  EXPECT_EQ(ErrorMessages::format(40), "division by zero");
  EXPECT_THROW(ErrorMessages::format(40, 1), boost::io::too_many_args);
  // Message 57 takes three values, as the first check shows; two are too few.
  EXPECT_THROW(ErrorMessages::format(57, "playWave", 1), boost::io::too_few_args);
  // The double is printed with default stream formatting, hence 3e+09 and not 3000000000.
  EXPECT_EQ(ErrorMessages::format(5, 3e9, 32), "value 3e+09 is out of range for 32 bits");
}

template <typename E>
class ExceptionTitleTest : public testing::Test {};
using ExceptionTypes = testing::Types<CompilerException, ValueException, VarTypeException, ResourcesException,
                                      MathCompilerException, CustomFunctionsException>;
TYPED_TEST_SUITE(ExceptionTitleTest, ExceptionTypes);

TYPED_TEST(ExceptionTitleTest, EmptyTextGivesTheTitle) {
  EXPECT_STREQ(TypeParam("abc").what(), "abc");
  // Only checks that some title replaces the empty text; the exact wording is pinned in
  // ExceptionTitles, through the default constructors.
  EXPECT_STRNE(TypeParam("").what(), "");
}

TEST(ErrorMessagesTest, ExceptionTitles) {
  EXPECT_STREQ(CompilerException().what(), "Compiler Exception");
  EXPECT_STREQ(ValueException().what(), "Value Exception");
  EXPECT_STREQ(VarTypeException().what(), "VarType Exception");
  EXPECT_STREQ(ResourcesException().what(), "Resource Exception");
  EXPECT_STREQ(MathCompilerException().what(), "MathCompiler Exception");
  EXPECT_STREQ(CustomFunctionsException().what(), "CustomFunctions Exception");
  // Takes an argument index besides the text, so it is tested here and not in the typed suite. It
  // shares the title of CustomFunctionsException but not its type, so a handler for that class
  // does not catch it.
  CustomFunctionsValueException v("", 2);
  EXPECT_STREQ(v.what(), "CustomFunctions Exception");
  EXPECT_EQ(v.argumentIndex(), 2u);
  // the value exception is not a CustomFunctionsException
  EXPECT_EQ(dynamic_cast<const CustomFunctionsException*>(static_cast<const std::exception*>(&v)), nullptr);
}

}  // namespace
}  // namespace vexal::awg
