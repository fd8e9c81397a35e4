// Load placement and its code: loads per play, widths and division, preloads,
// configuration words, fetches, divided plays and the tree dump.
#include "awg/backend/Prefetch.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexal::awg {
namespace {

using NodePtr = ProgramNode*;
using Texts = std::vector<std::string>;

/// A program node tree made with the emitters, placed and turned into code.
struct Placement {
  AWGCompilerConfig config;
  DeviceConstants constants;
  std::vector<std::string> messages;
  CompileBudget budget;
  // This initialiser reads constants and budget, so both have to be declared above it; the
  // constructor's list fills in constants before this member is built.
  Wavetable table{constants, 0, budget};
  AsmCommands commands;
  int32_t nextRegister = 1;
  int nextLabel = 0;
  AsmList entries;
  std::unique_ptr<Prefetch> prefetch;
  AsmList result;

  // The load entry goes in first, because analyze takes entries.front() as the entry for the
  // tree's root. The Prefetch is made last, once config is filled in, and its callbacks capture
  // this, so a Placement must not be moved. Registers count from 1 and labels from 0, which fixes
  // the numbers in the expected texts.
  explicit Placement(DeviceType type = DeviceType::FENWYQA, bool direct = false)
      : constants(getDeviceConstants(type)),
        commands(makeAsmCommandsImpl(type), nullptr) {
    config.deviceType = type;
    config.directMemory = direct;
    entries.push_back(commands.loadNode());
    prefetch = std::make_unique<Prefetch>(
        config, constants, commands, table, [this] { return nextRegister++; },
        [this](const std::string& p) { return p + std::to_string(nextLabel++); },
        [this](const std::string& m) { messages.push_back(m); });
  }

