// The built-in function table: every name on every device type gives the device
// message exactly where the table refuses it; deprecated names warn and run as
// their partners; FIFO play mode refuses its names first; mathematical and
// waveform functions are reached through the same call.
#include "awg/builtins/CustomFunctions.h"
#include "awg/support/Evaluation.h"
#include "awg/support/TsvTable.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::Evaluation;
using Lines = std::vector<std::string>;

/// The messages of one call evaluated on a device type; an exception that is no
/// compiler message shows as "exception: text".
Lines callMessages(DeviceType type, const std::string& call, bool fifo = false) {
  Evaluation e(type);
  e.config.fifoPlayMode = fifo;
  try {
    e.run(call);
  } catch (const std::exception& x) {
    return {std::string("exception: ") + x.what()};
  }
  return e.messages();
}

bool contains(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(BuiltinTable, EveryNameOnEveryDeviceGivesMessage69ExactlyWhereTheTableRefusesIt) {
  const testing::TsvRows rows = testing::readTsv(VEXAL_AWG_DATA_DIR "/builtins/builtins.tsv");
  ASSERT_EQ(rows.size(), 74u);
  size_t refusals = 0;
  for (const auto& row : rows) {
    const std::string& name = row[0];
    const std::string& member = row[1];
    for (DeviceType type : awgDeviceTypes()) {
      const auto bit = static_cast<uint32_t>(type);
      const bool refused = row[2] != "any" && (std::stoul(row[2]) & bit) == 0;
      const Lines messages = callMessages(type, name + "();");
      const std::string device =
          "error 1: function '" + member + "' not supported on " + awgDeviceTypeName(type) + " devices";
      EXPECT_EQ(contains(messages, device), refused) << name << " on " << awgDeviceTypeName(type);
      for (const auto& m : messages) EXPECT_EQ(m.find("exception: "), std::string::npos) << name << ": " << m;
      refusals += refused;
    }
  }
  // The table's masks refuse 158 of the 370 pairs.
  EXPECT_EQ(refusals, 158u);
}

TEST(BuiltinTable, TheDeviceCheckComesBeforeAnyArgumentIsLookedAt) {
  // Arguments that the built-ins would refuse do not change the device message.
  EXPECT_EQ(callMessages(DeviceType::DORVIK, "getAnaTrigger(\"x\", 1, 2);"),
            Lines{"error 1: function 'getAnaTrigger' not supported on DORVIK devices"});
  EXPECT_EQ(callMessages(DeviceType::FENWYQA, "setInt(\"sigouts/0/on\", 1);"),
            Lines{"error 1: function 'setInt' not supported on FENWYQA devices"});
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "prefetch(1, 2, 3);"),
            Lines{"error 1: function 'prefetch' not supported on BRALOLI devices"});
  // The DIO built-ins claim their trigger first: a Trelk program hears of the mix.
  EXPECT_EQ(callMessages(DeviceType::FENWYQA, "getTrelkData(TRELK_DATA_RAW);\nplayWaveDIO();"),
            Lines{"error 2: DIO and Trelk external triggering can't be mixed in the same program"});
  // A refused Trelk built-in claims nothing.
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "getTrelkData(0);\nplayDIOWave(1, 2);").front(),
            "error 1: function 'getTrelkData' not supported on BRALOLI devices");
}

