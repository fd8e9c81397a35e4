// Records of advisor, spectrum and sweeper waves: scalar fields, then named columns in name order.
#include <gtest/gtest.h>

#include "nodes/records/CoreWaves.h"
#include "python/ChunkToPython.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;

class WaveRecords : public PythonTest {};

// The list must hold at least one record, as indexing an empty one raises a Python error. The
// returned dict holds its own reference and outlives the temporary list.
py::dict firstRecord(const py::object& records) { return py::list(records)[0]; }

TEST_F(WaveRecords, SweeperColumnsFollowTheScalarsDoublesBeforeIntegers) {
  // The same wave is used three times, so any difference between the records would come from the
  // conversion.
  CoreSweeperWave wave(CoreSweeperWave::Value, 2, 1, 2, 3);
  wave.setTimestamp(99);
  py::list records = chunkToPython(chunkOf<CoreSweeperWave>({wave, wave, wave}, gridHeader(3, 3)), true, false);
  ASSERT_EQ(py::len(records), 3u);
  std::vector<std::string> expected = {"header",       "timestamp", "samplecount",  "flags",
                                       "sampleformat", "sweepmode", "bandwidthmode"};
  // The expected names come from the wave's own maps, so the test fixes the order, doubles before
  // integers and each in map order, without repeating the column names.
  for (const auto& [name, column] : wave.doubleColumnMap()) expected.push_back(name);
  for (const auto& [name, column] : wave.integerColumnMap()) expected.push_back(name);
  // The last record is checked, which shows that the full layout is not limited to the first one.
  EXPECT_EQ(keysOf(records[2]), expected);
  EXPECT_FALSE(records[0]["header"].is(records[1]["header"]));
  EXPECT_EQ(records[0]["timestamp"].cast<uint64_t>(), 99u);
  EXPECT_EQ(records[0]["sweepmode"].cast<int>(), 2);
  // A grid header does not reshape the columns.
  EXPECT_EQ(shapeOf(records[0]["grid"]), (std::vector<int64_t>{2}));
  EXPECT_EQ(typeOf(records[0]["count"]), "uint64");
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<CoreSweeperWave>({}, gridHeader(0, 0)), true, false)), "[]");
}

TEST_F(WaveRecords, AColumnNamedLikeAScalarKeepsTheScalarsPlace) {
  // An impedance sweep has an integer column "flags": it takes the place of the wave's own flags.
  CoreSweeperWave wave(CoreSweeperWave::Impedance, 1, 0x5, 0, 0);
  // The wave's own flags are 0x5, so 42 tells the column's value from the scalar's.
  wave.setInteger("flags", 42, 0);
  py::dict record = firstRecord(chunkToPython(chunkOf<CoreSweeperWave>({wave}), true, false));
  // Assigning to an existing key of a Python dict replaces the value but keeps the position. After
  // "timestamp" and "samplecount", "flags" therefore stays at index 2.
  EXPECT_EQ(keysOf(record)[2], "flags");
  EXPECT_EQ(reprOf(record["flags"]), "array([42], dtype=uint64)");
}

TEST_F(WaveRecords, AdvisorWaveListsGridXAndY) {
  // The three lists hold different numbers, so exchanged columns would be noticed. The enum value
  // 2 is what the record later shows as its sample format.
  CoreAdvisorWave wave(static_cast<CoreAdvisorWave::AdvisorResultType_enum>(2), 1, {1, 2}, {3, 4}, {5, 6});
  wave.timestamp = 7;
  py::dict record = firstRecord(chunkToPython(chunkOf<CoreAdvisorWave>({wave}), true, false));
  EXPECT_EQ(layoutOf(record), (std::vector<KeyType>{{"timestamp", "int"},
                                                    {"samplecount", "int"},
                                                    {"flags", "int"},
                                                    {"sampleformat", "int"},
                                                    {"grid", "float64"},
                                                    {"x", "float64"},
                                                    {"y", "float64"}}));
  EXPECT_EQ(valuesOf<double>(record["y"]), (std::vector<double>{5, 6}));
  EXPECT_EQ(record["sampleformat"].cast<int>(), 2);
}

TEST_F(WaveRecords, SpectrumWaveHasItsSettingsThenItsDoubleColumns) {
  CoreSpectrumWave wave(CoreSpectrumWave::FFT, 0);
  // The returned columns are not used or filled. They must still appear in the record, with length
  // 0, as the last check shows.
  wave.getSignal("x");
  wave.getSignal("grid");
  wave.bandwidth = 1.5;
  wave.overlap = 0.25;
  py::dict record = firstRecord(chunkToPython(chunkOf<CoreSpectrumWave>({wave}, gridHeader(0, 0)), true, false));
  // "float" is a plain Python number and "float64" an array, so this list also fixes that the
  // settings are scalars and only the columns are arrays.
  std::vector<KeyType> expected = {{"header", "dict"},  {"timestamp", "int"},    {"samplecount", "int"},
                                   {"flags", "int"},    {"sampleformat", "int"}, {"spectrummode", "int"},
                                   {"window", "int"},   {"bandwidth", "float"},  {"rate", "float"},
                                   {"center", "float"}, {"resolution", "float"}, {"aliasingreject", "float"},
                                   {"nenbw", "float"},  {"overlap", "float"}};
  for (const auto& [name, column] : wave.doubleColumnMap()) expected.push_back({name, "float64"});
  EXPECT_EQ(layoutOf(record), expected);
  EXPECT_EQ(record["overlap"].cast<double>(), 0.25);
  EXPECT_EQ(shapeOf(record["x"]), (std::vector<int64_t>{0}));
}

}  // namespace
}  // namespace vexal::testing
