// Oscillators and sine phases: the frequency and phase words (against numpy's),
// the oscillator command block, sweeps, sine phases and the phase resets of
// every device type with DORVIK's oscillator masks.
#include "awg/builtins/BuiltinCall.h"
#include "awg/builtins/CustomFunctions.h"
#include "awg/support/TsvTable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexal::awg {
namespace {

using testing::BuiltinCall;
using testing::Lines;
using testing::messagesOf;
using testing::Stores;

/// A number as the sequencer language writes it, with every digit the double holds.
std::string literal(const std::string& text) {
  // 17 significant digits are enough for a double to be read back as the same value. The stream's
  // default of 6 would turn 1234567.89 into 1.23457e+06, and the compiled word would no longer
  // match the one computed from the table's text.
  std::ostringstream out;
  out.precision(17);
  out << std::stod(text);
  return out.str();
}

TEST(OscillatorWords, PhaseAndFrequencyWordsAreNumpys) {
  // A phase row holds the degrees and the expected word. A frequency row has the sample rate in
  // between, so its word is in column 3 instead of 2.
  const testing::TsvRows rows = testing::readTsv(VEXAL_AWG_BUILTIN_DATA_DIR "/oscillator_words.tsv");
  // Without a lower bound, an empty table would pass with nothing checked.
  ASSERT_GE(rows.size(), 20u);
  for (const auto& row : rows) {
    if (row[0] == "phase") {
      const uint32_t expected = static_cast<uint32_t>(std::stoul(row[2], nullptr, 16));
      // A full turn is 2^23, so 90 degrees give 0x200000. The cast lets negative phases compare as
      // two's complement: -90 gives 0xFFE00000.
      EXPECT_EQ(static_cast<uint32_t>(CustomFunctions::phaseWord(std::stod(row[1]))), expected) << row[1];
      // The same word reaches the sine's phase register and the phase node.
      BuiltinCall sine(DeviceType::FENWYSG);
      sine.run("setSinePhase(" + literal(row[1]) + ");");
      EXPECT_EQ(sine.stores(), (Stores{{112, expected}})) << row[1];
      BuiltinCall node(DeviceType::DORVIK);
      node.run("setDouble(\"sines/1/phaseshift\", " + literal(row[1]) + ");");
      EXPECT_EQ(node.stores(), (Stores{{23, expected}, {22, 0xAC}})) << row[1];
    } else {
      const uint64_t expected = std::stoull(row[3], nullptr, 16);
      const double rate = std::stod(row[2]);
      // The word is the frequency divided by the rate, scaled by 2^48. For 1e6 at 1.8e9 that is
      // 2^48 / 1800, or 0x2468ACF135, which is why it needs two registers.
      EXPECT_EQ(static_cast<uint64_t>(CustomFunctions::frequencyWord(std::stod(row[1]), rate)), expected) << row[1];
      const auto low = static_cast<uint32_t>(expected), high = static_cast<uint32_t>(expected >> 32);
      // Only frequencies up to half the rate in magnitude go through setOscFreq; the frequencyWord
      // check above covers the others. Comparing the rates with == is exact, since these whole
      // numbers have exact double values.
      if (rate == 2.0e9 && std::abs(std::stod(row[1])) <= 1e9) {
        BuiltinCall osc(DeviceType::FENWYSG);
        osc.run("setOscFreq(3, " + literal(row[1]) + ");");
        EXPECT_EQ(osc.stores(), (Stores{{141, 0}, {142, low}, {143, high}, {140, 3}, {105, 7}})) << row[1];
      }
      if (rate == 1.8e9) {
        BuiltinCall node(DeviceType::BRALOLI);
        node.run("setDouble(\"oscs/2/freq\", " + literal(row[1]) + ");");
        // The direct node write stores low word, high word and then the code, which is 8 times the
        // oscillator index here: 2 * 8 = 0x10.
        EXPECT_EQ(node.stores(), (Stores{{23, low}, {25, high}, {24, 0x10}})) << row[1];
      }
    }
  }
}

TEST(Oscillators, SetOscFreqProgramsTheCommandBlockAndRecordsTheNode) {
  BuiltinCall c(DeviceType::FENWYSG, [](AWGCompilerConfig& config) { config.groupIndex = 5; });
  c.run("setOscFreq(0, 1e6);");
  // At the 2e9 rate, 1e6 gives 0x20C49BA5E3. The low word is built in two steps, 1507 + 805306 *
  // 4096 = 0xC49BA5E3, and the high word is 32. The store to 105 comes last, after the whole block
  // is filled.
  EXPECT_EQ(c.entries(),
            (Lines{"addi R4, R0, 0", "st R4, 141", "addi R5, R0, 1507", "addiu R5, R5, 805306", "st R5, 142",
                   "addi R5, R0, 32", "st R5, 143", "addi R6, R0, 0", "st R6, 140", "addi R7, R0, 7", "st R7, 105"}));
  // sgchannels/5/oscs/0/freq
  EXPECT_EQ(c.nodes(), (std::vector<int>{0x91400 + 0x80 * 5, 2}));
  BuiltinCall qa(DeviceType::FENWYQA, [](AWGCompilerConfig& config) { config.groupIndex = 2; });
  qa.run("setOscFreq(0, 1e6);");
  // groupIndex selects the channel: 0x83600 + 0x20 * 2 is the register of
  // qachannels/2/oscs/0/freq, and the 2 after it is its word count.
  EXPECT_EQ(qa.nodes(), (std::vector<int>{0x83600 + 0x20 * 2, 2}));
  // A channel the device has no node for records nothing, and the call still succeeds.
  BuiltinCall beyond(DeviceType::FENWYSG, [](AWGCompilerConfig& config) { config.groupIndex = 8; });
  beyond.run("setOscFreq(1, 2e6);");
  EXPECT_TRUE(beyond.messages().empty());
  EXPECT_TRUE(beyond.nodes().empty());
  // The sample rate is the program's DEVICE_SAMPLE_RATE when the compilation defines it.
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  // Only the config's rate changes, and it has to be set before the compiler is built from it.
  config.sampleRate = 1.8e9;
  DeviceConstants constants = getDeviceConstants(DeviceType::FENWYSG);
  Compiler compiler(config, constants, nullptr);
  compiler.compile("setOscFreq(0, 1e6);");
  testing::SequencerMachine machine;
  machine.run(compiler.program());
  // These are the halves of 0x2468ACF135, the word for 1.8e9. With the 2e9 rate the low half would
  // be 0xC49BA5E3 and the high half 0x20.
  EXPECT_EQ(machine.lastStore(142), 0x68ACF135u);
  EXPECT_EQ(machine.lastStore(143), 0x24u);
  EXPECT_TRUE(compiler.hasRequiredSampleRate());
}

TEST(Oscillators, SweepsAndTheirChecks) {
  BuiltinCall sweep(DeviceType::FENWYSG);
  // 1e9 is exactly half the rate and still accepted; it gives 2^47, a high word of 0x8000. The
  // negative step of -1e3 is sign-extended over both of its words.
  sweep.run("configFreqSweep(7, 1e9, -1e3);");
  EXPECT_EQ(sweep.stores(),
            (Stores{{142, 0}, {143, 0x8000}, {144, 0xF79C8430}, {145, 0xFFFFFFFF}, {140, 7}, {105, 7}}));
  // Only the start frequency's node is recorded, as one entry of two words: 0x91400 + 7 * 0x10 for
  // oscillator 7.
  EXPECT_EQ(sweep.nodes(), (std::vector<int>{0x91470, 2}));
  BuiltinCall qaSweep(DeviceType::FENWYQA);
  qaSweep.run("configFreqSweep(0, 1e6, 1e3);");
  EXPECT_TRUE(qaSweep.nodes().empty()) << "no node on FENWYQA";

  BuiltinCall step(DeviceType::FENWYSG);
  step.run("setSweepStep(2, n);");
  // The variable n already sits in R3 and is stored from there, while the oscillator index and the
  // closing 7 are loaded into fresh registers.
  EXPECT_EQ(step.entries(), (Lines{"st R3, 141", "addi R4, R0, 2", "st R4, 140", "addi R5, R0, 7", "st R5, 105"}));
  EXPECT_EQ(step.e.value(), "var R4");
  BuiltinCall constantStep(DeviceType::FENWYQA);
  constantStep.run("setSweepStep(0, 12);");
  EXPECT_EQ(constantStep.stores(), (Stores{{141, 12}, {140, 0}, {105, 7}}));

  // The index limits differ by device: FENWYQA accepts oscillator 0 only, while FENWYSG accepts 7
  // and refuses 8. A wrong value is reported by argument number, a wrong argument type by the
  // expected signature.
  testing::expectRefusals({
      {DeviceType::FENWYQA, "setOscFreq(1, 1e6);", "invalid value for argument 0 of function setOscFreq"},
      {DeviceType::FENWYSG, "setOscFreq(8, 1e6);", "invalid value for argument 0 of function setOscFreq"},
      {DeviceType::FENWYSG, "setOscFreq(-1, 1e6);", "invalid value for argument 0 of function setOscFreq"},
      {DeviceType::FENWYSG, "setOscFreq(x, 1e6);", "function 'setOscFreq' expects (const, const) as arguments"},
      {DeviceType::FENWYSG, "setOscFreq(0);", "function 'setOscFreq' expects 2 arguments, 1 arguments given"},
      {DeviceType::FENWYSG, "configFreqSweep(0, 2e9, 1e3);",
       "invalid value for argument 1 of function configFreqSweep"},
      {DeviceType::FENWYSG, "configFreqSweep(0, 1e6, -2e9);",
       "invalid value for argument 2 of function configFreqSweep"},
      {DeviceType::FENWYSG, "configFreqSweep(0, x, 1);",
       "function 'configFreqSweep' expects (const, const, const) as "
       "arguments"},
      {DeviceType::FENWYSG, "setSweepStep(0, -1);", "invalid value for argument 1 of function setSweepStep"},
      {DeviceType::FENWYSG, "setSweepStep(x, 1);", "function 'setSweepStep' expects (const, var) as arguments"},
      // A text or a wave is no sweep step; it is refused instead of writing none.
      {DeviceType::FENWYSG, "setSweepStep(0, s);", "function 'setSweepStep' expects (const, var) as arguments"},
      {DeviceType::FENWYSG, "wave w = ones(32);\nsetSweepStep(0, w);",
       "function 'setSweepStep' expects (const, var) as arguments"},
  });
}

TEST(Oscillators, SinePhasesOfDorvikCoresAndFenwyChannels) {
  BuiltinCall dorvik(DeviceType::DORVIK, [](AWGCompilerConfig& c) {
    c.coreCount = 2;
    c.coreIndex = 1;
  });
  // Each core drives two sines, so sine 1 of core 1 is sines/3, from 1 * 2 + 1. The register
  // written depends on the index within the core, the recorded node on the index within the
  // device.
  dorvik.run("setSinePhase(1, 90);");
  EXPECT_EQ(dorvik.stores(), (Stores{{113, 0x200000}}));
  // sines/3/phaseshift
  EXPECT_EQ(dorvik.nodes(), (std::vector<int>{0x15D4, 1}));
  dorvik.run("incrementSinePhase(0, -90);");
  // The stores and nodes of both runs accumulate in the same object, hence back() here and the two
  // recorded nodes below.
  EXPECT_EQ(dorvik.stores().back(), (testing::SequencerMachine::Store{114, 0xFFE00000}));
  // sines/2/phaseshift
  EXPECT_EQ(dorvik.nodes(), (std::vector<int>{0x15D4, 1, 0x1594, 1}));

  BuiltinCall sg(DeviceType::FENWYSG, [](AWGCompilerConfig& c) { c.groupIndex = 5; });
  sg.run("setSinePhase(45);\nincrementSinePhase(1);");
  // One degree is 2^23 / 360 = 23301.69, rounded to 23302 or 0x5B06. FENWYSG takes no sine index,
  // so the phase is the only argument.
  EXPECT_EQ(sg.stores(), (Stores{{112, 0x100000}, {114, 0x5B06}}));
  // Setting and incrementing touch the same phase node, which is therefore recorded once.
  EXPECT_EQ(sg.nodes(), (std::vector<int>{0x9015C, 1}));

  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "setSinePhase(2, 90);"),
            Lines{"error 1: setSinePhase expects a sine generator index of 0 or 1"});
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "setSinePhase(90);"),
            Lines{"error 1: setSinePhase expects two const arguments"});
  EXPECT_EQ(messagesOf(DeviceType::FENWYSG, "incrementSinePhase(x);"),
            Lines{"error 1: function 'incrementSinePhase' expects (const) as argument"});
}