TEST(BuiltinTable, DeprecatedNamesWarnAndRunAsTheirPartners) {
  struct Case {
    DeviceType type;
    const char* call;
    const char* partnerCall;
    const char* warning;
  };
  const Case cases[] = {
      {DeviceType::BRALOLI, "setUser(0, 1);", "setUserReg(0, 1);",
       "function 'setUser' is deprecated, please use 'setUserReg'"},
      {DeviceType::DORVIK, "getUser(4);", "getUserReg(4);",
       "function 'getUser' is deprecated, please use 'getUserReg'"},
      {DeviceType::BRALOLI, "getTrigger(3);", "getTrigger(3);",
       "function 'getTrigger' is deprecated, please use 'getDigTrigger' or 'getAnaTrigger'"},
      {DeviceType::BRALOLI, "waitOscPhaseOfDemod(3);", "waitDemodOscPhase(3);",
       "function 'waitOscPhaseOfDemod' is deprecated, please use 'waitDemodOscPhase'"},
      {DeviceType::BRALOQA, "startQAResult(1, 2);", "startQAResult(1, 2);",
       "function 'startQAResult' is deprecated, please use 'startQA'"},
      {DeviceType::BRALOQA, "startQAMonitor(1);", "startQAMonitor(1);",
       "function 'startQAMonitor' is deprecated, please use 'startQA'"},
      {DeviceType::BRALOLI, "setReadoutRegisterAddress(5);", "setID(5);",
       "function 'setReadoutRegisterAddress' is deprecated, please use 'startQA'"},
  };
  for (const Case& c : cases) {
    Evaluation deprecated(c.type), partner(c.type);
    deprecated.run(c.call);
    partner.run(c.partnerCall);
    EXPECT_EQ(deprecated.messages(), Lines{std::string("warning 1: ") + c.warning}) << c.call;
    EXPECT_EQ(deprecated.entries(), partner.entries()) << c.call;
    EXPECT_FALSE(deprecated.entries().empty()) << c.call;
  }
  // An alias without deprecation runs silently; the device message names the partner.
  Evaluation seqIndex(DeviceType::BRALOLI);
  seqIndex.run("setSeqIndex(5);");
  EXPECT_TRUE(seqIndex.messages().empty());
  EXPECT_EQ(seqIndex.entries(), (Lines{"addi R4, R0, 5", "st R4, 33"}));
  EXPECT_EQ(callMessages(DeviceType::FENWYQA, "setSeqIndex(5);"),
            Lines{"error 1: function 'setID' not supported on FENWYQA devices"});
  EXPECT_EQ(callMessages(DeviceType::FENWYQA, "setReadoutRegisterAddress(5);"),
            (Lines{"warning 1: function 'setReadoutRegisterAddress' is deprecated, please use 'startQA'",
                   "error 1: function 'setID' not supported on FENWYQA devices"}));
}

TEST(BuiltinTable, FifoPlayModeRefusesItsNamesBeforeTheDeviceCheck) {
  for (const char* name : {"prefetchIndexed", "playWaveNow", "playWaveIndexed", "playWaveIndexedNow", "playDIOWave"})
    for (DeviceType type : awgDeviceTypes())
      EXPECT_EQ(callMessages(type, std::string(name) + "();", true),
                Lines{std::string("error 1: function '") + name +
                      "' is deprecated as not compatible with AWG FIFO architecture"})
          << name;
  EXPECT_EQ(callMessages(DeviceType::DORVIK, "playWaveNow();"),
            Lines{"error 1: function 'playWaveNow' not supported on DORVIK devices"});
  // Other names are untouched by the mode.
  EXPECT_EQ(callMessages(DeviceType::DORVIK, "waitWave();", true), Lines{});
}

TEST(BuiltinTable, MathematicalAndWaveformFunctionsShareTheCall) {
  Evaluation e;
  e.run("sqrt(4);");
  EXPECT_EQ(e.value(), "const Double:2");
  EXPECT_TRUE(e.entries().empty());
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "sqrt(x);"),
            Lines{"error 1: function 'sqrt' expects only const arguments"});
  // A count the mathematical function does not take goes on as a waveform function.
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "sqrt(4, 2);"), Lines{"error 1: calling unknown function 'sqrt'"});
  // generate names the waveform function; both calls make the same waveform.
  Evaluation generated, direct;
  generated.run("generate(\"gauss\", 32, 1.0, 16, 4);");
  direct.run("gauss(32, 1.0, 16, 4);");
  EXPECT_EQ(generated.value(), direct.value());
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "generate();"),
            Lines{"error 1: generate(string, const...) expects a string as first argument"});
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "generate(5);"),
            Lines{"error 1: generate(string, const...) expects a string as first argument"});
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "generate(\"gauss\");"),
            Lines{"error 1: called function 'gauss' without arguments; string or const arguments expected"});
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "gauss(32, x, 16, 4);"),
            Lines{"error 1: gauss can't be called with var arguments"});
}

TEST(BuiltinTable, LanguageNamesCannotBeUserFunctions) {
  for (const char* name : {"playWave", "getUser", "sqrt", "gauss"})
    EXPECT_EQ(callMessages(DeviceType::BRALOLI, std::string("void ") + name + "() { y = 1; }"),
              Lines{std::string("error 1: function '") + name + "' is a predefined function and cannot be overwritten"})
        << name;
  // Any other name is free.
  EXPECT_EQ(callMessages(DeviceType::BRALOLI, "void playWaves() { y = 1; }"), Lines{});
}

}  // namespace
}  // namespace vexal::awg
