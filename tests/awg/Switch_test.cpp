// The switch statement: the run-time dispatch chain on a var, the compile-time
// selection on a constant, and the case checks.
#include "awg/support/Evaluation.h"
#include "awg/support/SequencerMachine.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::Evaluation;
using testing::SequencerMachine;

using Lines = std::vector<std::string>;

TEST(SwitchStatement, DispatchChainOnAVar) {
  Evaluation e;
  e.run("switch (x) { case 1: y = 1; case 3: y = 3; default: y = 0; }");
  // Q = 12 for three cases; the wait-trigger word 2^29 takes two instructions.
  EXPECT_EQ(e.entries(), (Lines{"[branch]",
                                "addi R4, R0, 12",
                                "st R4, 26",
                                "addi R5, R1, -1",
                                "brz R5, case1",
                                "addi R7, R1, -3",
                                "brz R7, case2",
                                "nop",
                                "brz R0, default3",
                                "case1:",
                                "addi R6, R0, 0",
                                "addiu R6, R6, 131072",
                                "wtrig R6, R6",
                                "addi R2, R0, 1",
                                "[setvar]",
                                "brz R0, end0",
                                "case2:",
                                "addi R8, R0, 0",
                                "addiu R8, R8, 131072",
                                "wtrig R8, R8",
                                "addi R2, R0, 3",
                                "[setvar]",
                                "brz R0, end0",
                                "default3:",
                                "addi R9, R0, 0",
                                "addiu R9, R9, 131072",
                                "wtrig R9, R9",
                                "addi R2, R0, 0",
                                "[setvar]",
                                "brz R0, end0",
                                "end0:"}));
  // Only the jumps to the end are kept from the optimiser.
  for (const auto& entry : e.result->asmList) {
    const AsmTexts& texts = e.compiler->texts();
    bool jumpToEnd = texts.text(entry.instruction.label) == "end0" && entry.instruction.opcode != opcode::label;
    EXPECT_EQ(entry.keep, jumpToEnd) << entry.instruction.toString(texts);
  }
  const auto& branch = e.result->programNodes;
  ASSERT_TRUE(branch);
  EXPECT_EQ(branch->branches.size(), 3u);
  EXPECT_FALSE(branch->emptyAlternative);
  const std::pair<int32_t, int32_t> cases[] = {{1, 1}, {3, 3}, {0, 0}, {2, 0}, {7, 0}};
  for (auto [x, y] : cases) {
    SequencerMachine machine;
    machine.setReg(1, x);
    machine.setReg(2, -1);
    machine.run(e.result->asmList);
    EXPECT_EQ(machine.reg(2), y) << x;
  }
  const auto& links = e.compiler->flowGraph().links();
  Lines labels;
  for (const auto& link : links)
    if (!link.label.empty()) labels.push_back(link.label);
  EXPECT_EQ(labels, (Lines{"case 1.000000", "case 3.000000", "default"}));
}

TEST(SwitchStatement, WithoutDefaultTheDispatchEndsAtTheEnd) {
  Evaluation e;
  e.run("switch (x) { case 2: y = 1; }");
  Lines entries = e.entries();
  ASSERT_GE(entries.size(), 8u);
  EXPECT_EQ(entries[1], "addi R4, R0, 4");
  EXPECT_EQ(entries[5], "nop");
  EXPECT_EQ(entries[6], "brz R0, end0");
  EXPECT_TRUE(e.result->programNodes->emptyAlternative);
  SequencerMachine machine;
  machine.setReg(1, 5);
  machine.setReg(2, 9);
  machine.run(e.result->asmList);
  EXPECT_EQ(machine.reg(2), 9);
}

