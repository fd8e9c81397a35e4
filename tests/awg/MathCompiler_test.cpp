// Compile-time mathematics: results, domain errors and argument counts.
#include "awg/math/MathCompiler.h"
#include "awg/messages/CompilerExceptions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vexal::awg {
namespace {

// Calls math functions by name with a list of doubles and compares results, refusals and the
// answers of hasFunction. The helper turns a MathCompilerException into its text, so a refusal
// compares as a string; a call that does not throw gives "no exception", which matches no expected
// message. Exceptions of other types pass through it and fail the test.
class MathCompilerTest : public testing::Test {
 protected:
  MathCompiler math_;
  std::string failure(const std::string& name, const std::vector<double>& args) {
    try {
      math_.evaluate(name, args);
    } catch (const MathCompilerException& e) {
      return e.what();
    }
    return "no exception";
  }
};

TEST_F(MathCompilerTest, Results) {
  // Results compare exactly, so 0.1 + 0.2 is written with its rounding error. sign goes by the
  // sign bit: 0 gives 1 but -0.0 gives -1. round takes halves away from zero, so -0.5 gives -1.
  const std::tuple<const char*, std::vector<double>, double> cases[] = {
      {"sin", {0}, 0.0},
      {"log", {100}, 2.0},
      {"ln", {1}, 0.0},
      {"log2", {8}, 3.0},
      {"sign", {0}, 1.0},
      {"sign", {-3}, -1.0},
      {"sign", {-0.0}, -1.0},
      {"round", {-0.5}, -1.0},
      {"round", {2.5}, 3.0},
      {"pow", {2, 10}, 1024},
      {"max", {3, 7, 7, 1}, 7},
      {"avg", {1, 2}, 1.5},
      {"sum", {0.1, 0.2}, 0.30000000000000004},
      {"acosh", {1}, 0.0},
      {"acos", {1}, 0.0},
      {"abs", {-2}, 2.0},
      {"floor", {-1.5}, -2.0},
      {"ceil", {1.2}, 2.0},
      {"min", {4, -1, 2}, -1.0},
  };
  for (const auto& [name, args, expected] : cases) EXPECT_EQ(math_.evaluate(name, args), expected) << name;
  // Not each undefined result throws: ln(0) is minus infinity and sqrt(-1) is NaN, while ln(-1) is
  // refused below.
  EXPECT_EQ(math_.evaluate("ln", {0}), -INFINITY);
  EXPECT_TRUE(std::isnan(math_.evaluate("sqrt", {-1})));
  EXPECT_EQ(math_.evaluate("sum", {}), 0.0);
}

TEST_F(MathCompilerTest, Rejections) {
  EXPECT_EQ(failure("acos", {1.5}), "acos: invalid argument");
  EXPECT_EQ(failure("atanh", {1}), "atanh: invalid argument");
  EXPECT_EQ(failure("acosh", {0.5}), "acosh: invalid argument");
  EXPECT_EQ(failure("ln", {-1}), "ln: invalid argument");
  EXPECT_EQ(failure("sin", {1, 2}), "function 'sin' accepts a single argument");
  EXPECT_EQ(failure("pow", {2}), "function 'pow' accepts exactly two arguments");
  EXPECT_EQ(failure("Sin", {0}), "calling unknown function 'Sin'");
}

TEST_F(MathCompilerTest, HasFunction) {
  // With true as the last argument the count is ignored. With false it counts for sin and max, but
  // pow with 3 is still found, so a yes does not promise that evaluate accepts that count.
  EXPECT_FALSE(math_.hasFunction("sin", 2, false));
  EXPECT_TRUE(math_.hasFunction("sin", 2, true));
  EXPECT_FALSE(math_.hasFunction("max", 0, false));
  EXPECT_TRUE(math_.hasFunction("pow", 3, false));
  EXPECT_FALSE(math_.hasFunction("playWave", 1, true));
}

TEST_F(MathCompilerTest, ExtremesOfAnEmptyListAreNotANumber) {
  EXPECT_TRUE(std::isnan(math_.evaluate("max", {})));
  EXPECT_TRUE(std::isnan(math_.evaluate("min", {})));
}

}  // namespace
}  // namespace vexal::awg
