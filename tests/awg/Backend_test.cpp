// Emitters, core-generation variants, program nodes, listing and the flow graph.
#include "awg/backend/AsmCommands.h"
#include "awg/backend/FlowGraph.h"
#include "awg/backend/ProgramNode.h"
#include "awg/eval/ProgramListing.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/ResourcesFailure.h"
#include "awg/values/Value.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace vexal::awg {
namespace {

// Gathers what the emitters report, so a test can read both the instructions and the warnings. The
// callback captures `this`, so an Emitter has to stay where it was built: a copy's callback would
// still write to the first one's list. `warnings` is declared before `commands` so that it exists
// before the callback can run and outlives it.
struct Emitter {
  std::vector<std::string> warnings;
  AsmCommands commands;
  explicit Emitter(DeviceType type = DeviceType::BRALOLI)
      : commands(makeAsmCommandsImpl(type), [this](const std::string& w) { warnings.push_back(w); }) {}
};

// Instructions hold labels as numbers into a text table, so `table` must be that of the commands
// that made the entries.
std::vector<std::string> texts(const AsmTexts& table, const AsmList& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.instruction.toString(table));
  return out;
}

using testing::resourcesFailure;

// An immediate that fits goes into a single addi, even above 12 bits (4096, 524286). From 524287
// on it is split into the low 12 bits and the upper 20 bits: 524287 = 127 * 4096 + 4095. A
// negative value splits by its bit pattern: -524288 is 0xFFF80000, so the low part is 0 and the
// upper part 0xFFF80 = 1048448.
TEST(AsmCommandsTest, ImmediateSplitting) {
  Emitter e;
  EXPECT_EQ(texts(e.commands.texts(), e.commands.addi(1, 2, 524286)),
            (std::vector<std::string>{"\taddi R1, R2, 524286"}));
  EXPECT_EQ(texts(e.commands.texts(), e.commands.addi(1, 2, 524287)),
            (std::vector<std::string>{"\taddi R1, R2, 4095", "\taddiu R1, R1, 127"}));
  EXPECT_EQ(texts(e.commands.texts(), e.commands.addi(1, 2, -524288)),
            (std::vector<std::string>{"\taddi R1, R2, 0", "\taddiu R1, R1, 1048448"}));
  // Here even the first part starts from R0, not R2: the constant is built whole in R1 (244 * 4096
  // + 576 = 1000000) and only then combined with R2. The target register is overwritten before the
  // source is read, so the two should differ when the constant is split.
  EXPECT_EQ(texts(e.commands.texts(), e.commands.ori(1, 2, Value(1000000))),
            (std::vector<std::string>{"\taddi R1, R0, 576", "\taddiu R1, R1, 244", "\torr R1, R2"}));
  EXPECT_EQ(texts(e.commands.texts(), e.commands.addi(1, 0, 4096)), (std::vector<std::string>{"\taddi R1, R0, 4096"}));
}

// 3e9 wraps without a warning: 3000000000 - 2^32 = -1294967296. 5e9 is clamped to 2147483647, or
// 0x7FFFFFFF, which addi then splits into 4095 and 0x7FFFF = 524287. The value is converted once
// for both instructions, so one warning is recorded, not two.
TEST(AsmCommandsTest, ValueImmediatesAreClampedWithOneWarning) {
  Emitter e;
  // up to 2^32 a double's integer conversion keeps its bit pattern; beyond it clamps
  EXPECT_EQ(e.commands.immediateFromValue(Value(3e9)), -1294967296);
  EXPECT_TRUE(e.warnings.empty());
  auto entries = e.commands.addi(1, 0, Value(5e9));
  EXPECT_EQ(texts(e.commands.texts(), entries),
            (std::vector<std::string>{"\taddi R1, R0, 4095", "\taddiu R1, R1, 524287"}));
  EXPECT_EQ(e.warnings, std::vector<std::string>{"value 5e+09 is out of range for 32 bits"});
  // The smallest 32-bit integer is written as a subtraction because 2147483648 does not fit an int
  // literal.
  EXPECT_EQ(e.commands.immediateFromValue(Value(-3e9)), -2147483647 - 1);
  EXPECT_EQ(e.warnings.size(), 2u);
}

