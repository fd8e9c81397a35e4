// Conditionals: if, if/else and the conditional expression on run-time and
// compile-time conditions, their branch nodes, flow-graph links and results.
#include "awg/support/Evaluation.h"
#include "awg/support/SequencerMachine.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::Evaluation;
using testing::SequencerMachine;

using Lines = std::vector<std::string>;

/// Runs the result's entries with x = value and returns y (R2).
int32_t yAfter(const Evaluation& e, int32_t x) {
  SequencerMachine machine;
  machine.setReg(1, x);
  machine.run(e.result->asmList);
  return machine.reg(2);
}

TEST(IfStatement, RunTimeLayoutOnAVar) {
  Evaluation e;
  e.run("if (x) { y = 1; }");
  EXPECT_EQ(e.entries(), (Lines{"[branch]", "brz R1, end0", "if1:", "addi R2, R0, 1", "[setvar]", "end0:"}));
  const auto& branch = e.result->programNodes;
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->kind, nodeBranch);
  EXPECT_TRUE(branch->emptyAlternative);
  ASSERT_EQ(branch->branches.size(), 1u);
  EXPECT_EQ(branch->branches[0]->kind, nodeSetVar);
  EXPECT_EQ(yAfter(e, 0), 0);
  EXPECT_EQ(yAfter(e, 7), 1);
  // the entries up to the branch belong to the if element, the end label to the join
  const auto& elements = e.compiler->flowGraph().elements();
  ASSERT_EQ(elements.size(), 3u);  // if, the body's assignment, join
  EXPECT_EQ(elements[0].code, "if (x)");
  EXPECT_EQ(e.result->asmList.front().tag, elements[0].id);
  EXPECT_EQ(e.result->asmList.back().tag, elements[2].id);
}

TEST(IfStatement, ConstantConditionEmitsOnlyTheTakenBody) {
  Evaluation taken;
  taken.run("if (2) { y = 1; }");
  EXPECT_EQ(taken.entries(), (Lines{"addi R2, R0, 1", "[setvar]"}));
  // A zero condition does not evaluate its body at all.
  Evaluation skipped;
  skipped.run("if (0) { x * y; }");
  EXPECT_TRUE(skipped.entries().empty());
  EXPECT_TRUE(skipped.messages().empty());
  bool neverLink = false;
  for (const auto& link : skipped.compiler->flowGraph().links())
    neverLink = neverLink || (link.label == "true" && link.never);
  EXPECT_TRUE(neverLink);
}

TEST(IfElseStatement, RunTimeLayoutJumpsOverTheElseBranch) {
  Evaluation e;
  e.run("if (x) y = 1; else y = 2;");
  EXPECT_EQ(e.entries(), (Lines{"[branch]", "brz R1, else1", "if0:", "addi R2, R0, 1", "[setvar]", "brz R0, end2",
                                "else1:", "addi R2, R0, 2", "[setvar]", "end2:"}));
  EXPECT_EQ(yAfter(e, 0), 2);
  EXPECT_EQ(yAfter(e, -3), 1);
  const auto& branch = e.result->programNodes;
  ASSERT_EQ(branch->branches.size(), 2u);
  EXPECT_FALSE(branch->emptyAlternative);
}

TEST(IfElseStatement, ComparisonConditionsAtRunTime) {
  Evaluation e;
  e.run("if (x >= 3) y = 10; else if (x == 1) y = 20; else y = 30;");
  const std::pair<int32_t, int32_t> cases[] = {{5, 10}, {3, 10}, {2, 30}, {1, 20}, {-4, 30}};
  for (auto [x, y] : cases) EXPECT_EQ(yAfter(e, x), y) << x;
}

// Both branches of an if/else on a constant are evaluated: the one not taken
// first, for its messages only, with the compile-time values locked.
TEST(IfElseStatement, ConstantConditionChecksTheUntakenBranchWithValuesLocked) {
  Evaluation e;
  e.run("if (1) { y = c; } else { x * y; c = 10; }");
  EXPECT_EQ(e.entries(), (Lines{"addi R2, R0, 3", "[setvar]"}));
  EXPECT_EQ(e.messages(), Lines{"error 1: can't multiply a var and a var variable"});
  e.run("c;");
  EXPECT_EQ(e.value(), "cvar Double:3");
  Evaluation other;
  other.run("if (0) { c = 10; } else { y = c; }");
  EXPECT_EQ(other.entries(), (Lines{"addi R2, R0, 3", "[setvar]"}));
  EXPECT_TRUE(other.messages().empty());
}

