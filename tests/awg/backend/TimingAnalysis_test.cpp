// The timing simulation: delays on the flow graph's links, both-way branches, XNOR.
#include "BackendTestSupport.h"

#include "awg/backend/TimingAnalysis.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::entry;
using testing::labelEntry;

// Checks the cycles that a simulated program spends between elements of a flow graph. Graph
// supplies a straight chain of elements and tagged marks an assembler entry with the id of the
// element it belongs to. TimingAnalysis::run then follows the program and puts a delay on the link
// between two elements when the tag changes, and the tests read it back through delayTo or
// links(). The ids come from the graph, so programs take them from id(k) and the graph must exist
// first. Inside Graph, constants stays declared before graph, because members are initialised in
// that order.
struct Graph {
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  FlowGraph graph{constants};
  std::vector<FlowGraphNode> elements;
  /// A chain of `count` elements, each linked to the next.
  explicit Graph(int count) {
    for (int k = 0; k < count; ++k) {
      elements.push_back(graph.makeElement(k == 0 ? flowStart : flowInst, "e" + std::to_string(k), "global", k));
      // Ends the link that the previous pass opened; element 0 has no predecessor and so nothing
      // to close. A count of 3 gives the links e0 to e1 and e1 to e2, and the link opened by e2
      // stays without a target.
      if (k > 0) graph.closeLink(elements.back(), false);
      graph.addElement(elements.back());
      graph.openLink(elements.back(), "", false);
    }
  }
  // k must be below the count given to the constructor, since operator[] does not check it.
  int32_t id(int k) const { return elements[static_cast<size_t>(k)].id; }
  const Delay& delayTo(int k) const {
    for (const auto& l : graph.links())
      if (l.target == id(k)) return l.delay;
    // Element 0 ends here too, because no link of the chain leads to it.
    throw std::runtime_error("no link");
  }
};

Assembler tagged(Assembler e, int32_t tag) {
  e.tag = tag;
  return e;
}

TEST(TimingAnalysisTest, DelayCombinationTable) {
  using K = Delay::Kind;
  struct Case {
    Delay p, d;
    int64_t min, max;
    int32_t kind;
  };
  // The minimums add up in each row without an approximate and range pair. A range on either side
  // makes the result a range, and a side without one adds its min to both ends: 10..20 and exact 3
  // give 13..23. An approximate side wins over exact and atLeast in both orders. Paired with a
  // range it takes the range's midpoint, rounded down: 10 and 3..8 give 10 + 5 = 15, and 10..21
  // and 3 give 15 + 3 = 18. Outside ranges max is 0.
  const Case cases[] = {
      {{10, 0, K::exact, 0}, {3, 0, K::exact, 0}, 13, 0, K::exact},
      {{10, 20, K::range, 0}, {3, 5, K::range, 0}, 13, 25, K::range},
      {{10, 0, K::exact, 0}, {3, 5, K::range, 0}, 13, 15, K::range},
      {{10, 0, K::exact, 0}, {3, 0, K::approximate, 0}, 13, 0, K::approximate},
      {{10, 0, K::exact, 0}, {3, 0, K::atLeast, 0}, 13, 0, K::atLeast},
      {{10, 20, K::range, 0}, {3, 0, K::exact, 0}, 13, 23, K::range},
      {{10, 20, K::range, 0}, {3, 0, K::atLeast, 0}, 13, 23, K::range},
      {{10, 0, K::approximate, 0}, {3, 0, K::exact, 0}, 13, 0, K::approximate},
      {{10, 0, K::atLeast, 0}, {3, 9, K::range, 0}, 13, 19, K::range},
      {{10, 0, K::approximate, 0}, {3, 0, K::atLeast, 0}, 13, 0, K::approximate},
      {{10, 0, K::atLeast, 0}, {3, 0, K::approximate, 0}, 13, 0, K::approximate},
      {{10, 0, K::approximate, 0}, {3, 8, K::range, 0}, 15, 0, K::approximate},
      {{10, 21, K::range, 0}, {3, 0, K::approximate, 0}, 18, 0, K::approximate},
  };
  for (const Case& c : cases) {
    Delay r = TimingAnalysis::combine(c.p, c.d);
    EXPECT_EQ(r.min, c.min);
    EXPECT_EQ(r.max, c.max);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.count, 0);
  }
}

