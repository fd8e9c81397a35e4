// The node-path register maps: every path of every device type resolves to the
// register its table gives, paths of other device types do not, and look-ups
// compare paths exactly.
#include "awg/backend/AsmCommands.h"
#include "awg/builtins/CustomFunctions.h"
#include "awg/builtins/NodeRegister.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/TsvTable.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vexal::awg {
namespace {

/// The built-in functions of one compilation for a device type.
struct Builtins {
  // The functions see changes made here after construction: AnUnknownDeviceTypeHasNoMap overwrites
  // deviceType and expects the next look-up to notice.
  AWGCompilerConfig config;
  DeviceConstants constants;
  CompileBudget budget;
  std::shared_ptr<Wavetable> wavetable;
  std::unique_ptr<WaveformGenerator> generator;
  std::unique_ptr<AsmCommands> asmCommands;
  // Declared last and therefore destroyed first, while the generator and the asmCommands it was
  // given are still alive. Keep it last when adding members.
  std::unique_ptr<CustomFunctions> functions;

  // The order of the steps matters: the wavetable needs the constants and the budget, the
  // generator needs the wavetable, and the functions need them all. The empty callbacks drop
  // whatever is reported through them.
  explicit Builtins(DeviceType type) : config(AWGCompilerConfig::forDevice(type)) {
    constants = getDeviceConstants(type);
    wavetable = std::make_shared<Wavetable>(constants, 0, budget);
    generator = std::make_unique<WaveformGenerator>(wavetable, [](const std::string&) {});
    asmCommands = std::make_unique<AsmCommands>(makeAsmCommandsImpl(type), [](const std::string&) {});
    functions = std::make_unique<CustomFunctions>(config, constants, wavetable, *generator, *asmCommands,
                                                  [](const std::string&) {});
  }