// Register -1 stands for one that was never assigned. Each emitter refuses it with its own name in
// the message, and the spelling differs between them (upper case for LDIO and BRZ, lower case for
// addr and addi), so the texts are compared exactly.
TEST(AsmCommandsTest, RegisterChecksNameTheEmitter) {
  Emitter e;
  EXPECT_EQ(resourcesFailure([&] { e.commands.ldio(-1); }), "LDIO command without valid register");
  EXPECT_EQ(resourcesFailure([&] { e.commands.addr(-1, 2); }), "addr command without valid register");
  EXPECT_EQ(resourcesFailure([&] { e.commands.addi(-1, 2, 1); }), "addi command without valid register");
  EXPECT_EQ(resourcesFailure([&] { e.commands.brz(-1, "x"); }), "BRZ command without valid register");
}

TEST(AsmCommandsTest, IdsIncreaseAndLabelsTakeLine0) {
  Emitter e;
  e.commands.setCurrentLine(7);
  Assembler nop = e.commands.nop();
  Assembler label = e.commands.label("start0");
  Assembler marker = e.commands.messageMarker("abc", true);
  EXPECT_EQ(nop.line, 7);
  EXPECT_EQ(label.line, 0);
  EXPECT_EQ(label.instruction.toString(e.commands.texts()), "start0:");
  // The marker carries its text in the instruction's label, with one letter in front that tells
  // the two flag values apart: "e" for true and "i" for false.
  EXPECT_EQ(marker.instruction.opcode, 3);
  EXPECT_EQ(e.commands.texts().text(marker.instruction.label), "eabc");
  EXPECT_EQ(e.commands.texts().text(e.commands.messageMarker("abc", false).instruction.label), "iabc");
  EXPECT_LT(nop.id, label.id);
  EXPECT_LT(label.id, marker.id);
  // Numbering starts again at 0, so ids are unique only between two resets.
  e.commands.resetEntryIds();
  EXPECT_EQ(e.commands.nop().id, 0);
}

// The same calls on two device types must give each core's own encoding. One core has no jmp and
// branches on R0 instead; the other drops the index register of wvf when it is 0 and writes wvfe.
// Calls that a core cannot encode fail with a message rather than emit something near.
TEST(AsmCommandsTest, GenerationVariants) {
  Emitter hollen(DeviceType::BRALOQA), istrov(DeviceType::FENWYSG);
  EXPECT_EQ(hollen.commands.jmp("loop").instruction.toString(hollen.commands.texts()), "\tbrz R0, loop");
  EXPECT_EQ(istrov.commands.jmp("loop").instruction.toString(istrov.commands.texts()), "\tjmp loop");
  EXPECT_EQ(hollen.commands.brz(3, "loop").instruction.toString(hollen.commands.texts()), "\tbrz R3, loop");
  EXPECT_EQ(istrov.commands.brz(3, "loop").instruction.toString(istrov.commands.texts()), "\tbrz R3, loop");
  EXPECT_EQ(hollen.commands.ldiotrig(5).instruction.toString(hollen.commands.texts()), "\tld R5, 96");
  EXPECT_EQ(istrov.commands.ldiotrig(5).instruction.toString(istrov.commands.texts()), "\tld R5, 104");
  EXPECT_EQ(hollen.commands.wvf(4, 0, 7).instruction.toString(hollen.commands.texts()), "\twvf R4, R0, 7");
  EXPECT_EQ(istrov.commands.wvf(4, 0, 7).instruction.toString(istrov.commands.texts()), "\twvfe R4, 7");
  EXPECT_EQ(resourcesFailure([&] { hollen.commands.wvfi(4, 2, 7); }), "WVFI command without valid register");
  EXPECT_EQ(istrov.commands.wvfi(4, 2, 7).instruction.toString(istrov.commands.texts()), "\twvfi R4, R2, 7");
  EXPECT_EQ(resourcesFailure([&] { hollen.commands.wvft(1, 2); }), "WVFT is not a valid opcode");
  EXPECT_EQ(hollen.commands.ssl(3).instruction.toString(hollen.commands.texts()), "\tssl R3, R3");
  EXPECT_EQ(istrov.commands.ssl(3).instruction.toString(istrov.commands.texts()), "\tssl R3, R0");
  // This goes to the variant directly and gets an instruction with no opcode back, where the
  // unsupported calls above raise an error.
  EXPECT_EQ(istrov.commands.impl().wprf().opcode, opcode::none);
  for (DeviceType t : {DeviceType::DORVIK, DeviceType::FENWYQA, DeviceType::FENWYSG})
    EXPECT_TRUE(makeAsmCommandsImpl(t)->encodesMarkerBits());
  // These device types are given by number, so a change to the enumeration's values would change
  // what is checked here.
  for (uint32_t t : {1u, 4u, 0u, 3u, 32u})
    EXPECT_FALSE(makeAsmCommandsImpl(static_cast<DeviceType>(t))->encodesMarkerBits());
}