TEST(IfStatements, ConditionsThatDecideNothing) {
  testing::expectMessages({
      {"if (s) { y = 1; }", {"error 1: if expects a var or const argument"}},
      {"if (s) { y = 1; } else { y = 2; }", {"error 1: if expects a var or const argument"}},
      {"x ? s : 2;", {"error 1: can't modify a string variable depending on a var or inside of a repeat loop"}},
      {"s ? 1 : 2;", {"error 1: conditional expression expects a var, cvar or const argument"}},
  });
}

// A number known while compiling is taken as a 32-bit integer where it decides: one beyond them ends
// the compilation naming what it is, its text where that says more, and its value with all its digits.
TEST(IfStatements, AConditionBeyondThe32BitIntegersIsNamedWithItsValue) {
  const std::string beyond =
      ", beyond the 32-bit integers it is taken as (-2147483648 to 4294967295): write one within them, or compare "
      "the number (`x != 0`), which gives 1 or 0";
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {"if (5000000000) { wait(1); }\n", "error 1: the condition of `if` is 5000000000" + beyond},
      {"cvar c = 5000000000;\nif (c) { wait(1); } else { wait(2); }\n",
       "error 2: the condition of `if` (`c`) is 5000000000" + beyond},
      {"cvar c = 3;\ncvar d = c * -1e9 ? 1 : 2;\n",
       "error 2: the condition of `?:` (`c * -1e+09`) is -3000000000" + beyond},
      {"cvar c = 1e300;\nwhile (c) { c = 0; }\n", "error 2: the condition of `while` (`c`) is 1e+300" + beyond},
      {"switch (5000000000) { case 0: wait(1); }\n", "error 1: the value of `switch` is 5000000000" + beyond},
      {"cvar c = 0;\nswitch (c) { case 5000000000: wait(1); }\n",
       "error 2: the value of `case` is 5000000000" + beyond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Evaluation e;
    std::string failure;
    testing::compileOrKeepFailure(*e.compiler, c.source, failure);
    EXPECT_EQ(failure, "Numeric error in sequence");
    EXPECT_EQ(testing::messageLines(*e.compiler), Lines{c.message});
  }
}

TEST(ConditionalExpression, RunTimeChoiceLoadsAFreshRegister) {
  Evaluation e;
  e.run("y = x ? 1.7 : 2;");
  EXPECT_EQ(e.entries(), (Lines{"[branch]", "brz R1, else0", "addi R4, R0, 1", "brz R0, end1",
                                "else0:", "addi R4, R0, 2", "end1:", "addi R2, R4, 0", "[setvar]"}));
  EXPECT_EQ(yAfter(e, 1), 1);
  EXPECT_EQ(yAfter(e, 0), 2);
  Evaluation vars;
  vars.run("y = x ? n : x + 1;");
  SequencerMachine machine;
  machine.setReg(1, 4);
  machine.setReg(3, 9);
  machine.run(vars.result->asmList);
  EXPECT_EQ(machine.reg(2), 9);
}

TEST(ConditionalExpression, ConstantChoiceKeepsTheTakenOperand) {
  const std::pair<std::string, std::string> cases[] = {
      {"1 ? 5 : 6", "const Double:5"}, {"0 ? 5 : s", "string String:ab"}, {"c ? k : 0", "const Double:2"}};
  for (const auto& [expression, value] : cases) {
    Evaluation e;
    e.run(expression + ";");
    EXPECT_EQ(e.value(), value) << expression;
    EXPECT_TRUE(e.entries().empty()) << expression;
  }
  Evaluation var;
  var.run("1 ? x : 2;");
  EXPECT_EQ(var.entries(), Lines{"addi R4, R1, 0"});
  EXPECT_EQ(var.value(), "var R4");
  EXPECT_EQ(var.result->text, "(1) ? x : 2");
  // The operand not taken reports its errors but changes no compile-time value.
  Evaluation locked;
  locked.run("1 ? 5 : (c = 9) + q;");
  EXPECT_EQ(locked.messages(), (Lines{"error 1: tried to access unknown variable 'q'",
                                      "error 1: can't add variables of type cvar and notype"}));
  locked.run("c;");
  EXPECT_EQ(locked.value(), "cvar Double:3");
}

}  // namespace
}  // namespace vexal::awg