  // The length counts samples per channel, so length * channels values of 0.5 are stored. At two
  // bytes a sample, 64 samples of one channel make the 128 bytes seen in the expected texts.
  std::shared_ptr<Waveform> wave(const std::string& name, uint16_t channels, size_t length, uint32_t address = 0) {
    auto w = std::make_shared<Waveform>(name, WaveformKind::Generated, &constants);
    w->signal = Signal(std::vector<double>(length * channels, 0.5), channels);
    w->address = address;
    return w;
  }
  // Appends the entry in program order but does not link its node: the order in the tree is set
  // separately, by chain.
  NodePtr play(const std::shared_ptr<Waveform>& w, int outputMask = 0) {
    entries.push_back(commands.playNode(w, false, false, -1, outputMask, false, -1, 0, -1, 0));
    return entries.back().node;
  }
  NodePtr node(Assembler entry) {
    entries.push_back(std::move(entry));
    return entries.back().node;
  }
  static NodePtr chain(std::vector<NodePtr> nodes) {
    for (size_t k = 0; k + 1 < nodes.size(); ++k) nodes[k]->next = nodes[k + 1];
    return nodes.empty() ? nullptr : nodes.front();
  }
  void analyze(const NodePtr& first) {
    prefetch->buildTree(first, entries.front());
    prefetch->analyzeTree();
  }
  // Runs the steps in the order they need: tree, analysis, placement, code. The full list stays in
  // result, including entries of opcode none; the returned texts leave those out.
  Texts place(const NodePtr& first) {
    analyze(first);
    prefetch->placeLoads();
    result = prefetch->generateAsm(entries);
    Texts out;
    for (const auto& e : result)
      if (e.instruction.opcode != opcode::none) out.push_back(e.instruction.toString(commands.texts()));
    return out;
  }
};

TEST(PrefetchTest, EveryPlayGetsALoadAndEmptyBranchesGo) {
  Placement p;
  auto w = p.wave("w", 1, 64);
  auto branch = p.node(p.commands.branchNode());
  branch->branches = {nullptr, nullptr};
  auto play = p.play(w);
  p.analyze(Placement::chain({branch, play}));
  const NodePtr& root = p.prefetch->root();
  ASSERT_TRUE(root->next);
  EXPECT_EQ(root->next->kind, nodeLoad);  // the branch is gone, the play behind it has its load
  EXPECT_EQ(root->next->next, play);
  // The play leads to its load through lockLoad, and both name the same cache register, since the
  // load fills what the play reads.
  EXPECT_EQ(play->lockLoad(), root->next);
  EXPECT_EQ(play->placed().cacheRegister, root->next->placed().cacheRegister);
  EXPECT_EQ(p.prefetch->getUsedWaveforms(0), std::vector<std::shared_ptr<Waveform>>{w});
  EXPECT_TRUE(w->load);
  EXPECT_THROW(p.prefetch->getUsedWaveforms(1), std::out_of_range);
}

TEST(PrefetchTest, WidthsAlignmentAndDivision) {
  Placement p;
  auto small = p.wave("small", 1, 100);
  auto big = p.wave("big", 1, 300000);  // 600000 bytes
  auto branch = p.node(p.commands.branchNode());
  branch->branches = {p.play(small), p.node(p.commands.wtrigNode(1))};
  auto bigPlay = p.play(big);
  p.analyze(Placement::chain({branch, bigPlay}));
  EXPECT_EQ(p.prefetch->maxWidth(), 2);
  EXPECT_EQ(small->signal.length, 112u);  // 100 aligned to 16, zero-extended
  EXPECT_EQ(small->signal.samples.size(), 112u);
  // The generated samples are 0.5, so a 0.0 at the end can only come from the padding.
  EXPECT_EQ(small->signal.samples.back(), 0.0);
  // share 524288, half 524288: 600000 * 2 / 524288 + 1
  EXPECT_EQ(bigPlay->placed().parts, 3);
  ASSERT_TRUE(bigPlay->lockLoad());
  EXPECT_EQ(bigPlay->lockLoad()->placed().parts, 3);
  EXPECT_EQ(bigPlay->lockLoad()->placed().addressRegister, bigPlay->placed().addressRegister);
}

// Both plays use the same waveform and configuration, so one word, one fetch and one register
// serve the two. The address 0x100 shows up as 256.
TEST(PrefetchTest, OneConfigurationWordWhenAllPlaysAgree) {
  Placement p;
  auto w = p.wave("w", 1, 64, 0x100);
  Texts code = p.place(Placement::chain({p.play(w), p.play(w)}));
  EXPECT_TRUE(p.prefetch->allFit());
  EXPECT_TRUE(p.prefetch->samePlayConfig());
  // one channel, rate unset: 0x400001
  // registers: the two loads of pass 1 (R1, R2), the preload (R3), its address (R4)
  EXPECT_EQ(code, (Texts{"\tcwvf 4194305", "\taddi R4, R0, 256", "\taddi R3, R0, 0", "\tprf R3, R4, 128", "\twprf",
                         "\twvfe R3, 128", "\twvfe R3, 128"}));
  EXPECT_EQ(p.prefetch->getChannelMask(), 0xFFFFFFFFu);
  EXPECT_FALSE(p.prefetch->anyChannelFlagSet());
}

// The plays disagree, so a default word comes first: 5242816 is 0x4FFFC0, the mask 0x3FFF shifted
// by 6 over 0x400000, with the low bits clear. The first play has 1 in the low bits and the second
// 3. The third agrees with the second and gets no word, which makes three words in all.
TEST(PrefetchTest, DefaultWordFirstAndAWordPerChange) {
  Placement p;
  auto one = p.wave("one", 1, 64), two = p.wave("two", 2, 64);
  Texts code = p.place(Placement::chain({p.play(one, 0x3FFF), p.play(two, 0x3FFF), p.play(two, 0x3FFF)}));
  EXPECT_FALSE(p.prefetch->samePlayConfig());
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(code.front(), "\tcwvf 5242816");
  EXPECT_EQ(p.result.front().tag, -1);
  Texts words;
  for (const auto& t : code)
    if (t.rfind("\tcwvf", 0) == 0) words.push_back(t);
  EXPECT_EQ(words, (Texts{"\tcwvf 5242816", "\tcwvf " + std::to_string(0x400001 | 0x3FFF << 6),
                          "\tcwvf " + std::to_string(0x400003 | 0x3FFF << 6)}));
  EXPECT_EQ(p.prefetch->getChannelMask(), ~0x3FFFu);
}

TEST(PrefetchTest, CodeGoesBeforeItsEntryWhereverTheTreeHasTheNode) {
  // The tree passes the plays in the opposite order of their entries (and
  // the configurations differ, so each play gets its own word): the code of
  // each still lands right in front of its own entry.
  Placement p;
  auto one = p.wave("one", 1, 64), two = p.wave("two", 2, 64), three = p.wave("three", 1, 128);
  NodePtr first = p.play(one, 0x3FFF), second = p.play(two, 0x3FFF), third = p.play(three, 0x3FFF);
  p.place(Placement::chain({third, second, first}));
  auto codeBefore = [&p](const NodePtr& play) {
    // The plays' own entries have opcode none and stay in the result, so they bound the code. From
    // the play's entry the walk goes back to the nearest such entry and puts each text in front,
    // which restores the program order.
    auto entry = std::find_if(p.result.begin(), p.result.end(), [&](const Assembler& e) { return e.node == play; });
    Texts code;
    while (entry != p.result.begin() && (--entry)->instruction.opcode != opcode::none)
      code.insert(code.begin(), entry->instruction.toString(p.commands.texts()));
    return code;
  };
  auto wave = [](const NodePtr& play, int length) {
    return "\twvfe R" + std::to_string(play->placed().cacheRegister) + ", " + std::to_string(length);
  };
  EXPECT_EQ(codeBefore(third), (Texts{"\tcwvf " + std::to_string(0x400001 | 0x3FFF << 6), wave(third, 256)}));
  EXPECT_EQ(codeBefore(second), (Texts{"\tcwvf " + std::to_string(0x400003 | 0x3FFF << 6), wave(second, 256)}));
  EXPECT_EQ(codeBefore(first), (Texts{"\tcwvf " + std::to_string(0x400001 | 0x3FFF << 6), wave(first, 128)}));
  EXPECT_NE(first->placed().cacheRegister, third->placed().cacheRegister);
}

TEST(PrefetchTest, LargeConfigurationWordGoesThroughARegister) {
  Placement p;
  auto w = p.wave("w", 1, 64);
  w->signal.markerBits = {1};
  Texts code = p.place(p.play(w));
  // marker bits 1 put bit 24 into the word
  const int32_t word = 0x1400001;
  // The word 0x1400001 does not go into cwvf directly, as 0x4FFFC0 does in other tests, but is put
  // together in R3: the low twelve bits give 1, the rest 0x1400 = 5120.
  EXPECT_EQ(Texts(code.begin(), code.begin() + 3),
            (Texts{"\taddi R3, R0, " + std::to_string(word & 0xFFF), "\taddiu R3, R3, " + std::to_string(word >> 12),
                   "\tcwvfr R3"}));
}

// Each half is 524288 bytes. R2 is the place in the cache and R3 the address in wave memory; R4
// and R5 are the same two moved on by 128 << 12 = 524288 for the second fetch, and R6 is R2 moved
// on likewise for the second play.
TEST(PrefetchTest, FullCacheLoadIsFetchedAndPlayedInHalves) {
  Placement p;
  auto w = p.wave("w", 1, 524288);  // 1048576 bytes: the whole cache
  Texts code = p.place(p.play(w));
  // 524288 is beyond one instruction's immediate: addi of 0 and addiu of 128
  EXPECT_EQ(code,
            (Texts{"\tcwvf 4194305", "\taddi R3, R0, 0", "\taddi R2, R0, 0", "\tprf R2, R3, 524288", "\taddi R4, R2, 0",
                   "\taddiu R4, R4, 128", "\taddi R5, R3, 0", "\taddiu R5, R5, 128", "\twprf", "\tprf R4, R5, 524288",
                   "\twprf", "\twvfe R2, 524288", "\taddi R6, R2, 0", "\taddiu R6, R6, 128", "\twvfe R6, 524288"}));
}

TEST(PrefetchTest, DividedPlayKeepsItsCacheAddressRegister) {
  Placement p;
  auto first = p.wave("first", 1, 196608, 0x1000);   // 393216 bytes: the next block starts at 0x60000
  auto split = p.wave("split", 1, 524288, 0x80000);  // 1048576 bytes in a block of 0x80000
  Texts code = p.place(Placement::chain({p.play(first), p.play(split)}));
  ASSERT_EQ(p.messages.size(), 1u);  // the waveforms do not fit at once
  const NodePtr splitPlay = p.entries.back().node;
  const auto& pointer = splitPlay->lockLoad()->placed().cachePointer;
  ASSERT_TRUE(pointer);
  EXPECT_EQ(pointer->position, 0x60000u);
  EXPECT_EQ(pointer->size, 0x80000u);
  // The mask is ~0xC0000, and an xnor with it flips the bits of 0xC0000: 0x60000 becomes 0xA0000,
  // which is 0x40000 further and thus the second half of the 0x80000 block. The next xnor leads
  // back to 0x60000.
  EXPECT_EQ(static_cast<int32_t>(pointer->toggleMask), -786433);
  // Find the play loop: the address register of the wave instruction must not
  // be written by anything but the toggle, and the toggle must read the mask
  // from a register of its own.
  size_t start = 0;
  for (; start < p.result.size(); ++start)
    if (p.result[start].instruction.opcode == opcode::label &&
        p.commands.texts().text(p.result[start].instruction.label).rfind("play", 0) == 0)
      break;
  ASSERT_LT(start + 4, p.result.size());
  const AsmInstruction& wave = p.result[start + 1].instruction;
  ASSERT_EQ(wave.opcode, op::wvfe);
  const int32_t address = wave.regA;
  bool toggled = false;
  for (size_t k = start + 2; k < p.result.size() && p.result[k].instruction.opcode != op::brz; ++k) {
    const AsmInstruction& i = p.result[k].instruction;
    if (i.opcode == op::xnorr && i.regC == address) {
      EXPECT_NE(i.regA, address);
      toggled = true;
    }
    // For these two regB is the register written, while for xnorr it is regC. Loading a constant
    // into the address register would overwrite the toggled address, and the rounds would no
    // longer alternate between the halves.
    if (i.opcode == op::addi || i.opcode == op::addiu) {
      EXPECT_NE(i.regB, address) << i.toString(p.commands.texts());
    }
  }
  EXPECT_TRUE(toggled);
  EXPECT_NE(std::find(code.begin(), code.end(), "\tjmp play0"), code.end());  // the pieces loop back
}

// The play reads the waveform at its own address here: R2 holds 0x2000 = 8192 and goes straight
// into wvfe, and the prf names R0 where the cached programs have their cache register.
TEST(PrefetchTest, DirectModePlaysFromWaveMemory) {
  Placement p(DeviceType::FENWYSG, true);
  auto w = p.wave("w", 1, 64, 0x2000);
  w->cached = true;
  Texts code = p.place(p.play(w));
  // no cache register, no wprf; the cached waveform is fetched once
  EXPECT_EQ(code, (Texts{"\tcwvf 4194305", "\taddi R2, R0, 8192", "\tprf R0, R2, 128", "\twvfe R2, 128"}));
}

// The default word is written even without a play. The channel mask is 0 here, whereas plays that
// name no outputs give one with all bits set.
TEST(PrefetchTest, EmptyProgram) {
  Placement p;
  Texts code = p.place(nullptr);
  EXPECT_EQ(code, (Texts{"\tcwvf 5242816"}));
  EXPECT_EQ(p.prefetch->getChannelMask(), 0u);
  EXPECT_FALSE(p.prefetch->anyChannelFlagSet());
}

TEST(PrefetchTest, WaveformsBeyondWaveMemoryFailOnFenwysg) {
  Placement p(DeviceType::FENWYSG, true);
  auto w = p.wave("w", 2, 200000);
  // The waveform takes 200000 * 2 samples, 800000 bytes. Analysis must still pass, so it runs
  // outside the try; placing the loads is what finds the lack of room.
  p.analyze(p.play(w));
  try {
    p.prefetch->placeLoads();
    FAIL();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "waveforms are not fitting into wave memory");
  }
}