// The flag of coreSync accounts for exactly one entry. smap loads its constant into the first
// register and then stores both registers, so whatever the first register held before is lost.
TEST(AsmCommandsTest, FixedSequences) {
  Emitter e;
  EXPECT_EQ(e.commands.coreSync(1, 2, true).size(), 10u);
  EXPECT_EQ(e.commands.coreSync(1, 2, false).size(), 9u);
  EXPECT_EQ(texts(e.commands.texts(), e.commands.programPrologue()),
            (std::vector<std::string>{"\tst R0, 68", "\tst R0, 69"}));
  EXPECT_EQ(texts(e.commands.texts(), e.commands.smap(1, 2, 5)),
            (std::vector<std::string>{"\taddi R1, R0, 5", "\tst R1, 98", "\tst R2, 99"}));
}

// Such an entry has no opcode and exists to hold a node at its place in the list. Node and entry
// share one id, which lets later steps find one from the other.
TEST(AsmCommandsTest, NodeEntriesCarryTheirNode) {
  Emitter e;
  Assembler a = e.commands.setVarNode(4);
  EXPECT_EQ(a.instruction.opcode, opcode::none);
  ASSERT_TRUE(a.node);
  EXPECT_EQ(a.node->kind, nodeSetVar);
  EXPECT_EQ(a.node->asmID, a.id);
  EXPECT_EQ(a.node->indexRegister, 4);
  EXPECT_EQ(e.commands.wtrigNode(9).node->wtrigValue, 9);
}

// The fields are packed by position: the channel mask in bits 0 and 1, the rate from bit 2, the
// output mask from bit 6 and the marker bits from bit 24. A rate of -1 together with a second
// argument of -1 leaves the rate bits 0, so the low six bits are just the mask, 3.
TEST(AsmCommandsTest, PlayConfigurationWord) {
  PlayConfig c;
  c.channelMask = 3;
  c.rate = -1;
  c.outputMask = 0x5;
  c.outputFlag = true;
  c.markerBits = 13;
  EXPECT_EQ(playConfigWord(c, -1), 3u | (0x5u << 6) | (3u << 20) | (1u << 22) | (13u << 24));
  c.rate = 2;
  c.noWaveform = true;
  // With noWaveform the mask bits read 1 although channelMask is still 3, and the rate 2 gives 2
  // << 2 = 8, so the low six bits are 9. Bit 23, which was clear in the word above, marks this
  // case.
  EXPECT_EQ(playConfigWord(c, -1) & 0x3Fu, 1u | (2u << 2));
  EXPECT_NE(playConfigWord(c, -1) & (1u << 23), 0u);
}

// regB is the register written first in the text and regA the second. A trailing comment starts at
// a fixed column: the instruction is 15 characters long with its tab, so 10 spaces fill it up to
// 25.
TEST(InstructionTest, TextForms) {
  AsmInstruction i;
  i.opcode = 0x40000000;
  i.regB = 1;
  i.regA = 0;
  i.immediates = {5};
  AsmTexts texts;
  EXPECT_EQ(i.toString(texts), "\taddi R1, R0, 5");
  EXPECT_EQ(i.toString(texts, texts.intern("x")), "\taddi R1, R0, 5" + std::string(25 - 15, ' ') + "// x");
  // Opcodes are signed 32-bit values, so those with the top bit set need the cast. An opcode that
  // is not known, such as -1, yields an empty mnemonic instead of an error.
  EXPECT_EQ(mnemonicOf(static_cast<int32_t>(0xF0000000)), "wprf");
  EXPECT_EQ(mnemonicOf(-1), "");
  EXPECT_EQ(opcodeCycles(static_cast<int32_t>(0xF3000000)), 3);
  EXPECT_EQ(opcodeCycles(0), 0);
  EXPECT_EQ(opcodeCycles(1), 1);
}

