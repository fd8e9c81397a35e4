// The tables the build generates from transcribed data: the compiler's values
// equal the data files cell by cell (the hand-checked values of the language's
// text are in the tests of each table's users).
#include "awg/backend/AsmInstruction.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/results/VarType.h"
#include "awg/support/TsvTable.h"
#include "awg/symbols/Resources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace vexal::awg {
namespace {

using Rows = testing::TsvRows;

// Each row comes back as a list of cell texts, so the tests below index columns by number and
// convert the texts themselves.
Rows readTable(const std::string& path) { return testing::readTsv(path); }

TEST(TranscribedTables, VariableTypeCombinationsCellByCell) {
  // This table has no header row: a row starts with the name of its left type, so the result for
  // right type 2 stands in cell 3. The sizes are asserted before any cell is indexed.
  Rows rows = readTable(VEXAL_AWG_DATA_DIR "/results/var_type_combinations.tsv");
  ASSERT_EQ(rows.size(), 7u);
  for (int left = 0; left < 7; ++left) {
    ASSERT_EQ(rows[left].size(), 8u);
    EXPECT_EQ(rows[left][0], varTypeToString(left));
    for (int right = 0; right < 7; ++right)
      EXPECT_EQ(combineVarTypes(left, right), std::stoi(rows[left][right + 1])) << left << ", " << right;
  }
}

TEST(TranscribedTables, PredefinedConstantsOfEveryDeviceType) {
  Rows rows = readTable(VEXAL_AWG_DATA_DIR "/symbols/constants.tsv");
  ASSERT_EQ(rows.size(), 199u);
  // A fresh StaticResources is filled for each device type, so constants defined for one device
  // cannot show up in the check of the next.
  for (DeviceType type : awgDeviceTypes()) {
    const auto bit = static_cast<uint32_t>(type);
    AWGCompilerConfig config;
    config.deviceType = type;
    DeviceConstants constants = getDeviceConstants(type);
    StaticResources statics([](const std::string&) {});
    statics.addPredefinedConstants(config, constants);
    std::vector<std::string> expected;
    for (const auto& row : rows) {
      // The third column is a mask of device types; a row belongs to this device when the mask
      // shares a bit with the type's enum value.
      if (!(std::stoul(row[2]) & bit)) continue;
      const std::string& name = row[0];
      const bool sampleRate = row[4] == "1";
      if (sampleRate && type == DeviceType::DORVIK) continue;  // without a configured rate DORVIK has none
      expected.push_back(name);
      const Variable* v = statics.getVariable(name);
      ASSERT_TRUE(v) << name << " on " << awgDeviceTypeName(type);
      // The sample rate is the one value that differs by device, so it is compared with the device
      // constants and not with the row's own text.
      EXPECT_EQ(v->value.toDouble(), sampleRate ? constants.sampleRate : std::stod(row[1])) << name;
      EXPECT_EQ(v->kind, row[3] == "bool" ? kindBool : kindNone) << name;
      EXPECT_EQ(v->varType, varConst) << name;
    }
    // The loop over the rows cannot notice a constant that has no row, so the complete list of
    // defined names is compared as well.
    std::vector<std::string> defined;
    for (const auto& v : statics.variables()) defined.push_back(v.name);
    EXPECT_EQ(defined, expected) << awgDeviceTypeName(type);  // nothing more, in the table's order
  }
}

TEST(TranscribedTables, DeviceConstantsFieldByField) {
  Rows rows = readTable(VEXAL_AWG_DATA_DIR "/device/device_constants.tsv");
  // The 28 rows are the header and one row for each of the 27 entries in the field map below; a
  // new device constant needs both a row and a FIELD entry.
  ASSERT_EQ(rows.size(), 28u);
  ASSERT_EQ(rows[0], (std::vector<std::string>{"field", "BRALOLI", "DORVIK", "BRALOQA", "FENWYQA", "FENWYSG"}));
  using Field = std::function<double(const DeviceConstants&)>;
// The macro makes the map key from the member's own name, so key and member cannot drift apart.
// The cast to double lets flags, integers and rates be compared in one way.
#define FIELD(name)                                                                                                    \
  {                                                                                                                    \
#name, [](const DeviceConstants& c) { return static_cast<double>(c.name); }                                        \
  }
  const std::map<std::string, Field> fields = {
      FIELD(fifoPlayMode),
      FIELD(bitstreamRevision),
      FIELD(cacheSize),
      FIELD(cacheGranularity),
      FIELD(cachePageSize),
      FIELD(maxWavePages),
      FIELD(maxFifoWavePages),
      FIELD(longPlayPages),
      FIELD(waveAlignment),
      FIELD(registerCount),
      FIELD(userRegisterCount),
      FIELD(clockPeriodPs),
      FIELD(waitOverhead),
      FIELD(minWaveLength),
      FIELD(waveLengthGranularity),
      FIELD(minDigTriggerWaveLength),
      FIELD(bitsPerSample),
      FIELD(counterCount),
      FIELD(maxProgramWords),
      FIELD(waveIndexCount),
      FIELD(userRegisterBase),
      FIELD(sampleRate),
      FIELD(tableIndexBits),
      FIELD(waitWaveImmediate),
      FIELD(oscResetImmediate),
      FIELD(mappedWaveLayout),
      FIELD(oscillatorCount),
  };
#undef FIELD
  // Column n of the file must describe the nth entry of awgDeviceTypes(); the name check against
  // the header row catches a changed order before the values are compared.
  for (size_t column = 0; column < 5; ++column) {
    DeviceConstants c = getDeviceConstants(awgDeviceTypes()[column]);
    EXPECT_EQ(awgDeviceTypeName(c.type), rows[0][column + 1]);
    for (size_t r = 1; r < rows.size(); ++r) {
      const std::string& text = rows[r][column + 1];
      auto field = fields.find(rows[r][0]);
      // A row whose field is not in the map stops the test here, before the end iterator would be
      // dereferenced.
      ASSERT_NE(field, fields.end()) << rows[r][0];
      // Flags are written as words in the file and count as 1 and 0, which is what the cast in
      // FIELD makes of a bool.
      double expected = text == "true" ? 1.0 : text == "false" ? 0.0 : std::stod(text);
      EXPECT_EQ(field->second(c), expected) << rows[r][0] << " of " << rows[0][column + 1];
    }
  }
}

TEST(TranscribedTables, MnemonicsValueByValue) {
  Rows rows = readTable(VEXAL_AWG_DATA_DIR "/backend/mnemonics.tsv");
  ASSERT_EQ(rows.size(), 40u);
  // emplace leaves an existing entry alone, so for a value listed twice the map keeps the name of
  // the earlier row.
  std::map<uint32_t, std::string> firstName;
  for (const auto& row : rows) {
    // The column is hexadecimal. Values such as F3000000 do not fit a signed 32-bit integer, hence
    // the unsigned type here and the casts around the calls.
    const auto value = static_cast<uint32_t>(std::stoul(row[1], nullptr, 16));
    firstName.emplace(value, row[0]);
    EXPECT_EQ(static_cast<uint32_t>(opcodeOf(row[0])), value) << row[0];
    // a value shared by two names (wprf, wwvfq) is listed under the first
    EXPECT_EQ(mnemonicOf(static_cast<int32_t>(value)), firstName[value]) << row[0];
    EXPECT_EQ(opcodeCycles(static_cast<int32_t>(value)), std::stoi(row[4])) << row[0];
  }
  // An unknown name gives -1 and an unknown opcode costs 0 cycles; neither lookup throws.
  EXPECT_EQ(opcodeOf("nosuch"), -1);
  EXPECT_EQ(opcodeCycles(0x12345678), 0);
}

}  // namespace
}  // namespace vexal::awg
