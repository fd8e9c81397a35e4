// The optimiser's rewrites per option bit, register allocation and message markers.
#include "BackendTestSupport.h"

#include "awg/backend/Optimizer.h"
#include "awg/backend/ProgramNode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vexal::awg {
namespace {

using testing::entry;
using testing::labelEntry;
using testing::liveTexts;
using Texts = std::vector<std::string>;

// The two kinds of message also go into inOrder by text alone, since separate lists cannot show
// how calls of the two callbacks interleave.
struct Reports {
  std::vector<std::pair<std::string, int>> errors, infos;
  std::vector<std::string> inOrder;
};

// The callbacks handed out by make capture this, so a Fixture must stay in place and outlive its
// optimisers. Optimisers made from one Fixture share its counters and reports.
struct Fixture {
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  Reports reports;
  int32_t nextRegister = 100;
  int32_t nextId = 5000;
  CompileBudget budget;
  Optimizer make(int64_t options) {
    return Optimizer(
        constants, testing::entryTexts(), options,
        [this](const std::string& t, int l) {
          reports.errors.push_back({t, l});
          reports.inOrder.push_back(t);
        },
        [this](const std::string& t, int l) {
          reports.infos.push_back({t, l});
          reports.inOrder.push_back(t);
        },
        budget, [this] { return nextRegister++; }, [this] { return nextId++; });
  }
};

// Each row runs one small program under its own option bits and compares the texts of what is
// left. Several rows differ from a neighbour in a single bit or entry, which shows a rewrite next
// to the condition that stops it.
TEST(OptimizerTest, RewritesPerOptionBit) {
  struct Case {
    const char* what;
    int64_t options;
    AsmList program;
    Texts expected;
  };
  auto removedNode = [] { return entry(opcode::none); };
  const Case cases[] = {
      {"branch to the next label goes",
       optimize::branchToNext,
       {entry(op::jmp, -1, -1, -1, {}, "a"), labelEntry("a"), entry(opcode::nop)},
       {"a:", "\tnop"}},
      {"a removed entry between them does not keep the branch",
       optimize::branchToNext,
       {entry(op::jmp, -1, -1, -1, {}, "a"), removedNode(), labelEntry("b"), labelEntry("a")},
       {"b:", "a:"}},
      {"an instruction between them keeps it",
       optimize::branchToNext,
       {entry(op::jmp, -1, -1, -1, {}, "a"), entry(op::addi, 0, 1, -1, {1}), labelEntry("a")},
       {"\tjmp a", "\taddi R1, R0, 1", "a:"}},
      {"without the bit nothing changes", 0, {entry(op::jmp, -1, -1, -1, {}, "a"), labelEntry("a")}, {"\tjmp a", "a:"}},
      {"unused labels go and runs of labels merge into the first",
       optimize::labels,
       {labelEntry("unused"), labelEntry("a"), labelEntry("b"), entry(opcode::nop), entry(op::brz, 1, -1, -1, {}, "b"),
        entry(op::jmp, -1, -1, -1, {}, "a")},
       {"a:", "\tnop", "\tbrz R1, a", "\tjmp a"}},
      {"an unconditional branch leaves code unreachable up to a label an earlier branch targets",
       optimize::unreachable,
       {entry(op::brnz, 1, -1, -1, {}, "back"), entry(op::jmp, -1, -1, -1, {}, "out"), entry(opcode::nop),
        labelEntry("later"), entry(op::addi, 0, 2, -1, {1}), labelEntry("back"), entry(op::wwvf),
        entry(op::jmp, -1, -1, -1, {}, "later"), labelEntry("out")},
       {"\tbrnz R1, back", "\tjmp out", "later:", "back:", "\twwvf", "\tjmp later", "out:"}},
      {"brz on R0 is unconditional too",
       optimize::unreachable,
       {entry(op::brz, 0, -1, -1, {}, "x"), entry(opcode::nop), labelEntry("x")},
       {
           "\tbrz R0, x",
           "x:",
       }},
      {"an addi of 0 completed by an addiu folds into the addiu",
       optimize::constants,
       {entry(op::addi, 0, 3, -1, {0}), entry(op::addiu, 3, 3, -1, {1024}), entry(op::st, 3, -1, -1, {26})},
       {"\taddiu R3, R0, 1024", "\tst R3, 26"}},
      {"a kept addi is not folded",
       optimize::constants,
       {[] {
          // The pair is the one that folds in the row above, so keep alone is what holds the addi
          // here, and with it the addiu's read of R3.
          auto e = entry(op::addi, 0, 3, -1, {0});
          e.keep = true;
          return e;
        }(),
        entry(op::addiu, 3, 3, -1, {1024})},
       {"\taddi R3, R0, 0", "\taddiu R3, R3, 1024"}},
      {"a register written and never read goes with bits 0x8 and 0x10",
       optimize::constants | optimize::registers,
       {entry(op::addi, 0, 7, -1, {5}), entry(op::addi, 0, 8, -1, {6}), entry(op::st, 8, -1, -1, {33})},
       {"\taddi R1, R0, 6", "\tst R1, 33"}},
      {"but stays with 0x8 alone",
       optimize::constants,
       {entry(op::addi, 0, 7, -1, {5}), entry(op::addi, 0, 8, -1, {6}), entry(op::st, 8, -1, -1, {33})},
       {"\taddi R7, R0, 5", "\taddi R8, R0, 6", "\tst R8, 33"}},
      {"a write read only by a copy writes the copy's register",
       optimize::constants | optimize::registers,
       {entry(op::addi, 0, 7, -1, {5}), entry(op::addi, 7, 9, -1, {0}), entry(op::st, 9, -1, -1, {33})},
       {"\taddi R1, R0, 5", "\tst R1, 33"}},
      {"a write that other instructions also read keeps its register",
       optimize::constants | optimize::registers,
       {entry(op::addi, 0, 7, -1, {5}), entry(op::addi, 7, 9, -1, {0}), entry(op::st, 9, -1, -1, {33}),
        entry(op::st, 7, -1, -1, {34})},
       {"\taddi R1, R0, 5", "\taddi R2, R1, 0", "\tst R2, 33", "\tst R1, 34"}},
      // Rewrites that feed each other: each must see what the one before it did.
      {"a folded load's upper half no longer reads its register",
       optimize::constants | optimize::registers,
       {entry(op::addi, 0, 3, -1, {0}), entry(op::addiu, 3, 3, -1, {1024}), entry(op::st, 3, -1, -1, {26})},
       {"\taddiu R1, R0, 1024", "\tst R1, 26"}},
      {"a removed branch to the next label leaves the write of its register unread",
       optimize::branchToNext | optimize::constants | optimize::registers,
       {entry(op::addi, 0, 5, -1, {1}), entry(op::brz, 5, -1, -1, {}, "a"), labelEntry("a"), entry(op::wwvf)},
       {"a:", "\twwvf"}},
      {"a kept branch reads it",
       optimize::constants | optimize::registers,
       {entry(op::addi, 0, 5, -1, {1}), entry(op::brz, 5, -1, -1, {}, "a"), labelEntry("a"), entry(op::wwvf)},
       {"\taddi R1, R0, 1", "\tbrz R1, a", "a:", "\twwvf"}},
      {"an unused label between a write and its copy goes before the copy is looked for",
       optimize::labels | optimize::constants | optimize::registers,
       {entry(op::addi, 0, 7, -1, {5}), labelEntry("unused"), entry(op::addi, 7, 9, -1, {0}),
        entry(op::st, 9, -1, -1, {33})},
       {"\taddi R1, R0, 5", "\tst R1, 33"}},
      {"a label that stays keeps the copy",
       optimize::constants | optimize::registers,
       {entry(op::addi, 0, 7, -1, {5}), labelEntry("unused"), entry(op::addi, 7, 9, -1, {0}),
        entry(op::st, 9, -1, -1, {33})},
       {"\taddi R1, R0, 5", "unused:", "\taddi R2, R1, 0", "\tst R2, 33"}},
      {"a message marker between a branch and its label keeps the branch",
       optimize::branchToNext,
       {entry(op::jmp, -1, -1, -1, {}, "a"), entry(opcode::messageMarker, -1, -1, -1, {}, "inote"), labelEntry("a")},
       {"\tjmp a", "a:"}},
      {"a removed entry between two labels ends their run",
       optimize::labels,
       {labelEntry("a"), entry(opcode::none), labelEntry("b"), entry(op::jmp, -1, -1, -1, {}, "a"),
        entry(op::jmp, -1, -1, -1, {}, "b")},
       {"a:", "b:", "\tjmp a", "\tjmp b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    Optimizer o = f.make(c.options);
    // Both passes run for each row; a row without the unreachable bit relies on the first one
    // leaving its program alone.
    AsmList out = o.removeUnreachableCode(c.program);
    out = o.optimize(out);
    EXPECT_EQ(liveTexts(out), c.expected);
  }
}

// The jmp leaves entry 1 unreachable, so its play node has to be unhooked from root and the
// entry's own pointer cleared. Otherwise the tree would still hold a play that the program never
// reaches.
TEST(OptimizerTest, UnreachableCodeLeavesTheNodeTree) {
  Fixture f;
  NodeArena nodes;
  ProgramNode* root = nodes.make(nodeLoad, 1);
  AsmList program{entry(op::jmp, -1, -1, -1, {}, "out"), entry(opcode::none), labelEntry("out")};
  program[1].node = nodes.make(nodePlay, program[1].id);
  root->next = program[1].node;
  // The tree is put together by hand through next alone, so the back links are filled in before a
  // node is taken out of it.
  linkPreviousPointers(root);
  auto out = f.make(optimize::unreachable).removeUnreachableCode(program);
  EXPECT_EQ(root->next, nullptr);
  EXPECT_EQ(out[1].node, nullptr);
  EXPECT_EQ(f.make(0).removeUnreachableCode(program)[1].node, program[1].node);
}

// Ranges include both ends, so a register read by the instruction that writes another cannot be
// shared with it: 20 and 22 meet at entry 1, 22 and 21 at entry 2. Register 20 ends at 1 and 21
// starts at 2, so 21 can have R1 again.
TEST(OptimizerTest, RegistersArePackedOntoTheSequencersRegisters) {
  Fixture f;
  // Live ranges 20: [0,1], 21: [2,3], 22: [1,2]: 20 and 21 share R1, 22 takes R2.
  AsmList program{entry(op::addi, 0, 20, -1, {1}), entry(op::addi, 20, 22, -1, {1}), entry(op::addi, 22, 21, -1, {1}),
                  entry(op::st, 21, -1, -1, {33})};
  auto out = f.make(optimize::registers).optimize(program);
  EXPECT_EQ(liveTexts(out), (Texts{"\taddi R1, R0, 1", "\taddi R2, R1, 1", "\taddi R1, R2, 1", "\tst R1, 33"}));
}

// By position alone R30 ends at entry 2 and R31 covers entries 3 and 4, which would let both have
// R1; the second round would then store 1 instead of 5. The jmp at entry 5 goes back to the label
// at entry 1, so R30's range is stretched to [0, 5] and R31 gets R2.
TEST(OptimizerTest, ARegisterLiveAcrossALoopStaysUpToTheJumpBack) {
  Fixture f;
  // R30 is set before the loop and read inside; R31 is used after its last read
  // but inside the loop, so it must not share R30's register.
  AsmList program{entry(op::addi, 0, 30, -1, {5}), labelEntry("loop"),
                  entry(op::st, 30, -1, -1, {33}), entry(op::addi, 0, 31, -1, {1}),
                  entry(op::st, 31, -1, -1, {34}), entry(op::jmp, -1, -1, -1, {}, "loop")};
  auto out = f.make(optimize::registers).optimize(program);
  EXPECT_EQ(liveTexts(out),
            (Texts{"\taddi R1, R0, 5", "loop:", "\tst R1, 33", "\taddi R2, R0, 1", "\tst R2, 34", "\tjmp loop"}));
}

// All writes come before the first read, so the sixteen registers are live together at the last
// write. Each write carries its number r as its source line, which lets a test tell where the
// allocation gave up.
AsmList sixteenLiveRegisters(bool farApartConstants) {
  AsmList program;
  // loaded values cannot be loaded again beside their uses; constants can
  for (int r = 1; r <= 16; ++r)
    program.push_back(farApartConstants ? entry(op::addi, 0, 40 + r, -1, {r}, {}, r)
                                        : entry(op::ld, -1, 40 + r, -1, {r}, {}, r));
  // The padding moves each store from 16 to 28 entries behind its constant.
  if (farApartConstants)
    for (int pad = 0; pad < 12; ++pad) program.push_back(entry(opcode::nop));
  for (int r = 1; r <= 16; ++r) program.push_back(entry(op::st, 40 + r, -1, -1, {100 + r}));
  return program;
}

TEST(OptimizerTest, SixteenLiveRegistersFailOrAreRematerialised) {
  Fixture f;
  try {
    f.make(optimize::registers).optimize(sixteenLiveRegisters(false));
    FAIL() << "no exception";
  } catch (const OptimizeException& e) {
    EXPECT_STREQ(e.what(), "run out of free registers, please reduce complexity");
    EXPECT_EQ(e.line(), 16);
  }
  Fixture g;
  auto out = g.make(optimize::registers).optimize(sixteenLiveRegisters(true));
  Texts texts = liveTexts(out);
  for (const auto& t : texts) EXPECT_EQ(t.find("R16"), std::string::npos) << t;
  // every store reads a register loaded with its own constant right before it
  size_t stores = 0;
  // Starting at 1 keeps texts[k - 1] in range. A store at the very front would be passed over, but
  // then the count below comes to 15 and fails.
  for (size_t k = 1; k < texts.size(); ++k)
    if (texts[k].rfind("\tst ", 0) == 0) {
      ++stores;
      EXPECT_EQ(texts[k - 1].rfind("\taddi ", 0), 0u) << texts[k - 1];
    }
  EXPECT_EQ(stores, 16u);
}

// In a loop a constant may be read before its load: the copies in front of
// such a use must not take the load's place when the load goes.
TEST(OptimizerTest, ALoadReadFirstInALoopGoesItselfWhenRematerialised) {
  Fixture f;
  // R41 is read at entry 1 but loaded only at entry 15, so its value comes round with the jmp. Its
  // copy therefore lands in front of the load, not behind it as in straight code.
  AsmList program{labelEntry("top"), entry(op::st, 41, -1, -1, {101})};
  for (int pad = 0; pad < 12; ++pad) program.push_back(entry(opcode::nop));
  // This store is entry 14, right in front of R41's load. A copy put before entry 1 moves it to
  // 15, the place the load had, so removing the load by its old position would take out this store
  // instead. Its address 999 occurs nowhere else, which makes it easy to count.
  program.push_back(entry(op::st, 0, -1, -1, {999}));
  // seventeen constants: sixteen of them live at once
  for (int r = 1; r <= 17; ++r) program.push_back(entry(op::addi, 0, 40 + r, -1, {r}, {}, r));
  for (int pad = 0; pad < 12; ++pad) program.push_back(entry(opcode::nop));
  for (int r = 2; r <= 17; ++r) program.push_back(entry(op::st, 40 + r, -1, -1, {100 + r}));
  program.push_back(entry(op::jmp, -1, -1, -1, {}, "top"));
  Texts texts = liveTexts(f.make(optimize::registers).optimize(program));
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "\tst R0, 999"), 1);
  // every load went: each store reads a copy made right in front of it
  size_t loads = 0, stores = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    loads += texts[k].rfind("\taddi ", 0) == 0;
    if (texts[k].rfind("\tst R0", 0) != 0 && texts[k].rfind("\tst ", 0) == 0) {
      ++stores;
      ASSERT_GT(k, 0u);
      EXPECT_EQ(texts[k - 1].rfind("\taddi ", 0), 0u) << texts[k - 1];
    }
  }
  EXPECT_EQ(stores, 17u);
  // One store at the top and sixteen at the end read one constant each, so 17 copies are needed.
  // An original load that stayed beside its copy would raise the count.
  EXPECT_EQ(loads, 17u);
}