TEST(TimingAnalysisTest, StraightProgramRecordsOneDelayPerElementChange) {
  Graph g(3);
  // element 1: cwvf (2 channels, rate 0), wvf of 64 bytes, wvf again: the second
  // waits for the first's play time ((64 / 4) * 1) >> 3 = 2.
  AsmList program{tagged(entry(op::cwvf, -1, -1, -1, {3}), g.id(1)), tagged(entry(op::wvf, 0, -1, 1, {64}), g.id(1)),
                  tagged(entry(op::wvf, 0, -1, 1, {64}), g.id(1)), tagged(entry(opcode::nop), g.id(2))};
  // The closing nop is needed for its tag: going from element 1 to element 2 is what gets the time
  // of element 1 recorded.
  TimingAnalysis t(g.constants, program, testing::entryTexts());
  t.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1);
  // The program's first entry already belongs to element 1, so the start element uses no time.
  EXPECT_EQ(g.delayTo(1).min, 0);
  // cwvf 1, wvf 1, wvf 1 + the 1 cycle left of the first play
  EXPECT_EQ(g.delayTo(2).min, 1 + 1 + (1 + 1));
  EXPECT_EQ(g.delayTo(2).kind, Delay::exact);
}

TEST(TimingAnalysisTest, TimerWaitAfterStore) {
  // Both rounds store the same 100 to address 26 and differ only in the mask that wtrig waits for.
  for (int32_t trigger : {0x20000000, 0x10000000}) {
    Graph g(4);
    AsmList program{tagged(entry(op::addi, 0, 1, -1, {100}), g.id(1)),
                    tagged(entry(op::addi, 0, 2, -1, {trigger}), g.id(1)),
                    tagged(entry(op::st, 1, -1, -1, {26}), g.id(1)), tagged(entry(op::wtrig, 2, -1, 2), g.id(2)),
                    tagged(entry(opcode::nop), g.id(3))};
    TimingAnalysis t(g.constants, program, testing::entryTexts());
    t.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1);
    const FlowGraphLink& back = g.graph.links().back();
    // Guards the choice of links().back(): it must be the link out of the element that holds the
    // wtrig.
    ASSERT_EQ(back.source, g.id(2));
    // With this mask the end of the wait follows from the stored value, so the delay is exact: 100
    // and 4 more cycles. With the other mask the 100 has no influence, and all that is known is a
    // lower bound of 1.
    if (trigger == 0x20000000) {
      EXPECT_EQ(back.delay.min, 104);
      EXPECT_EQ(back.delay.kind, Delay::exact);
    } else {
      EXPECT_EQ(back.delay.min, 1);
      EXPECT_EQ(back.delay.kind, Delay::atLeast);
    }
  }
}

TEST(TimingAnalysisTest, XnorIsSimulatedAsXnor) {
  Graph g(2);
  // R1 = 1; xnori R2, R1, -2 gives NOT(1 XOR -2) = 0, so brz takes its label.
  AsmList program{entry(op::addi, 0, 1, -1, {1}),    entry(op::xnori, 1, 2, -1, {-2}),
                  entry(op::addi, 0, 3, -1, {0x55}), entry(op::xnorr, 1, -1, 3),
                  entry(op::xnoriu, 0, 4, -1, {1}),  entry(op::brz, 2, -1, -1, {}, "taken")};
  // Reached only if the brz does not jump. A plain XOR would leave 1 XOR -2 = -1 in R2 and the
  // program would fall through to here.
  program.push_back(entry(op::trap));
  program.push_back(labelEntry("taken"));
  TimingAnalysis t(g.constants, program, testing::entryTexts());
  t.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1);
  const auto& r = t.state().registers;
  EXPECT_EQ(r[2].value, 0);
  // xnorr writes back to R3, one of its two sources: 0x55 XOR 1 is 0x54, and its complement is
  // -85.
  EXPECT_EQ(r[3].value, ~(0x55 ^ 1));
  // xnoriu moves its immediate up by 12 bits first, so R0 with 1 gives NOT 0x1000 = -4097.
  EXPECT_EQ(r[4].value, ~(1 << 12));
}