TEST(PrefetchTest, UnknownEntryIdIsRefused) {
  Placement p;
  auto w = p.wave("w", 1, 64);
  NodePtr play = p.play(w);
  // Cuts the tie between the node and its entry. The steps are called one by one instead of
  // through place, so that the exception is known to come from generateAsm.
  play->asmID = 99999;
  p.analyze(play);
  p.prefetch->placeLoads();
  try {
    p.prefetch->generateAsm(p.entries);
    FAIL();
  } catch (const QVAWGCompilerException& e) {
    EXPECT_STREQ(e.what(), "invalid identifier while placing the fetch and play commands");
  }
}

TEST(PrefetchTest, TreeDump) {
  Placement p;
  auto w = p.wave("w", 1, 64);
  NodePtr play = p.play(w);
  p.place(play);
  std::ostringstream out;
  p.prefetch->printTree(out, nullptr, 0);
  const int32_t rootId = p.entries.front().id, playId = play->asmID;
  std::ostringstream expected;
  // The stream stays in hex for the ids as well, and a rate of -1 prints as ffffffff. The load
  // added for the play shows the root's id, while the play keeps its own.
  expected << std::hex << "[       0]load asmID " << rootId << "\n"
           << "[       0]load w (1) @ 0 with R2 asmID " << rootId << " pointing to asmID " << playId << " (0,0)\n"
           << "[       0]play w (1) @ 0 (load-asmID " << rootId << ") with R2 asmID " << playId
           << " rate ffffffff globalRate ffffffff precompFlags 0\n";
  EXPECT_EQ(out.str(), expected.str());
}

}  // namespace
}  // namespace vexal::awg