// The first letter of a marker's label picks the callback, i for infos and e for errors, and the
// rest is the text; with x neither is called. The marker edead sits between the jmp and the next
// label and goes with the unreachable code, while xodd is reachable and yet stays silent.
TEST(OptimizerTest, MessageMarkersAreReportedUnlessUnreachable) {
  Fixture f;
  Optimizer o = f.make(optimize::unreachable);
  auto marker = [](const std::string& label, int line) {
    return entry(opcode::messageMarker, -1, -1, -1, {}, label, line);
  };
  AsmList program{marker("ifirst", 3), marker("ereachable", 4), entry(op::jmp, -1, -1, -1, {}, "x"),
                  marker("edead", 6),  labelEntry("x"),         marker("xodd", 7)};
  auto out = o.optimize(o.removeUnreachableCode(program));
  EXPECT_EQ(f.reports.infos, (std::vector<std::pair<std::string, int>>{{"first", 3}}));
  EXPECT_EQ(f.reports.errors, (std::vector<std::pair<std::string, int>>{{"reachable", 4}}));
  EXPECT_EQ(liveTexts(out), (Texts{"\tjmp x", "x:"}));
}

// Labels have to be merged before live ranges are found, since a jump naming a label that is gone
// could not stretch R30's range. The unreachable bit is not set, so the brnz behind the jmp stays
// and R32 still needs a register.
TEST(OptimizerTest, ABranchToAMergedLabelKeepsARegisterLiveUpToIt) {
  Fixture f;
  // "again" merges into "loop": the jump back names "loop" when the live
  // ranges are found, so R30 ends at the jump and R32 can take its register.
  AsmList program{entry(op::addi, 0, 30, -1, {5}),
                  labelEntry("loop"),
                  labelEntry("again"),
                  entry(op::st, 30, -1, -1, {33}),
                  entry(op::jmp, -1, -1, -1, {}, "again"),
                  entry(op::brnz, 32, -1, -1, {}, "loop")};
  auto out = f.make(optimize::labels | optimize::registers).optimize(program);
  EXPECT_EQ(liveTexts(out), (Texts{"\taddi R1, R0, 5", "loop:", "\tst R1, 33", "\tjmp loop", "\tbrnz R1, loop"}));
}