TEST(TimingAnalysisTest, KnownLoopIsFollowedPassByPass) {
  Graph g(3);
  // R1 counts 5 down to 0; the loop body is element 1, after the loop element 2.
  AsmList program{tagged(entry(op::addi, 0, 1, -1, {5}), g.id(1)), labelEntry("loop"),
                  tagged(entry(op::addi, 1, 1, -1, {-1}), g.id(1)),
                  tagged(entry(op::brnz, 1, -1, -1, {}, "loop"), g.id(1)), tagged(entry(opcode::nop), g.id(2))};
  // R1 is loaded from a constant, so each brnz can be decided and a single path is followed. The
  // fifth pass, which leaves the loop, costs the same 4 cycles as the others, and the label adds
  // none.
  TimingAnalysis t(g.constants, program, testing::entryTexts());
  t.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1);
  // 1 + 5 passes of (1 + 3)
  EXPECT_EQ(g.delayTo(2).min, 21);
  EXPECT_EQ(g.delayTo(2).kind, Delay::exact);
}

TEST(TimingAnalysisTest, UnknownBranchIsExploredBothWays) {
  // Built by hand, because Graph makes only chains and this test needs an element with two links
  // out.
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  FlowGraph graph(constants);
  // start -> cond; cond -> fall (second link) and cond -> far (first link)
  FlowGraphNode start = graph.makeElement(flowStart, "", "global", 0);
  graph.addElement(start);
  graph.openLink(start, "", false);
  FlowGraphNode cond = graph.makeElement(flowCond, "c", "global", 1);
  graph.closeLink(cond, false);
  graph.addElement(cond);
  // The order of opening matters: fall takes the link opened last, and far the one that is left.
  // fall opens no link itself, so the open one is still cond's.
  graph.openLink(cond, "far", false);
  graph.openLink(cond, "fall", false);
  FlowGraphNode fall = graph.makeElement(flowInst, "f", "global", 2);
  graph.closeLink(fall, false);
  graph.addElement(fall);
  FlowGraphNode far = graph.makeElement(flowInst, "g", "global", 3);
  graph.closeLink(far, false);
  graph.addElement(far);
  AsmList program{tagged(entry(op::ld, -1, 1, -1, {32}), cond.id),
                  tagged(entry(op::brnz, 1, -1, -1, {}, "far"), cond.id),
                  tagged(entry(opcode::nop), fall.id),
                  tagged(entry(op::trap), fall.id),
                  labelEntry("far"),
                  tagged(entry(opcode::nop), far.id)};
  TimingAnalysis t(constants, program, testing::entryTexts());
  t.run(graph, 0, Delay(0, 0, Delay::exact, 0), -1);
  for (const auto& l : graph.links())
    if (l.source == cond.id) {
      SCOPED_TRACE(l.label);
      // ld takes 1 cycle and brnz 3, as in the loop test. R1 comes from a load, so its value is
      // unknown and neither way can be ruled out.
      EXPECT_EQ(l.delay.min, 4);  // ld + brnz, on both ways
      EXPECT_EQ(l.delay.count, 1);
    }
}

TEST(TimingAnalysisTest, Failures) {
  Graph g(2);
  AsmList missing{entry(op::jmp, -1, -1, -1, {}, "nowhere")};
  TimingAnalysis a(g.constants, missing, testing::entryTexts());
  try {
    a.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1);
    // Reached only when run did not throw; FAIL then ends the test.
    FAIL();
  } catch (const TimingAnalysisException& e) {
    EXPECT_STREQ(e.what(), "label 'nowhere' not found");
  }
  // The source register is -1, which addi cannot do without; the message is the text of the entry
  // itself.
  AsmList noRegister{entry(op::addi, -1, 1, -1, {1})};
  TimingAnalysis b(g.constants, noRegister, testing::entryTexts());
  try {
    b.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1);
    FAIL();
  } catch (const TimingAnalysisException& e) {
    EXPECT_STREQ(e.what(), "\taddi R1, 1");
  }
  AsmList forever{labelEntry("x"), entry(op::jmp, -1, -1, -1, {}, "x")};
  TimingAnalysis c(g.constants, forever, testing::entryTexts());
  // the jump's budget of 1000 passes ends the path before the step limit
  EXPECT_NO_THROW(c.run(g.graph, 0, Delay(0, 0, Delay::exact, 0), -1));
  EXPECT_STREQ(TimingAnalysisException("").what(), "TimingAnalysis Exception");
}

}  // namespace
}  // namespace vexal::awg