// Equal contents give the same id, whichever string object they come from. The empty text always
// has the default id and counts as an entry, so two labels make a size of 3 with valid ids 0 to 2,
// and 3 is the first one refused.
TEST(InstructionTest, TextsAreStoredOnceAndNamedByNumber) {
  AsmTexts texts;
  EXPECT_TRUE(texts.intern("").empty());
  const TextId loop = texts.intern("loop0");
  const TextId end = texts.intern("end0");
  EXPECT_FALSE(loop.empty());
  EXPECT_NE(loop, end);
  EXPECT_EQ(texts.intern(std::string("loop") + "0"), loop);
  EXPECT_EQ(texts.text(loop), "loop0");
  EXPECT_EQ(texts.text(TextId{}), "");
  EXPECT_EQ(texts.size(), 3u);
  EXPECT_THROW(texts.text(TextId{3}), std::out_of_range);
  // Thousands of texts later the first ones still read back.
  for (int k = 0; k < 5000; ++k) texts.intern("if" + std::to_string(k));
  EXPECT_EQ(texts.text(loop), "loop0");
  // Ids are handed out in order, so the newest text has the id size - 1.
  EXPECT_EQ(texts.intern("if4999"), TextId{static_cast<uint32_t>(texts.size() - 1)});
}

TEST(InstructionTest, TextsThatShareANumberOrLookLikeOneStayApart) {
  // Texts ending in the same number, in a number with leading zeros, in a
  // huge number or made of digits only; each interned early, again after
  // thousands of others, and read back.
  const std::vector<std::string> names{"end7", "if7",        "7",   "if07",         "x7y",          "e7",
                                       "i7",   "x900000000", "if0", "x123456789",   "if1048576",    "if1048575",
                                       "0",    "label",      "end", "x99999999999", "if00000000007"};
  AsmTexts texts;
  std::vector<TextId> first;
  for (const auto& name : names) first.push_back(texts.intern(name));
  // Each pair is compared, so a table that derives an id from a text's trailing digits would fail
  // if "if7", "if07" and "if00000000007" met in one entry.
  for (size_t k = 0; k < names.size(); ++k)
    for (size_t j = k + 1; j < names.size(); ++j) EXPECT_NE(first[k], first[j]) << names[k] << " " << names[j];
  for (int k = 0; k < 3000; ++k) texts.intern("if" + std::to_string(k));
  for (size_t k = 0; k < names.size(); ++k) {
    EXPECT_EQ(texts.intern(names[k]), first[k]) << names[k];
    EXPECT_EQ(texts.text(first[k]), names[k]);
  }
  EXPECT_EQ(texts.text(texts.intern("if7")), "if7");
  EXPECT_EQ(texts.size(), names.size() + 1 + 3000 - 2);  // "if7" and "if0" were there
}

// The list has a fixed capacity of three. A fourth push throws and leaves the three values as they
// were, and a copied instruction owns its own list. The registers are left unset here, so the text
// shows the immediates alone.
TEST(InstructionTest, ImmediatesHoldThreeAndRefuseAFourth) {
  AsmInstruction i;
  i.opcode = 0x40000000;
  for (int32_t v : {7, -8, 9}) i.immediates.push_back(v);
  EXPECT_EQ(i.toString(AsmTexts()), "\taddi 7, -8, 9");
  EXPECT_THROW(i.immediates.push_back(10), std::length_error);
  EXPECT_EQ(i.immediates, (Immediates{7, -8, 9}));
  AsmInstruction copy = i;
  copy.immediates[1] = 0;
  EXPECT_EQ(i.immediates[1], -8);
}

// Line and id are padded to three characters, and a longer number such as 1234 widens its column
// instead of being cut. The last argument decides whether an entry without an instruction is
// explained in a comment; without it the line ends after the colon.
TEST(ListingTest, Format) {
  Assembler a;
  a.line = 5;
  a.id = 12;
  a.instruction.opcode = 1;
  Assembler b;
  b.line = 1234;
  b.id = 7;
  b.instruction.opcode = 0;
  NodeArena nodes;
  Assembler pseudo;
  pseudo.line = 2;
  pseudo.id = 3;
  pseudo.node = nodes.make(nodePlay, 3);
  Assembler empty;
  AsmTexts texts;
  std::ostringstream out;
  printProgramListing(out, {a, b, pseudo}, texts, false);
  EXPECT_EQ(out.str(), "  5 ( 12): \tnop\n1234 (  7): \tend\n  2 (  3): \n");
  // The stream is emptied between the printouts, or each comparison would also see the earlier
  // ones.
  out.str("");
  printProgramListing(out, {pseudo, empty}, texts, true);
  EXPECT_EQ(out.str(), "  2 (  3): // placeholder: Node (asm id 3, type play)\n  0 (  0): // <empty command>\n");
  out.str("");
  printProgramListing(out, {}, texts, true);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(nodeTypeName(3), "unknown");
  EXPECT_EQ(nodeTypeName(16384), "plainload");
}