// Needs a program of at least two entries: after the first insertion, position 3 lies behind the
// second of them. A list A B C becomes before A B middle C after. The markers mix i and e, so both
// callbacks take part in the order.
AsmList withMarkers(AsmList program) {
  auto marker = [](const std::string& label, int line) {
    return entry(opcode::messageMarker, -1, -1, -1, {}, label, line);
  };
  program.insert(program.begin(), marker("ibefore", 1));
  program.insert(program.begin() + 3, marker("emiddle", 2));
  program.push_back(marker("iafter", 3));
  return program;
}

TEST(OptimizerTest, MessagesAreReportedInProgramOrderWhateverRewritesRun) {
  const int64_t optionSets[] = {0,
                                optimize::branchToNext,
                                optimize::labels,
                                optimize::constants,
                                optimize::registers,
                                optimize::labels | optimize::constants,
                                optimize::constants | optimize::registers,
                                optimize::branchToNext | optimize::labels | optimize::constants | optimize::registers};
  for (int64_t options : optionSets) {
    SCOPED_TRACE(options);
    Fixture f;
    // With their bits set, the addi folds into the addiu and the jmp to the next label goes, so
    // entries vanish on both sides of the middle marker.
    AsmList program =
        withMarkers({entry(op::addi, 0, 3, -1, {0}), entry(op::addiu, 3, 3, -1, {8}), entry(op::st, 3, -1, -1, {26}),
                     entry(op::jmp, -1, -1, -1, {}, "a"), labelEntry("a")});
    auto out = f.make(options).optimize(program);
    EXPECT_EQ(f.reports.inOrder, (std::vector<std::string>{"before", "middle", "after"}));
    EXPECT_EQ(f.reports.errors, (std::vector<std::pair<std::string, int>>{{"middle", 2}}));
    for (const Assembler& e : out) EXPECT_NE(e.instruction.opcode, opcode::messageMarker);
  }
}

// A failed allocation must leave no messages behind, so they are reported only once the registers
// are known to fit. The second half uses constants that can be loaded again, and all three
// messages arrive.
TEST(OptimizerTest, MessagesAreReportedOnlyWhenTheRegistersFit) {
  Fixture f;
  EXPECT_THROW(f.make(optimize::registers).optimize(withMarkers(sixteenLiveRegisters(false))), OptimizeException);
  EXPECT_TRUE(f.reports.inOrder.empty());
  Fixture g;
  g.make(optimize::registers).optimize(withMarkers(sixteenLiveRegisters(true)));
  EXPECT_EQ(g.reports.inOrder, (std::vector<std::string>{"before", "middle", "after"}));
}

}  // namespace
}  // namespace vexal::awg