TEST(Oscillators, DorvikOscillatorMasksRowByRow) {
  struct Row {
    bool multiFrequency;
    uint64_t cores;
    uint64_t group;
    // Zero where the group lies beyond the 16 oscillator bits, or where the core count is 3; then
    // even a mask of 0 is refused.
    uint32_t allowed;  // the bits a valid mask may hold
    // Each core owns 4 bits with MF and 1 without, and the block of all cores is shifted by its
    // own width per group: 2 cores in group 1 with MF give 0xFF << 8 = 0xFF00. With 4 cores the
    // group is ignored. The default is not limited to the allowed bits, so 1 core in group 4 still
    // gives 0xF0000.
    uint32_t defaultMask;
  };
  const Row rows[] = {
      {true, 1, 0, 0x000F, 0x000F}, {true, 1, 2, 0x0F00, 0x0F00}, {true, 1, 3, 0xF000, 0xF000},
      {true, 2, 0, 0x00FF, 0x00FF}, {true, 2, 1, 0xFF00, 0xFF00}, {true, 4, 0, 0xFFFF, 0xFFFF},
      {true, 4, 7, 0xFFFF, 0xFFFF}, {false, 1, 2, 0x4, 0x4},      {false, 1, 0, 0x1, 0x1},
      {false, 2, 1, 0xC, 0xC},      {false, 4, 3, 0xF, 0xF},      {true, 1, 4, 0, 0xF0000},
      {false, 2, 2, 0, 0x30},       {true, 3, 0, 0, 0},
  };
  for (const Row& row : rows) {
    auto configure = [&](AWGCompilerConfig& c) {
      c.coreCount = row.cores;
      c.groupIndex = row.group;
      c.coreIndex = 0;
      if (row.multiFrequency) c.deviceOptions = {"MF"};
    };
    const std::string label = std::string(row.multiFrequency ? "MF" : "no MF") + " c=" + std::to_string(row.cores) +
                              " g=" + std::to_string(row.group);
    // The default mask is written to the phase-reset node: 23 the value, 22 its code.
    BuiltinCall byDefault(DeviceType::DORVIK, configure);
    byDefault.run("resetOscPhase();");
    // An explicit mask is checked, but the default one is written as computed, even when the row
    // allows no bit. The store of 5 to 105 follows the node write.
    EXPECT_EQ(byDefault.stores(), (Stores{{23, row.defaultMask}, {22, 0x88}, {105, 5}})) << label;
    EXPECT_EQ(byDefault.e.compiler->getRequiredOptions().size(), row.multiFrequency ? 1u : 0u) << label;
    EXPECT_EQ(byDefault.nodes(), (std::vector<int>{0xDCAC, 1})) << label;
    // Every single bit is valid exactly when the row allows it; 0 whenever it allows any.
    for (uint32_t bit = 0; bit < 17; ++bit) {
      const uint32_t mask = 1u << bit;
      const Lines messages = messagesOf(DeviceType::DORVIK, "resetOscPhase(" + std::to_string(mask) + ");", configure);
      const bool valid = (mask & row.allowed) == mask;
      EXPECT_EQ(messages.empty(), valid) << label << " bit " << bit;
      if (!valid) {
        EXPECT_EQ(messages, Lines{"error 1: invalid resetOscPhase argument"}) << label << " bit " << bit;
      }
    }
    // Zero has no bits outside the allowed ones and would pass the subset test in every row, so
    // its refusal when nothing is allowed needs a check of its own.
    EXPECT_EQ(messagesOf(DeviceType::DORVIK, "resetOscPhase(0);", configure).empty(), row.allowed != 0) << label;
  }
}