TEST(NodeTest, ReplaceInsertUnlinkSwap) {
  NodeArena nodes;
  auto branch = nodes.make(nodeBranch, 1);
  auto a = nodes.make(nodePlay, 2), b = nodes.make(nodePlay, 3), c = nodes.make(nodePlay, 4);
  branch->branches = {a, b, c};
  // Replacing a branch with null takes it out of the list, so no empty slot is left between a and
  // c.
  branch->replaceChild(b, nullptr);
  EXPECT_EQ(branch->branches, (std::vector<ProgramNode*>{a, c}));

  auto loop = nodes.make(nodeLoop, 10);
  auto first = nodes.make(nodePlay, 11), second = nodes.make(nodePlay, 12);
  loop->body = first;
  first->next = second;
  // The links back to the holder are not kept by plain assignments to `body` and `next`. They have
  // to be set by this call before insertBefore, unlink or a swap can find what points at a node.
  linkPreviousPointers(loop);
  auto inserted = nodes.make(nodeSetVar, 13);
  // `first` heads the loop's body, so its holder is the loop itself: inserting in front of it must
  // change `loop->body`, not a `next` link. Unlinking has to undo the same link and leave
  // `loop->next` alone.
  first->insertBefore(inserted);
  EXPECT_EQ(loop->body, inserted);
  EXPECT_EQ(inserted->holder(), loop);
  inserted->unlink();
  EXPECT_EQ(loop->body, first);
  EXPECT_EQ(loop->next, nullptr);
  EXPECT_TRUE(inserted->released);
  EXPECT_FALSE(first->released);

  // a node heading the body of a loop moves in front of the loop
  auto before = nodes.make(nodeSetVar, 20);
  before->next = loop;
  linkPreviousPointers(before);
  // The order before, loop { first, second } becomes before, first, loop { second }. The moved
  // node gives up its id 11 and takes 20, the id of the node it now follows.
  loop->swapWithPredecessor(first);
  EXPECT_EQ(before->next, first);
  EXPECT_EQ(first->next, loop);
  EXPECT_EQ(loop->body, second);
  EXPECT_EQ(first->asmID, 20);

  // `a` does not head the body of this loop, so the swap refuses it.
  EXPECT_THROW(loop->swapWithPredecessor(a), std::exception);
  EXPECT_EQ(a->clone(nodes)->asmID, a->asmID);
  EXPECT_EQ(before->toString(), "Node (asm id 20, type setvar)");
}

// The links that only point at a node (a play's load, a load's plays, the
// previous link) read a node taken out of the tree as none; one kept by its
// caller stays readable until released.
TEST(NodeTest, LinksToANodeTakenOutOfTheTreeReadNone) {
  NodeArena nodes;
  ProgramNode* root = nodes.make(nodeLoad, 0);
  ProgramNode* load = nodes.make(nodeLoad, 1);
  ProgramNode* play = nodes.make(nodePlay, 2);
  root->next = load;
  load->next = play;
  linkPreviousPointers(root);
  play->placing().loadLink = load;
  load->placing().plays.push_back(play);
  EXPECT_EQ(play->lockLoad(), load);
  EXPECT_EQ(play->holder(), load);
  // With true the node leaves the chain but is not released, so the play's link to it still works.
  // The plain call used further down releases the node as well.
  load->unlink(true);
  EXPECT_EQ(root->next, play);
  EXPECT_EQ(play->holder(), root);
  EXPECT_EQ(play->lockLoad(), load);
  // Being released is only a mark: the arena still owns the memory, which is why the load's own
  // list can be read on the lines after this.
  load->released = true;
  EXPECT_EQ(play->lockLoad(), nullptr);
  EXPECT_EQ(alive(load->placed().plays.front()), play);
  play->unlink();
  EXPECT_EQ(root->next, nullptr);
  EXPECT_EQ(alive(load->placed().plays.front()), nullptr);
}

// The arena owns the nodes and `next` merely points, so the chain is not torn down link by link. A
// recursive teardown or a recursive lastNode would go 500,000 calls deep and could run out of
// stack.
TEST(NodeTest, LongChainsGoWithTheirArena) {
  NodeArena nodes;
  ProgramNode* head = nodes.make(nodeSetVar, 0);
  ProgramNode* tail = head;
  for (int i = 1; i < 500000; ++i) {
    tail->next = nodes.make(nodeSetVar, i);
    tail = tail->next;
  }
  EXPECT_EQ(lastNode(head), tail);
  EXPECT_EQ(nodes.size(), 500000u);
}