TEST(SwitchStatement, ConstantSwitchEmitsOnlyTheChosenCase) {
  const std::pair<std::string, Lines> cases[] = {
      {"switch (3) { case 1: y = 1; case 3: y = 3; default: y = 0; }", {"addi R2, R0, 3", "[setvar]"}},
      {"switch (c) { case 1: y = 1; case 3: y = 3; }", {"addi R2, R0, 3", "[setvar]"}},
      {"switch (5) { case 1: y = 1; default: y = 0; }", {"addi R2, R0, 0", "[setvar]"}},
      {"switch (5) { case 1: y = 1; }", {}},
  };
  for (const auto& [statement, entries] : cases) {
    Evaluation e;
    e.run(statement);
    EXPECT_EQ(e.entries(), entries) << statement;
    EXPECT_TRUE(e.messages().empty()) << statement;
  }
}

// The cases not chosen are evaluated for their messages, with the compile-time
// values locked; the chosen case's first statement changes them.
TEST(SwitchStatement, ConstantSwitchLocksTheValuesOfTheOtherCases) {
  Evaluation e;
  e.run("switch (1) { case 1: c = 10; case 2: c = 20; x * y; }");
  EXPECT_EQ(e.messages(), Lines{"error 1: can't multiply a var and a var variable"});
  e.run("c;");
  EXPECT_EQ(e.value(), "cvar Double:10");
}

TEST(SwitchStatement, CaseChecks) {
  testing::expectMessages({
      {"switch (x) { case 2.5: y = 1; }", {"warning 1: case should be a natural number, gets rounded from 2.5 to 2"}},
      {"switch (x) { case -1: y = 1; }", {"error 1: case has to be a positive natural number, -1 not valid"}},
      {"switch (x) { case c: y = 1; }", {"error 1: case needs to be a const"}},
      // reported at the line of the second label (a case node takes the line
      // before the one its statement ends on)
      {"switch (x) {\ncase 2:\n  y = 1;\ncase 2:\n  y = 2;\n}", {"error 4: redefined case 2"}},
      {"switch (x) {\ndefault:\n  y = 1;\ndefault:\n  y = 2;\n}", {"error 4: redefined default case"}},
      {"switch (x) { y = 1; case 2: y = 2; }", {"error 1: required to define a case before any statement"}},
      {"switch (s) { case 1: y = 1; }", {"error 1: switch expects a var or const argument"}},
  });
}

// Each case is checked against the values of the earlier ones at once, and
// the check is charged: a switch of twice the cases evaluated in a loop costs
// about twice the work, and a duplicate is still found among many.
TEST(SwitchStatement, CaseChecksTakeWorkInProportionToTheCases) {
  auto switchOf = [](int cases, const std::string& over) {
    std::string body;
    for (int k = 0; k < cases; ++k) body += " case " + std::to_string(k) + ": y = " + std::to_string(k) + ";";
    return "for (cvar i = 0; i < 20; i++) { switch (" + over + ") {" + body + " default: y = 0; } }";
  };
  for (const char* over : {"i", "x"}) {
    uint64_t work[2] = {};
    for (const int half : {0, 1}) {
      Evaluation e;
      const uint64_t before = e.compiler->budget().workSpent();
      e.run(switchOf(half ? 3000 : 1500, over));
      EXPECT_EQ(e.messages(), Lines{}) << over;
      work[half] = e.compiler->budget().workSpent() - before;
    }
    EXPECT_LT(static_cast<double>(work[1]), 2.2 * static_cast<double>(work[0])) << over;
  }
  Evaluation e;
  e.run(switchOf(3000, "x").insert(std::string("for (cvar i = 0; i < 20; i++) { switch (x) {").size(),
                                   " case 2999: y = 1;"));
  // (a case node on the program's first line takes the line before it)
  EXPECT_EQ(e.messages(), Lines{"error 0: redefined case 2999"});
}

TEST(SwitchStatement, WithoutCasesTheSwitchIsIgnored) {
  for (const char* statement : {"switch (x + 1) {}", "switch (3) {}"}) {
    Evaluation e;
    e.run(statement);
    EXPECT_TRUE(e.entries().empty()) << statement;
    EXPECT_EQ(e.messages(), Lines{"warning 1: switch statement contains no case statements and will, therefore, "
                                  "be ignored"});
  }
}

}  // namespace
}  // namespace vexal::awg
