// Loops: run-time layouts of while, do-while, for and repeat, their unrolled
// forms, the unroll limit, loop nodes and flow-graph links, and the run-time
// results of compiled loops.
#include "awg/support/Evaluation.h"
#include "awg/support/SequencerMachine.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexal::awg {
namespace {

using testing::Evaluation;
using testing::SequencerMachine;

using Lines = std::vector<std::string>;

/// The loop node of the first loop entry of the result.
const ProgramNode* loopNodeOf(const Evaluation& e) {
  for (const auto& entry : e.result->asmList)
    if (entry.node && entry.node->kind == nodeLoop) return entry.node;
  return nullptr;
}

size_t countOf(const Lines& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

TEST(WhileLoop, RunTimeLayoutOnAVarCondition) {
  Evaluation e;
  e.run("while (x > 0) { x = x - 1; }");
  EXPECT_EQ(e.entries(), (Lines{"while1:", "addi R4, R1, 0", "addi R5, R0, 1", "brgz R4, true0", "addi R5, R0, 0",
                                "true0:", "brz R5, end3", "[loop]", "loop2:", "addi R6, R1, -1", "addi R1, R6, 0",
                                "[setvar]", "brz R0, while1", "end3:"}));
  ASSERT_TRUE(loopNodeOf(e));
  EXPECT_FALSE(loopNodeOf(e)->alwaysEntered);
  EXPECT_EQ(e.result->programNodes, loopNodeOf(e));
  ASSERT_TRUE(loopNodeOf(e)->body);  // the body's setvar node hangs in the loop
  EXPECT_EQ(loopNodeOf(e)->body->kind, nodeSetVar);
  EXPECT_TRUE(e.messages().empty());
}

TEST(WhileLoop, ConstantConditionsNeedNoGuard) {
  Evaluation always;
  always.run("while (1) { x = 1; }");
  EXPECT_EQ(always.entries(),
            (Lines{"while0:", "[loop]", "loop1:", "addi R1, R0, 1", "[setvar]", "brz R0, while0", "end2:"}));
  EXPECT_TRUE(loopNodeOf(always)->alwaysEntered);
  Evaluation never;
  never.run("while (0) { x = 1; }");
  EXPECT_EQ(never.entries(), (Lines{"while0:", "brz R0, end2", "[loop]", "loop1:", "addi R1, R0, 1", "[setvar]",
                                    "brz R0, while0", "end2:"}));
  EXPECT_FALSE(loopNodeOf(never)->alwaysEntered);
}

TEST(WhileLoop, CompileTimeConditionUnrollsTheBody) {
  Evaluation e;
  e.run("cvar i = 0;");
  e.run("while (i < 3) { x = x + i; i = i + 1; }");
  EXPECT_EQ(e.entries(), (Lines{"while0:", "addi R4, R1, 0", "addi R1, R4, 0", "[setvar]", "addi R5, R1, 1",
                                "addi R1, R5, 0", "[setvar]", "addi R6, R1, 2", "addi R1, R6, 0", "[setvar]"}));
  EXPECT_EQ(loopNodeOf(e), nullptr);
  // the node chains of the iterations follow each other
  int chained = 0;
  for (auto node = e.result->programNodes; node; node = node->next) ++chained;
  EXPECT_EQ(chained, 3);
  e.run("i;");
  EXPECT_EQ(e.value(), "cvar Double:3");
}

TEST(WhileLoop, UnrollLimitAllowsOneIterationMoreThanTheLimit) {
  Evaluation fits;
  fits.config.unrollLimit = 4;
  fits.run("cvar i = 0;");
  fits.run("while (i < 5) { x = 1; i++; }");
  EXPECT_TRUE(fits.messages().empty());
  Evaluation over;
  over.config.unrollLimit = 4;
  over.run("cvar i = 0;");
  over.run("while (i < 6) { x = 1; i++; }");
  EXPECT_EQ(over.messages(), Lines{"error 1: too many iterations to unroll this loop, use a const variable for "
                                   "infinite loop or a var variable for this many iterations"});
  EXPECT_EQ(countOf(over.entries(), "[setvar]"), 6u);  // the limit is checked after the body
}

TEST(WhileLoop, UnrollLimitOfTheAwgModule) {
  Evaluation fits;
  fits.run("cvar i = 0;");
  fits.run("while (i < 131073) { i = i + 1; }");
  EXPECT_TRUE(fits.messages().empty());
  Evaluation over;
  over.run("cvar i = 0;");
  over.run("while (i < 131074) { i = i + 1; }");
  EXPECT_EQ(over.messages().size(), 1u);
}

TEST(DoWhileLoop, RunTimeLayoutRunsTheConditionAfterTheBody) {
  Evaluation e;
  e.run("do { x = x - 1; } while (x > 0);");
  EXPECT_EQ(e.entries(),
            (Lines{"do0:", "addi R6, R1, -1", "addi R1, R6, 0", "[setvar]", "while1:", "addi R4, R1, 0",
                   "addi R5, R0, 1", "brgz R4, true3", "addi R5, R0, 0", "true3:", "[loop]", "brnz R5, do0", "end2:"}));
  EXPECT_TRUE(loopNodeOf(e)->alwaysEntered);
  EXPECT_EQ(e.result->text, "while (x > 0)");
}

// An unrolled do-while runs its body once and then as long as the condition
// holds; a condition that fails after the first body ends it there.
TEST(DoWhileLoop, UnrolledLoopStopsWhenTheConditionFailsAfterTheFirstBody) {
  struct Case {
    int start;
    size_t bodies;
  };
  for (const Case& c : {Case{5, 1}, Case{2, 1}, Case{1, 2}, Case{0, 3}}) {
    Evaluation e;
    e.run("cvar i = " + std::to_string(c.start) + ";");
    e.run("do { x = x + 1; i = i + 1; } while (i < 3);");
    EXPECT_EQ(countOf(e.entries(), "[setvar]"), c.bodies) << c.start;
    EXPECT_EQ(loopNodeOf(e), nullptr);
    EXPECT_TRUE(e.messages().empty());
  }
}

TEST(ForLoop, RunTimeLayoutAndResult) {
  Evaluation e;
  e.run("for (n = 0; n < y; n++) { x = x + 2; }");
  EXPECT_EQ(e.entries(),
            (Lines{"addi R3, R0, 0", "[setvar]", "for0:", "addi R4, R2, 0", "subr R4, R3", "addi R5, R0, 1",
                   "brgz R4, true1", "addi R5, R0, 0", "true1:", "brz R5, end3", "body2:", "[loop]", "addi R7, R1, 2",
                   "addi R1, R7, 0", "[setvar]", "addi R6, R3, 0", "addi R3, R3, 1", "brz R0, for0", "end3:"}));
  EXPECT_FALSE(loopNodeOf(e)->alwaysEntered);
  EXPECT_EQ(e.result->text, "for (n = 0; n < y; n++)");
  for (int32_t count : {0, 1, 5}) {
    SequencerMachine machine;
    machine.setReg(2, count);
    machine.run(e.result->asmList);
    EXPECT_EQ(machine.reg(1), 2 * count);
  }
}

TEST(ForLoop, WithoutConditionTheLoopIsAlwaysEntered) {
  Evaluation e;
  e.run("for (;;) { x = 1; }");
  EXPECT_EQ(e.entries(), (Lines{"for0:", "body1:", "[loop]", "addi R1, R0, 1", "[setvar]", "brz R0, for0", "end2:"}));
  EXPECT_TRUE(loopNodeOf(e)->alwaysEntered);
}

TEST(ForLoop, CompileTimeCounterUnrolls) {
  Evaluation e;
  e.run("cvar i;");
  e.run("for (i = 0; i < 4; i = i + 1) { x = x + i; }");
  EXPECT_EQ(countOf(e.entries(), "[setvar]"), 4u);
  EXPECT_EQ(e.entries().front(), "addi R4, R1, 0");  // the initialisation and the label are not kept
  SequencerMachine machine;
  machine.run(e.result->asmList);
  EXPECT_EQ(machine.reg(1), 0 + 1 + 2 + 3);
}

TEST(RepeatLoop, ConstantCountWithInstructionsLoopsAtRunTime) {
  Evaluation e;
  e.run("repeat (5) { x = x + 1; }");
  // R4 counts; the probe of the body took R5.
  EXPECT_EQ(e.entries(), (Lines{"addi R4, R0, 5", "loop0:", "[loop]", "addi R6, R1, 1", "addi R1, R6, 0", "[setvar]",
                                "addi R4, R4, -1", "brgz R4, loop0"}));
  EXPECT_TRUE(loopNodeOf(e)->alwaysEntered);
  SequencerMachine machine;
  machine.run(e.result->asmList);
  EXPECT_EQ(machine.reg(1), 5);
}

TEST(RepeatLoop, VarCountIsGuardedAgainstZero) {
  Evaluation e;
  e.run("repeat (n) { x = x + 3; }");
  EXPECT_EQ(e.entries(), (Lines{"addi R4, R3, 0", "brz R4, end1", "loop0:", "[loop]", "addi R5, R1, 3",
                                "addi R1, R5, 0", "[setvar]", "addi R4, R4, -1", "brgz R4, loop0", "end1:"}));
  EXPECT_FALSE(loopNodeOf(e)->alwaysEntered);
  for (int32_t count : {0, 1, 4}) {
    SequencerMachine machine;
    machine.setReg(3, count);
    machine.run(e.result->asmList);
    EXPECT_EQ(machine.reg(1), 3 * count);
  }
}

TEST(RepeatLoop, UnrolledCountsAndBodiesWithoutInstructions) {
  Evaluation once;
  once.run("repeat (1) { x = x + 1; }");
  EXPECT_EQ(once.entries(), (Lines{"addi R5, R1, 1", "addi R1, R5, 0", "[setvar]"}));
  Evaluation none;
  none.run("repeat (0) { x = x + 1; }");
  EXPECT_TRUE(none.entries().empty());
  // A body that only changes compile-time values is unrolled; the probe leaves c alone.
  Evaluation cvars;
  cvars.run("repeat (5) { c = c + 1; }");
  EXPECT_TRUE(cvars.entries().empty());
  cvars.run("c;");
  EXPECT_EQ(cvars.value(), "cvar Double:8");
}

TEST(RepeatLoop, CountsAboveTheUnrollLimitAreNotProbed) {
  Evaluation e;
  e.run("repeat (200000) { x = x + 1; }");
  EXPECT_EQ(e.entries(), (Lines{"addi R4, R0, 200000", "loop0:", "[loop]", "addi R5, R1, 1", "addi R1, R5, 0",
                                "[setvar]", "addi R4, R4, -1", "brgz R4, loop0"}));
}

TEST(RepeatLoop, CountsThatCannotCount) {
  const testing::MessageCase cases[] = {
      {"repeat (-1) { x = 1; }", {"error 1: repeat only accepts non-negative number of repetitions"}},
      // a count past the largest one is named for what it is, not as negative
      {"repeat (2147483648) { x = 1; }",
       {"error 1: repeat accepts at most 2147483647 repetitions, 2147483648 given; nest repeat loops for more"}},
      {"repeat (1e20) { x = 1; }",
       {"error 1: repeat accepts at most 2147483647 repetitions, 1e+20 given; nest repeat loops for more"}},
      // No register would hold a text or a waveform as the count.
      {"repeat (s) { x = 1; }", {"error 1: repeat expects a var or const argument"}},
      {"repeat (\"three\") { x = 1; }", {"error 1: repeat expects a var or const argument"}},
  };
  for (const auto& c : cases) {
    Evaluation e;
    e.run(c.source);
    EXPECT_EQ(e.messages(), c.messages) << c.source;
    EXPECT_TRUE(e.entries().empty()) << c.source;
  }
  Evaluation wave;
  wave.run("wave w = rect(8, 0.5);");
  wave.run("repeat (w) { x = 1; }");
  EXPECT_EQ(wave.messages(), Lines{"error 1: repeat expects a var or const argument"});
}

// The loops of a nest, from its outermost compile-time loop in, share the
// unroll limit: each may be within it while their product is far beyond it.
// Repeat probes count as bodies, as they are evaluated like them.
TEST(Loops, NestedCompileTimeLoopsShareTheUnrollLimit) {
  const std::string tooMany = "error 1: too many iterations to unroll this loop, use a const variable for "
                              "infinite loop or a var variable for this many iterations";
  struct Case {
    const char* source;
    bool withinLimit;
  };
  const Case cases[] = {
      // 4 + 4 * 12 bodies, and loops one after the other each have the limit
      {"for (cvar i = 0; i < 4; i++) { for (cvar j = 0; j < 12; j++) { x = 1; } }", true},
      {"for (cvar i = 0; i < 60; i++) { x = 1; } for (cvar j = 0; j < 60; j++) { x = 1; }", true},
      // a run-time loop evaluates its body once: the loops in it are nests of their own
      {"while (x) { for (cvar i = 0; i < 60; i++) { y = 1; } for (cvar j = 0; j < 60; j++) { y = 1; } }", true},
      // each loop alone is within the limit of 64, the nest is not
      {"for (cvar i = 0; i < 3; i++) { for (cvar j = 0; j < 30; j++) { x = 1; } }", false},
      {"for (cvar i = 0; i < 1000; i++) for (cvar j = 0; j < 1000; j++) for (cvar k = 0; k < 1000; k++) x = 1;", false},
      {"cvar i = 0; while (i < 8) { i++; cvar j = 0; while (j < 60) { j++; x = 1; } }", false},
      {"cvar i = 0; do { i++; cvar j = 0; do { j++; x = 1; } while (j < 60); } while (i < 8);", false},
      {"for (cvar i = 0; i < 8; i++) { repeat (60) { c = c + 1; } }", false},
      {"repeat (8) { repeat (60) { c = c + 1; } }", false},
      // run-time repeats probe their bodies: a probe in a probe doubles the work at each level
      {"repeat (2) repeat (2) repeat (2) repeat (2) repeat (2) repeat (2) repeat (2) { x = 1; }", false},
      {"for (cvar i0 = 0; i0 < 2; i0++) for (cvar i1 = 0; i1 < 2; i1++) for (cvar i2 = 0; i2 < 2; i2++) "
       "for (cvar i3 = 0; i3 < 2; i3++) for (cvar i4 = 0; i4 < 2; i4++) for (cvar i5 = 0; i5 < 2; i5++) x = 1;",
       false},
  };
  for (const Case& c : cases) {
    Evaluation e;
    e.config.unrollLimit = 64;
    e.run(c.source);
    // Reported once, by the loop that found the nest over the limit; the loops around it stop too.
    EXPECT_EQ(e.messages(), c.withinLimit ? Lines{} : Lines{tooMany}) << c.source;
    EXPECT_LE(countOf(e.entries(), "[setvar]"), 2 * 66u) << c.source;
  }
}

TEST(Loops, ConditionsAndStatementsTheyRefuse) {
  testing::expectMessages({
      {"while (s) { x = 1; }", {"error 1: no valid argument for branch command"}},
      {"while (x) { continue; }", {"error 1: continue statement is not supported"}},
      {"for (;;) { break; }", {"error 1: break statement is not supported"}},
      {"while (q) { x = 1; }", {"error 1: tried to access unknown variable 'q'"}},
  });
}

TEST(Loops, FlowGraphShowsTheLoopOnceWithItsLinkLabels) {
  Evaluation e;
  e.run("repeat (n) { x = x + 1; }");
  const auto& graph = e.compiler->flowGraph();
  ASSERT_FALSE(graph.elements().empty());
  EXPECT_EQ(graph.elements()[0].code, "repeat(n)");
  EXPECT_EQ(graph.pendingLinks().back().label, "done");
  Evaluation unrolled;
  unrolled.run("cvar i = 0;");
  unrolled.run("while (i < 3) { x = x + 1; i++; }");
  size_t bodies = 0;
  for (const auto& element : unrolled.compiler->flowGraph().elements()) bodies += element.code == "x = x + 1";
  EXPECT_EQ(bodies, 1u);
  EXPECT_FALSE(unrolled.compiler->flowGraph().isSuspended());
}

}  // namespace
}  // namespace vexal::awg