// The graph is built from the constants, so they are declared first. The device type also fixes
// the length of a step, on which the expected duration texts depend.
class FlowGraphTest : public ::testing::Test {
 protected:
  DeviceConstants constants_ = getDeviceConstants(DeviceType::BRALOLI);
  FlowGraph graph_{constants_};
};

// Adding an element twice keeps one, and closing with nothing pending does nothing. An open during
// suspension returns 0 as well, so the return value alone does not tell it from the first real
// link. A second resume has no further effect.
TEST_F(FlowGraphTest, ElementsAndLinks) {
  FlowGraphNode e = graph_.makeElement(flowStart, "", "global", 0);
  graph_.addElement(e);
  graph_.addElement(e);
  EXPECT_EQ(graph_.elements().size(), 1u);
  graph_.closeLink(e, false);  // nothing pending
  EXPECT_TRUE(graph_.links().empty());
  graph_.suspend();
  EXPECT_EQ(graph_.openLink(e, "x", false), 0);
  graph_.resume();
  graph_.resume();
  EXPECT_EQ(graph_.openLink(e, "x", false), 0);  // the suspended open used no id
  EXPECT_EQ(graph_.openLink(e, "y", false), 1);
}

// An element made while the graph is suspended is never added: it keeps no
// text (an unrolled loop makes one for every statement of every iteration).
// Codes are kept only for a timing report; the graph's memory is held against
// the budget block by block, ids far apart take no memory between them.
TEST_F(FlowGraphTest, OnlyElementsThatAreAddedKeepTheirTexts) {
  CompileBudget budget;
  FlowGraph graph(constants_, &budget);
  const uint64_t empty = budget.held(Holding::flowGraph);  // the block its lists start in
  EXPECT_LE(empty, PooledBlocks::blockSize);
  const std::string code(1000, 'x');
  // The codes of these elements would come to 1,000,000 bytes if they were kept, so the held
  // memory would clearly grow.
  graph.suspend();
  for (int k = 0; k < 1000; ++k) {
    FlowGraphNode suspended = graph.makeElement(flowInst, code, "global:for:unroll" + std::to_string(k % 2), 3);
    EXPECT_TRUE(suspended.code.empty());
    EXPECT_TRUE(suspended.scope.empty());
    graph.addElement(suspended);
  }
  EXPECT_EQ(budget.held(Holding::flowGraph), empty);
  graph.resume();
  FlowGraphNode kept = graph.makeElement(flowInst, code, "global", 4);
  graph.addElement(kept);
  EXPECT_EQ(kept.code, code);
  EXPECT_EQ(kept.scope, "global");
  EXPECT_GT(budget.held(Holding::flowGraph), code.size());
  EXPECT_LE(budget.held(Holding::flowGraph), empty + PooledBlocks::blockSize);
  // From here on new elements lose their code but keep their scope, which removing elements by
  // scope still needs. This one is never added, so the count stays at 1.
  graph.keepCodes(false);
  FlowGraphNode codeless = graph.makeElement(flowInst, code, "global", 5);
  EXPECT_TRUE(codeless.code.empty());
  EXPECT_EQ(codeless.scope, "global");
  EXPECT_EQ(graph.elements().size(), 1u);
}

// Both links into `c` go back to waiting when it is removed. The next close makes just one link of
// them, the one opened first, so its label is the one that stays.
TEST_F(FlowGraphTest, RemovingAnElementReopensItsIncomingLinks) {
  auto a = graph_.makeElement(flowInst, "a", "global", 1), b = graph_.makeElement(flowInst, "b", "global", 2),
       c = graph_.makeElement(flowInst, "c", "global", 3), d = graph_.makeElement(flowInst, "d", "global", 4);
  for (const auto& e : {a, b, c}) graph_.addElement(e);
  graph_.openLink(a, "first", false);
  graph_.closeLink(c, false);
  graph_.openLink(b, "second", false);
  graph_.closeLink(c, false);
  graph_.removeElement(c.id);
  EXPECT_TRUE(graph_.links().empty());
  ASSERT_EQ(graph_.pendingLinks().size(), 2u);
  graph_.closeLink(d, false);
  ASSERT_EQ(graph_.links().size(), 1u);
  EXPECT_EQ(graph_.links()[0].label, "first");
}

