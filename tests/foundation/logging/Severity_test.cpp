/*
 * Checks how severities are printed, and that a log statement costs no operand evaluation while
 * logging is off.
 */
#include "foundation/logging/Logging.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexal::logging {
namespace {

TEST(SeverityTest, WritesTheNameOfEachValueAndNothingOutsideTheTable) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "trace"}, {1, "debug"}, {2, "info"}, {3, "status"}, {4, "warning"},
               {5, "error"}, {6, "fatal"}, {7, ""},     {-1, ""}};
  for (const auto& c : cases) {
    std::ostringstream out;
    out << static_cast<Severity>(c.value);
    EXPECT_EQ(out.str(), c.text) << "value " << c.value;
  }
}

TEST(SeverityTest, StatementWhileLoggingIsOffEvaluatesNoOperand) {
  ASSERT_FALSE(isLoggingEnabled());
  int evaluated = 0;
  auto sideEffect = [&evaluated] { return ++evaluated; };
  VEXAL_LOG(error) << "never formatted " << sideEffect();
  // The braces are left out on purpose: if the macro expanded to an open if, the else would bind
  // to it and set evaluated to 100 while logging is off.
  if (evaluated == 0)
    VEXAL_LOG(debug) << sideEffect();
  else
    evaluated = 100;
  EXPECT_EQ(evaluated, 0);
}

}  // namespace
}  // namespace vexal::logging