  // Turns a look-up into one string, so that a single comparison checks both the message and the
  // argument index, as in "node 'ab' doesn't exist @0". Exceptions of unrelated types pass through
  // and fail the test.
  std::string lookupFailure(const std::string& path) {
    try {
      functions->lookupNode(path);
    } catch (const CustomFunctionsValueException& e) {
      return e.what() + std::string(" @") + std::to_string(e.argumentIndex());
    }
    return "found";
  }
};

// The keys must match the first column of the table. A row under another name is never looked up
// as a hit, yet its path still joins allPaths.
const std::map<std::string, DeviceType> deviceByName = {{"BRALOLI", DeviceType::BRALOLI},
                                                        {"DORVIK", DeviceType::DORVIK},
                                                        {"BRALOQA", DeviceType::BRALOQA},
                                                        {"FENWYQA", DeviceType::FENWYQA},
                                                        {"FENWYSG", DeviceType::FENWYSG}};

NodeValueKind kindOf(const std::string& name) {
  static const std::map<std::string, NodeValueKind> kinds = {
      {"int32", NodeValueKind::int32},    {"int64", NodeValueKind::int64},         {"float", NodeValueKind::float32},
      {"double", NodeValueKind::float64}, {"frequency", NodeValueKind::frequency}, {"phase", NodeValueKind::phase}};
  // at() throws on a word the map lacks, so a misspelt kind in the table fails the test instead of
  // passing as some default kind.
  return kinds.at(name);
}

TEST(NodeMaps, EveryPathOfEveryDeviceTypeResolvesToItsRegister) {
  // The columns are device name, path, hexadecimal address, value kind, write mode and hexadecimal
  // code.
  const testing::TsvRows rows = testing::readTsv(VEXAL_AWG_DATA_DIR "/builtins/node_maps.tsv");
  std::map<std::string, std::set<std::string>> pathsOf;
  std::set<std::string> allPaths;
  for (const auto& row : rows) {
    // An ASSERT leaves the test at once, which keeps the row[2] to row[5] accesses below within
    // bounds.
    ASSERT_EQ(row.size(), 6u);
    pathsOf[row[0]].insert(row[1]);
    allPaths.insert(row[1]);
  }
  // The counts catch a table that has lost rows, which the loops below would accept with fewer
  // checks. Being sets, they count a repeated path once, and a device without rows shows up as
  // size 0.
  EXPECT_EQ(pathsOf["BRALOLI"].size(), 566u);
  EXPECT_EQ(pathsOf["DORVIK"].size(), 334u);
  EXPECT_EQ(pathsOf["BRALOQA"].size(), 209u);
  EXPECT_EQ(pathsOf["FENWYQA"].size(), 4u);
  EXPECT_EQ(pathsOf["FENWYSG"].size(), 72u);

  for (const auto& [name, type] : deviceByName) {
    Builtins b(type);
    for (const auto& row : rows) {
      if (row[0] != name) continue;
      // A missing path throws here, which ends the whole test and not just this row.
      NodeRegister node = b.functions->lookupNode(row[1]);
      EXPECT_EQ(node.address, static_cast<int32_t>(std::stoul(row[2], nullptr, 16))) << name << " " << row[1];
      EXPECT_EQ(node.kind, kindOf(row[3])) << name << " " << row[1];
      // A word other than "direct" is expected to be indirect; no third mode is told apart.
      EXPECT_EQ(node.mode, row[4] == "direct" ? NodeWriteMode::direct : NodeWriteMode::indirect)
          << name << " " << row[1];
      EXPECT_EQ(node.code, std::stoul(row[5], nullptr, 16)) << name << " " << row[1];
    }
    // The paths of the other device types are no paths of this one.
    for (const std::string& path : allPaths) {
      // A path may belong to several device types, such as oscs/0/freq on BRALOLI and BRALOQA, so
      // the test is whether this device lacks it, not whether another has it.
      if (!pathsOf[name].count(path)) {
        EXPECT_EQ(b.lookupFailure(path), "node '" + path + "' doesn't exist @0") << name;
      }
    }
  }
}

TEST(NodeMaps, RegistersOfTheEdgeCases) {
  struct Case {
    DeviceType type;
    const char* path;
    int32_t address;
    NodeValueKind kind;
    NodeWriteMode mode;
    // Expected to be 0 in the indirect cases, but 0 does not mark a write as indirect: oscs/0/freq
    // on BRALOQA is direct with code 0.
    uint32_t code;
  };
  const auto direct = NodeWriteMode::direct, indirect = NodeWriteMode::indirect;
  // Addresses step with the indices in the path. On FENWYSG, channel 7 and oscillator 7 give
  // 0x91400 + 7 * 0x80 + 7 * 0x10 = 0x917F0.
  const Case cases[] = {
      {DeviceType::BRALOLI, "demods/3/rate", 0x168C, NodeValueKind::float32, indirect, 0},
      {DeviceType::BRALOLI, "demods/3/oscselect", 0x1690, NodeValueKind::int32, direct, 0x3000004C},
      {DeviceType::BRALOLI, "demods/0/phaseshift", 0x1518, NodeValueKind::int32, direct, 0x3000008C},
      {DeviceType::BRALOLI, "oscs/5/freq", 0x1428, NodeValueKind::frequency, direct, 0x28},
      {DeviceType::BRALOLI, "scopes/0/stream/rate", 0xEC08, NodeValueKind::int32, indirect, 0},
      {DeviceType::BRALOLI, "__setDIO/dios/0/output", 0x1C0C, NodeValueKind::int32, indirect, 0},
      // The later of the offset's two entries stays.
      {DeviceType::BRALOLI, "auxouts/2/offset", 0xD7A8, NodeValueKind::int32, indirect, 0},
      {DeviceType::DORVIK, "sines/3/phaseshift", 0x15D4, NodeValueKind::phase, direct, 0xAC},
      {DeviceType::DORVIK, "sines/2/oscselect", 0x1590, NodeValueKind::int32, direct, 0x9C},
      {DeviceType::DORVIK, "awgs/2/userregs/15", 0x549C, NodeValueKind::int32, indirect, 0},
      {DeviceType::DORVIK, "awgs/3/outputs/1/modulation/carriers/2/harmonic", 0x433C8, NodeValueKind::int32, indirect,
       0},
      {DeviceType::DORVIK, "modulation/1/gain_1(1)", 0x6CDC, NodeValueKind::float32, indirect, 0},
      {DeviceType::DORVIK, "oscs/15/freq", 0x14F8, NodeValueKind::frequency, direct, 0x78},
      {DeviceType::DORVIK, "oscs/phasereset", 0xDCAC, NodeValueKind::int32, direct, 0x88},
      {DeviceType::BRALOQA, "oscs/0/freq", 0x1400, NodeValueKind::frequency, direct, 0},
      {DeviceType::BRALOQA, "qas/0/integration/length", 0x673C, NodeValueKind::int32, direct, 0x34},
      {DeviceType::FENWYQA, "qachannels/3/oscs/0/freq", 0x83660, NodeValueKind::frequency, indirect, 0},
      {DeviceType::FENWYSG, "sgchannels/7/oscs/7/freq", 0x917F0, NodeValueKind::frequency, indirect, 0},
      {DeviceType::FENWYSG, "sgchannels/5/sines/0/phaseshift", 0x9015C, NodeValueKind::phase, indirect, 0},
  };
  for (const Case& c : cases) {
    Builtins b(c.type);
    NodeRegister node = b.functions->lookupNode(c.path);
    EXPECT_EQ(node.address, c.address) << c.path;
    EXPECT_EQ(node.kind, c.kind) << c.path;
    EXPECT_EQ(node.mode, c.mode) << c.path;
    EXPECT_EQ(node.code, c.code) << c.path;
  }
}

TEST(NodeMaps, PathsCompareExactly) {
  for (const auto& [name, type] : deviceByName) {
    Builtins b(type);
    // In turn: other case, leading slash, trailing slash, zero-padded index, empty path.
    // lookupNode itself takes no leading slash off; the "/1/" prefixes belong to setInt and
    // setDouble.
    for (const char* path : {"Sigouts/0/on", "/sigouts/0/on", "sigouts/0/on/", "sigouts/00/on", ""})
      EXPECT_EQ(b.lookupFailure(path), "node '" + std::string(path) + "' doesn't exist @0") << name;
  }
  Builtins qa(DeviceType::BRALOQA);
  EXPECT_EQ(qa.lookupFailure("oscs/1/freq"), "node 'oscs/1/freq' doesn't exist @0");
  // This hit gives the next check its meaning: a look-up that stopped at the NUL would see these
  // same 11 characters and find the node. The explicit length 13 counts them, the NUL and the x.
  EXPECT_EQ(qa.lookupFailure("oscs/0/freq"), "found");
  // A path with a NUL inside is not cut at the NUL.
  EXPECT_NE(qa.lookupFailure(std::string("oscs/0/freq\0x", 13)), "found");
}

TEST(NodeMaps, AnUnknownDeviceTypeHasNoMap) {
  Builtins b(DeviceType::BRALOLI);
  // Changed only after construction, so that the set-up runs for a known type and the look-up
  // alone meets the value 3.
  b.config.deviceType = static_cast<DeviceType>(3);
  try {
    b.functions->lookupNode("sigouts/0/on");
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "no exception";
  } catch (const CustomFunctionsException& e) {
    EXPECT_STREQ(e.what(), "unknown target device '3'");
  }
}

// The count follows from the kind alone, so mode and code are left out. The same counts appear as
// the second number of each recorded node, for example 2 for a frequency node.
TEST(NodeMaps, WordCountsOfTheKinds) {
  EXPECT_EQ(nodeWordCount({0, NodeValueKind::int32}), 1);
  EXPECT_EQ(nodeWordCount({0, NodeValueKind::int64}), 2);
  EXPECT_EQ(nodeWordCount({0, NodeValueKind::float32}), 1);
  EXPECT_EQ(nodeWordCount({0, NodeValueKind::float64}), 2);
  EXPECT_EQ(nodeWordCount({0, NodeValueKind::frequency}), 2);
  EXPECT_EQ(nodeWordCount({0, NodeValueKind::phase}), 1);
}

}  // namespace
}  // namespace vexal::awg