// The pattern is looked for in the scope, and only `x` has "-args" in it. Its incoming links are
// joined to its outgoing one: a -> x -> d and b -> x -> d become a -> d and b -> d.
TEST_F(FlowGraphTest, BypassingElements) {
  auto a = graph_.makeElement(flowInst, "a", "global", 1), b = graph_.makeElement(flowInst, "b", "global", 2),
       x = graph_.makeElement(flowInst, "x", "if-args", 3), d = graph_.makeElement(flowInst, "d", "global", 4);
  for (const auto& e : {a, b, x, d}) graph_.addElement(e);
  graph_.openLink(a, "", false);
  graph_.closeLink(x, false);
  graph_.openLink(b, "", false);
  graph_.closeLink(x, false);
  graph_.openLink(x, "", false);
  graph_.closeLink(d, false);
  graph_.removeElementsMatching("-args");
  ASSERT_EQ(graph_.links().size(), 2u);
  EXPECT_EQ(graph_.links()[0].target, d.id);
  EXPECT_EQ(graph_.links()[1].target, d.id);
  EXPECT_EQ(graph_.elements().size(), 3u);
  // An empty pattern is contained in every scope, so it clears the graph.
  graph_.removeElementsMatching("");
  EXPECT_TRUE(graph_.elements().empty());
}

// One step is about 4.44 ns. 225 steps come to about 1000 ns and stay in ns, where three
// significant digits write them as 1e+03; 226 come to about 1004 ns and change over to us. A
// negative count is written in ps.
TEST_F(FlowGraphTest, DurationsAndDelays) {
  EXPECT_EQ(graph_.durationText(0), "0 ps");
  EXPECT_EQ(graph_.durationText(1), "4.44 ns");
  EXPECT_EQ(graph_.durationText(226), "1 us");
  EXPECT_EQ(graph_.durationText(225), "1e+03 ns");
  EXPECT_EQ(graph_.durationText(-1), "-4444 ps");
  // Different delays widen the range: 12 and then 10 give 10 to 12. Four arrivals are taken and
  // the fifth is refused, even when its value lies within the range.
  Delay d;  // unset, as on a new link
  EXPECT_TRUE(d.merge(Delay(12)));
  EXPECT_TRUE(d.merge(Delay(10)));
  EXPECT_EQ(d.kind, Delay::range);
  EXPECT_EQ(d.min, 10);
  EXPECT_EQ(d.max, 12);
  EXPECT_TRUE(d.merge(Delay(10)));
  EXPECT_TRUE(d.merge(Delay(10)));
  EXPECT_FALSE(d.merge(Delay(10)));  // fifth arrival
  // A lower bound stays a lower bound when an exact delay joins it, and only its minimum moves,
  // from 5 to 3.
  Delay atLeast(5, 0, Delay::atLeast, 0);
  atLeast.merge(Delay(3));
  EXPECT_EQ(atLeast.kind, Delay::atLeast);
  EXPECT_EQ(atLeast.min, 3);
}

TEST_F(FlowGraphTest, JsonEscapesTextsAsAJsonReaderExpects) {
  struct Case {
    std::string code;
    std::string written;
  };
  // The text with a NUL is given its length, 6, because a string made from the literal alone would
  // end at that byte. Bytes from 0x7F up pass unchanged, so UTF-8 text stays as it is.
  const std::vector<Case> cases = {
      {"a = b + 1", "a = b + 1"},
      {"say(\"hi\")", "say(\\\"hi\\\")"},
      {"x / y", "x \\/ y"},
      {"back\\slash", "back\\\\slash"},
      {"tab\tline\nend\r", "tab\\tline\\nend\\r"},
      {"\b\f", "\\b\\f"},
      {std::string("nul\0\x01\x1f", 6), "nul\\u0000\\u0001\\u001F"},
      {"caf\xC3\xA9\x7F", "caf\xC3\xA9\x7F"},
  };
  for (const Case& c : cases) {
    FlowGraph graph{constants_};
    auto e = graph.makeElement(flowInst, c.code, "if-args", 3);
    graph.addElement(e);
    // A link from the element to itself puts the same text into a label too, so both places that
    // write free text are checked.
    graph.openLink(e, c.code, false);
    graph.closeLink(e, false);
    const std::string json = graph.toJson();
    EXPECT_NE(json.find("\"code\":\"" + c.written + "\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"label\":\"" + c.written + "\""), std::string::npos) << json;
    boost::property_tree::ptree read;
    std::istringstream in(json);
    ASSERT_NO_THROW(boost::property_tree::read_json(in, read)) << json;
    EXPECT_EQ(read.get_child("elements").front().second.get<std::string>("scope"), "if-args");
    // No delay has arrived on this link, so it is reported as never taken.
    EXPECT_EQ(read.get_child("links").front().second.get<std::string>("never"), "true");
    // The key stands at offset 6: a brace, a line break and four spaces of indentation.
    EXPECT_EQ(graph.toPrettyJson().find("\"elements\": ["), 6u);
  }
}