TEST(Oscillators, PhaseResetsOfTheOtherDeviceTypes) {
  BuiltinCall qa(DeviceType::BRALOQA);
  qa.run("resetOscPhase();");
  // R0 reads as zero, so this is a pulse: 1 is written to 95 and then taken back to 0. FENWYQA
  // below writes its 1 to 122 without a second store.
  EXPECT_EQ(qa.entries(), (Lines{"addi R4, R0, 1", "st R4, 95", "st R0, 95"}));
  BuiltinCall fenwyQa(DeviceType::FENWYQA);
  fenwyQa.run("resetOscPhase();");
  EXPECT_EQ(fenwyQa.entries(), (Lines{"addi R4, R0, 1", "st R4, 122"}));
  BuiltinCall sg(DeviceType::FENWYSG);
  sg.run("resetOscPhase();");
  // The default 255 sets one bit for each of the 8 oscillators, and 256 below is the first mask
  // out of range.
  EXPECT_EQ(sg.entries(), (Lines{"addi R4, R0, 255", "st R4, 120", "addi R5, R0, 3", "st R5, 105"}));
  sg.run("resetOscPhase(6);");
  // The first call left two stores, to 120 and 105, so index 2 is the first store of the second
  // call.
  EXPECT_EQ(sg.stores()[2], (testing::SequencerMachine::Store{120, 6}));
  EXPECT_EQ(messagesOf(DeviceType::FENWYSG, "resetOscPhase(256);"), Lines{"error 1: invalid resetOscPhase argument"});
  EXPECT_EQ(messagesOf(DeviceType::FENWYSG, "resetOscPhase(1, 2);"),
            Lines{"error 1: resetOscPhase expects a single const argument"});
  EXPECT_EQ(messagesOf(DeviceType::BRALOQA, "resetOscPhase(1);"),
            Lines{"error 1: function 'resetOscPhase' expects no arguments"});
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "resetOscPhase(x);"),
            Lines{"error 1: function 'resetOscPhase' expects (const) as argument"});
}

}  // namespace
}  // namespace vexal::awg