TEST_F(FlowGraphTest, DelaysTakeTheLinksTheGraphHasWhenTheyArrive) {
  // The elements' ids lie next to each other, or far apart (elements made
  // between them and never linked): the links are found by their source in
  // both cases, in the order they were made.
  for (int gap : {0, 5000}) {
    SCOPED_TRACE(gap);
    FlowGraph graph(constants_);
    std::vector<FlowGraphNode> n;
    for (const char* code : {"a", "b", "c", "d", "e"}) {
      // These elements are neither added nor linked, but each uses up an id. With a gap of 5000
      // the linked elements are therefore 5001 ids apart instead of 1.
      for (int k = 0; k < gap; ++k) graph.makeElement(flowInst, "unlinked", "global", 1);
      n.push_back(graph.makeElement(flowInst, code, "global", 1));
    }
    auto link = [&](size_t from, size_t to) {
      graph.openLink(n[from], "", false);
      graph.closeLink(n[to], false);
    };
    // The delay is returned by value, so it shows the state at the call. ADD_FAILURE is used since
    // ASSERT macros need a function that returns void.
    auto delayOf = [&](size_t from, size_t to) {
      for (const FlowGraphLink& l : graph.links())
        if (l.source == n[from].id && l.target == n[to].id) return l.delay;
      ADD_FAILURE() << "no link " << from << " -> " << to;
      return Delay();
    };
    link(0, 1);  // a -> b, a dead end
    link(0, 2);  // a -> c
    link(2, 3);  // c -> d
    EXPECT_TRUE(graph.addDelay(n[0].id, n[2].id, Delay(3)));
    EXPECT_EQ(delayOf(0, 2).min, 3);
    // No link a -> d: the first-first walk ends at b, the last-first one goes
    // through c, and the links passed on the way carry no time of their own.
    EXPECT_TRUE(graph.addDelay(n[0].id, n[3].id, Delay(7)));
    EXPECT_EQ(delayOf(2, 3).min, 7);
    // The walk to d merges a delay of 0 into a -> c, which lowers its minimum from 3 to 0. The
    // dead end a -> b is untouched and keeps the -1 of an unset delay.
    EXPECT_EQ(delayOf(0, 2).min, 0);
    EXPECT_EQ(delayOf(0, 1).min, -1);
    EXPECT_EQ(delayOf(0, 1).kind, Delay::range);
    // A link closed after the first delays is found as well.
    link(3, 4);
    EXPECT_TRUE(graph.addDelay(n[3].id, n[4].id, Delay(4)));
    EXPECT_EQ(delayOf(3, 4).min, 4);
    EXPECT_FALSE(graph.addDelay(n[4].id, n[0].id, Delay(1)));  // nothing leaves e
  }
}

// An empty graph writes its two lists as empty strings, not as empty arrays. The link to `e` can
// be closed before `e` is added, because links refer to elements by id.
TEST_F(FlowGraphTest, Json) {
  EXPECT_EQ(graph_.toJson(), "{\"elements\":\"\",\"links\":\"\"}\n");
  auto s = graph_.makeElement(flowStart, "", "global", 0), e = graph_.makeElement(flowEnd, "", "global", 0);
  graph_.addElement(s);
  graph_.openLink(s, "", false);
  graph_.closeLink(e, false);
  graph_.addElement(e);
  EXPECT_EQ(
      graph_.toJson(),
      "{\"elements\":[{\"id\":\"0\",\"code\":\"\",\"lineNr\":\"0\",\"type\":\"start\",\"scope\":\"global\"},"
      "{\"id\":\"1\",\"code\":\"\",\"lineNr\":\"0\",\"type\":\"end\",\"scope\":\"global\"}],"
      "\"links\":[{\"source\":\"0\",\"target\":\"1\",\"delay\":\"-4444 ps\",\"label\":\"\",\"never\":\"true\"}]}\n");
  // The unset delay of -1 was written as -4444 ps. The first arrival replaces it instead of
  // forming a range with it: two steps are 8.89 ns.
  EXPECT_TRUE(graph_.addDelay(s.id, e.id, Delay(2)));
  EXPECT_NE(graph_.toJson().find("\"delay\":\"8.89 ns\""), std::string::npos);
}

}  // namespace
}  // namespace vexal::awg
