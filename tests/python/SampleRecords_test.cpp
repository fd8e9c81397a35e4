// Records of the sample and scalar types: keys, dtypes, shapes and values, grids that match the sample
// count and grids that do not.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "foundation/platform/HugePageMemory.h"
#include "nodes/support/LogLines.h"
#include "python/ChunkToPython.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;
using logging::Severity;

// Builds small chunks in memory, converts them with chunkToPython and compares the Python objects
// that come back by key order, dtype, shape and value. The header handed to chunkOf steers most
// cases: it decides whether a record starts with a "header" key and which rows and columns shape
// the arrays. The second argument of chunkToPython decides whether doubles and integers come as a
// dictionary with time stamps or as a bare array. Later tests turn to grids that disagree with the
// sample count, to arrays large enough for huge pages and to sizes that cannot be allocated.
const std::vector<KeyType> kStatus = {{"time", "dict"}};

// The left operand is taken by value and extended, so joining layout.keys with kStatus leaves the
// const table entry as it was.
std::vector<KeyType> operator+(std::vector<KeyType> a, const std::vector<KeyType>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One record type: its layout and the record of a two-sample chunk under a given header.
struct Layout {
  const char* name;
  std::vector<KeyType> keys;
  // The function hides the sample type, which lets layouts of different types share one vector and
  // one loop.
  std::function<py::object(const std::shared_ptr<ChunkHeader>&)> record;
};

// Captures the flag by copy and builds a new chunk on each call, so one Layout can be converted
// under several headers without one run touching the next. The samples are value-initialised,
// since these layouts are checked for keys and shapes and not for values.
template <typename T>
std::function<py::object(const std::shared_ptr<ChunkHeader>&)> twoSamples(bool streaming = true) {
  return [streaming](const std::shared_ptr<ChunkHeader>& header) {
    return chunkToPython(chunkOf<T>({T{}, T{}}, header), streaming, false);
  };
}

class SampleRecords : public PythonTest {};

// Each layout goes through three conversions: no header, a valid header with a 1 x 2 grid, and an
// invalid header with a 2 x 1 grid. Both grids have two cells for the two samples, so no cell is
// missing or surplus.
TEST_F(SampleRecords, EveryDictionaryRecordHasItsKeysAndDtypesInOrder) {
  const std::vector<Layout> layouts = {
      {"demodulator",
       {{"timestamp", "uint64"},
        {"x", "float64"},
        {"y", "float64"},
        {"frequency", "float64"},
        {"phase", "float64"},
        {"dio", "uint32"},
        {"trigger", "uint32"},
        {"auxin0", "float64"},
        {"auxin1", "float64"}},
       twoSamples<CoreDemodSample>()},
      {"auxiliary input",
       {{"timestamp", "uint64"}, {"auxin0", "float64"}, {"auxin1", "float64"}},
       twoSamples<CoreAuxInSample>()},
      {"dio", {{"timestamp", "uint64"}, {"dio", "uint32"}}, twoSamples<CoreDioSample>()},
      {"impedance",
       {{"timestamp", "uint64"},
        {"z", "complex128"},
        {"frequency", "float64"},
        {"phase", "float64"},
        {"flags", "uint32"},
        {"trigger", "uint32"},
        {"param0", "float64"},
        {"param1", "float64"},
        {"drive", "float64"},
        {"bias", "float64"}},
       twoSamples<CoreImpedanceSample>()},
      {"counter",
       {{"timestamp", "uint64"}, {"counter", "int32"}, {"trigger", "int32"}},
       twoSamples<CoreCounterSample>()},
      {"trigger",
       {{"timestamp", "uint64"},
        {"sampletick", "uint64"},
        {"trigger", "uint32"},
        {"missedtriggers", "uint32"},
        {"awgtrigger", "uint32"},
        {"dio", "uint32"},
        {"sequenceindex", "uint32"}},
       twoSamples<CoreTriggerSample>()},
      {"complex", {{"timestamp", "uint64"}, {"value", "complex128"}}, twoSamples<CoreComplex>()},
      {"double with time stamps", {{"timestamp", "uint64"}, {"value", "float64"}}, twoSamples<CoreDouble>()},
      {"integer with time stamps", {{"timestamp", "uint64"}, {"value", "int64"}}, twoSamples<CoreInteger>()},
      {"text with time stamps", {{"timestamp", "uint64"}, {"value", "object"}}, twoSamples<CoreString>()},
  };
  // These strings must equal the names in the table above. A layout renamed in one place only
  // would no longer be expected to end with the "time" dictionary, and its key comparison would
  // fail.
  const std::set<std::string> withStatus = {"demodulator", "auxiliary input", "dio", "impedance"};
  for (const Layout& layout : layouts) {
    const std::vector<KeyType> keys = withStatus.count(layout.name) ? layout.keys + kStatus : layout.keys;
    py::object plain = layout.record(nullptr);
    EXPECT_EQ(layoutOf(plain), keys) << layout.name;
    // Without a header the array has one dimension, which sets it apart from the 2 x 1 result
    // further down.
    EXPECT_EQ(shapeOf(plain["timestamp"]), (std::vector<int64_t>{2})) << layout.name;
    // A valid header comes first; a grid shapes every array.
    py::object grid = layout.record(gridHeader(1, 2));
    EXPECT_EQ(layoutOf(grid), (std::vector<KeyType>{{"header", "dict"}} + keys)) << layout.name;
    // Runs over layout.keys and not over keys: "header" and "time" are dictionaries and have no
    // shape to compare.
    for (const KeyType& key : layout.keys)
      EXPECT_EQ(shapeOf(grid[key.key.c_str()]), (std::vector<int64_t>{1, 2})) << layout.name << " " << key.key;
    // A header that is not valid adds no key; its grid still applies.
    py::object invalid = layout.record(gridHeader(2, 1, false));
    EXPECT_EQ(layoutOf(invalid), keys) << layout.name;
    EXPECT_EQ(shapeOf(invalid["timestamp"]), (std::vector<int64_t>{2, 1})) << layout.name;
  }
}

// Twelve samples fill the 3 x 4 grid exactly, row by row: the cell at row r and column c holds
// sample 4r + c.
TEST_F(SampleRecords, DemodulatorValuesLandAtTheirFlatPositionInTheGrid) {
  std::vector<CoreDemodSample> samples(12);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    // Every field gets its own formula in k, so a value read from the wrong field or the wrong
    // sample shows up as a different number.
    samples[k].timestamp = 100 + k;
    samples[k].x = static_cast<double>(k);
    samples[k].dio = static_cast<uint32_t>(k * 2);
  }
  py::object record = chunkToPython(chunkOf(samples, gridHeader(3, 4)), true, false);
  EXPECT_EQ(shapeOf(record["x"]), (std::vector<int64_t>{3, 4}));
  // Row 1, column 1 is sample 4 + 1 = 5, so x is 5. Row 2, column 3 is sample 11 with time stamp
  // 100 + 11 = 111, and row 0, column 3 is sample 3 with dio 2 * 3 = 6.
  EXPECT_EQ(record["x"][py::make_tuple(1, 1)].cast<double>(), 5.0);
  EXPECT_EQ(record["timestamp"][py::make_tuple(2, 3)].cast<uint64_t>(), 111u);
  EXPECT_EQ(record["dio"][py::make_tuple(0, 3)].cast<uint32_t>(), 6u);
  EXPECT_TRUE(record["x"].attr("flags")["C_CONTIGUOUS"].cast<bool>());
  // The array owns its memory and is no view into the chunk, which was a temporary of the
  // conversion statement and is gone by now.
  EXPECT_TRUE(record["x"].attr("flags")["OWNDATA"].cast<bool>());
}

TEST_F(SampleRecords, FieldsKeepTheirValuesAndSigns) {
  CoreImpedanceSample z;
  z.timestamp = 7;
  // The two parts are separate fields of the sample and come out as one complex128 value under
  // "z"; the negative imaginary part shows that the sign survives.
  z.realz = 1.5;
  z.imagz = -2.5;
  z.frequency = 3;
  z.phase = 4;
  z.flags = 5;
  z.trigger = 6;
  z.param0 = 7;
  z.param1 = 8;
  z.drive = 9;
  z.bias = 10;
  py::object impedance = chunkToPython(chunkOf<CoreImpedanceSample>({z}), true, false);
  EXPECT_EQ(reprOf(impedance["z"]), "array([1.5-2.5j])");
  EXPECT_EQ(valuesOf<double>(impedance["bias"]), (std::vector<double>{10}));

  CoreCounterSample counter;
  counter.counter = -3;
  // The field is unsigned but its column is int32, so the bits are kept and read as signed:
  // 0x80000001 is 2147483649, and minus 2^32 that gives -2147483647.
  counter.trigger = 0x80000001u;
  py::object counters = chunkToPython(chunkOf<CoreCounterSample>({counter}), true, false);
  EXPECT_EQ(valuesOf<int32_t>(counters["trigger"]), (std::vector<int32_t>{-2147483647}));
  EXPECT_EQ(valuesOf<int32_t>(counters["counter"]), (std::vector<int32_t>{-3}));

  CoreAuxInSample aux;
  aux.ch0 = 0.5;
  // ch1 is published as "auxin1". The two channels differ, so a swap would give 0.5 in the check
  // below.
  aux.ch1 = 0.75;
  py::object auxins = chunkToPython(chunkOf<CoreAuxInSample>({aux}), true, false);
  EXPECT_EQ(valuesOf<double>(auxins["auxin1"]), (std::vector<double>{0.75}));

  CoreTriggerSample trigger{};
  // 2^63 + 1 fits neither int64 nor, exactly, a double; a detour through either type on the way to
  // NumPy would change it.
  trigger.sampletick = (uint64_t{1} << 63) + 1;
  trigger.sequenceindex = 9;
  py::object triggers = chunkToPython(chunkOf<CoreTriggerSample>({trigger}), true, false);
  EXPECT_EQ(valuesOf<uint64_t>(triggers["sampletick"]), (std::vector<uint64_t>{(uint64_t{1} << 63) + 1}));
  EXPECT_EQ(valuesOf<uint32_t>(triggers["sequenceindex"]), (std::vector<uint32_t>{9}));
}

TEST_F(SampleRecords, StatusDictionaryComesLastAndLogsPerConversion) {
  auto chunk = chunkOf<CoreDioSample>({CoreDioSample{}});
  chunk.setDataLoss(true);
  LogLines log;
  py::object record = chunkToPython(chunk, true, false);
  chunkToPython(chunk, true, false);
  EXPECT_EQ(keysOf(record).back(), "time");
  EXPECT_TRUE(record["time"]["dataloss"].cast<bool>());
  // One warning for each of the two conversions: the first does not use up the chunk's data loss
  // mark, and the second does not stay silent because the first has already logged.
  EXPECT_EQ(log.at(Severity::warning).size(), 2u);
}

TEST_F(SampleRecords, EmptyChunkGivesEmptyArraysAndLists) {
  py::object demod = chunkToPython(chunkOf<CoreDemodSample>({}, gridHeader(0, 0)), true, false);
  EXPECT_EQ(keysOf(demod).front(), "header");
  EXPECT_EQ(keysOf(demod).back(), "time");
  // A grid of 0 x 0 counts as no grid: the shape is the sample count in one dimension, {0} and not
  // {0, 0}.
  EXPECT_EQ(shapeOf(demod["x"]), (std::vector<int64_t>{0}));
  // Tree changes and plain strings become lists instead of arrays, so their empty form is an empty
  // list.
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<CoreTreeChange>({}), true, false)), "[]");
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<std::string>({}), true, false)), "[]");
}

TEST_F(SampleRecords, DoublesAndIntegersWithoutTimeStampsAreBareArrays) {
  auto doubles = chunkOf<CoreDouble>({CoreDouble(1.5), CoreDouble(2.5)}, gridHeader(0, 0));
  // The valid header has no place in a bare array and is left out. The same chunk converted with
  // true, next, gives a dictionary that carries it along with the time stamps.
  EXPECT_EQ(reprOf(chunkToPython(doubles, false, false)), "array([1.5, 2.5])");
  EXPECT_EQ(keysOf(chunkToPython(doubles, true, false)), (std::vector<std::string>{"header", "timestamp", "value"}));
  auto integers =
      chunkOf<CoreInteger>({CoreInteger(-4), CoreInteger(5), CoreInteger(6), CoreInteger(7)}, gridHeader(2, 2));
  py::object bare = chunkToPython(integers, false, false);
  EXPECT_EQ(typeOf(bare), "int64");
  // A bare array drops the header but still takes its grid: four integers under 2 x 2 become two
  // rows.
  EXPECT_EQ(reprOf(bare), "array([[-4,  5],\n       [ 6,  7]])");
}

TEST_F(SampleRecords, UnsignedValuesAreWrappedOnlyUnderAValidHeader) {
  // A plain uint64_t carries no time stamp, so even with true there is no "timestamp" key. Only a
  // valid header turns the array into a dictionary.
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<uint64_t>({1, 2}), true, false)), "array([1, 2], dtype=uint64)");
  py::object wrapped = chunkToPython(chunkOf<uint64_t>({3}, gridHeader(0, 0)), true, false);
  EXPECT_EQ(layoutOf(wrapped), (std::vector<KeyType>{{"header", "dict"}, {"value", "uint64"}}));
}

TEST_F(SampleRecords, TextsBecomeStrOneByOne) {
  py::object stamped = chunkToPython(chunkOf<CoreString>({{1, "abc"}, {2, ""}}), true, false);
  EXPECT_EQ(reprOf(stamped), "{'timestamp': array([1, 2], dtype=uint64), 'value': array(['abc', ''], dtype=object)}");
  // A text that is no UTF-8 costs the record none of its other values: its stray bytes come escaped.
  py::object odd = chunkToPython(chunkOf<CoreString>({{1, "\xc3("}, {2, "ok"}}), true, false);
  // 0xc3 opens a two-byte sequence, but "(" cannot continue it, so the byte becomes the four
  // characters \xc3 and "(" stays. The repr doubles the backslash, and the C++ literal doubles it
  // again.
  EXPECT_EQ(reprOf(odd["value"]), "array(['\\\\xc3(', 'ok'], dtype=object)");
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<std::string>({"a", "b"}), true, false)), "['a', 'b']");
  // The literal is split after \xe9 because B is a hex digit too and would otherwise be read as
  // part of the escape.
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<std::string>({"A\xe9"
                                                       "B"}),
                                 true, false)),
            "['A\\\\xe9B']");
  py::list wrapped = chunkToPython(chunkOf<std::string>({"a", "b"}, gridHeader(0, 0)), true, false);
  EXPECT_EQ(keysOf(wrapped[1]), (std::vector<std::string>{"header", "value"}));
  // Each record gets a header dictionary of its own, so Python code that changes one leaves the
  // other records alone.
  EXPECT_FALSE(wrapped[0]["header"].is(wrapped[1]["header"]));
  EXPECT_EQ(wrapped[1]["value"].cast<std::string>(), "b");
}

TEST_F(SampleRecords, TreeChangesAndAsyncRepliesAreListsOfSmallRecords) {
  py::list changes =
      chunkToPython(chunkOf<CoreTreeChange>({{5, 1, "/dev1/a"}, {6, 0, "/dev1/b"}}, gridHeader(0, 0)), true, false);
  // The values are Python's own int and str, not arrays, since every change is a record by itself.
  // The first number of each change, 5 and 6 here, has no key in the record.
  EXPECT_EQ(layoutOf(changes[0]), (std::vector<KeyType>{{"header", "dict"}, {"action", "int"}, {"name", "str"}}));
  EXPECT_EQ(reprOf(changes[1]["name"]), "'/dev1/b'");
  // A name that is no UTF-8 is kept, its stray bytes escaped.
  py::list odd = chunkToPython(chunkOf<CoreTreeChange>({{5, 1, "/dev1/\xff"}}), true, false);
  EXPECT_EQ(reprOf(odd[0]["name"]), "'/dev1/\\\\xff'");

  CoreAsyncReply reply;
  reply.timestamp = 1;
  reply.sampletimestamp = 2;
  reply.command = 3;
  // The result code is read as a signed 32-bit number: 0xffffffff comes out as -1.
  reply.resultcode = 0xffffffffu;
  reply.tag = 4;
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<CoreAsyncReply>({reply}), true, false)),
            "[{'timestamp': 1, 'sampletimestamp': 2, 'command': 3, 'resultcode': -1, 'tag': 4}]");
}

// A grid that does not match the sample count: nothing is written past an array (this test runs under
// AddressSanitizer in the sanitizer build), missing cells hold a default sample, surplus samples are dropped.
TEST_F(SampleRecords, GridOtherThanTheSampleCountStaysInsideTheArrays) {
  std::vector<CoreDemodSample> samples(5);
  for (std::size_t k = 0; k < samples.size(); ++k) samples[k].x = static_cast<double>(k);

  LogLines log;
  py::object small = chunkToPython(chunkOf(samples, gridHeader(2, 2)), true, false);
  // The first four samples in order fill the 2 x 2 grid; the fifth is dropped and accounts for the
  // one warning. The log is compared before the next conversions, as the whole list of lines has
  // to match.
  EXPECT_EQ(valuesOf<double>(small["x"]), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(
      log.at(Severity::warning),
      (std::vector<std::string>{"Grid of 2 x 2 holds only 4 of the chunk's 5 samples; the others are left out."}));

  py::object large = chunkToPython(chunkOf(samples, gridHeader(2, 4)), true, false);
  // Eight cells for five samples: cells 5 to 7 hold a default sample, whose x is NaN, so a gap
  // cannot be mistaken for a measured 0.
  EXPECT_EQ(reprOf(large["x"]), "array([[ 0.,  1.,  2.,  3.],\n       [ 4., nan, nan, nan]])");
  // The default time stamp is 0, and the five real samples never had theirs set, so all eight
  // cells read 0.
  EXPECT_EQ(valuesOf<uint64_t>(large["timestamp"]), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0, 0}));

  // Unlike 0 x 0, a grid with just one side zero is kept as it is: no cell, all five samples
  // dropped, still two dimensions.
  EXPECT_EQ(shapeOf(chunkToPython(chunkOf(samples, gridHeader(0, 3)), true, false)["x"]), (std::vector<int64_t>{0, 3}));
  py::object texts = chunkToPython(chunkOf<CoreString>({{1, "a"}, {2, "b"}, {3, "c"}}, gridHeader(1, 2)), true, false);
  EXPECT_EQ(reprOf(texts["value"]), "array([['a', 'b']], dtype=object)");
  py::object moreTexts = chunkToPython(chunkOf<CoreString>({{1, "a"}}, gridHeader(1, 2)), true, false);
  // A text cell without a sample holds an empty str, not None.
  EXPECT_EQ(reprOf(moreTexts["value"]), "array([['a', '']], dtype=object)");
  EXPECT_EQ(reprOf(chunkToPython(chunkOf<CoreDouble>({CoreDouble(1.0)}, gridHeader(1, 3)), false, false)),
            "array([[ 1., nan, nan]])");
}

// Arrays of megabytes take their memory from huge pages and are written past the caches: every value
// lands, cells without a sample hold the default, and the arrays own their data as any other, so
// growing one in place keeps its values.
TEST_F(SampleRecords, ArraysOfMegabytesHoldEveryValue) {
  constexpr std::size_t kSamples = 300001;  // 2.4 MB per 8-byte field, not a whole number of blocks
  std::vector<CoreDemodSample> samples(kSamples);
  for (std::size_t k = 0; k < kSamples; ++k) {
    samples[k].timestamp = 1000 + k;
    samples[k].x = static_cast<double>(k);
    samples[k].dio = static_cast<uint32_t>(3 * k);
  }
  // 1000 x 301 makes 301000 cells, 999 more than there are samples, so both the written values and
  // the default tail are covered.
  py::object record = chunkToPython(chunkOf(samples, gridHeader(1000, 301)), true, false);
  py::module_ np = py::module_::import("numpy");
  py::object x = record["x"].attr("ravel")();
  // The doubles hold these integers exactly, so comparing a float64 column with an integer range
  // needs no tolerance.
  py::object index = np.attr("arange")(kSamples);
  EXPECT_TRUE(np.attr("array_equal")(x[py::slice(0, kSamples, 1)], index).cast<bool>());
  EXPECT_TRUE(np.attr("isnan")(x[py::slice(kSamples, 301000, 1)]).attr("all")().cast<bool>());
  EXPECT_TRUE(np.attr("array_equal")(record["timestamp"].attr("ravel")()[py::slice(0, kSamples, 1)],
                                     index.attr("__add__")(1000))
                  .cast<bool>());
  EXPECT_TRUE(record["x"].attr("flags")["OWNDATA"].cast<bool>());
  py::object handlerName = np.attr("core").attr("multiarray").attr("get_handler_name");
  // NumPy remembers for each array the handler that allocated its data and frees or resizes
  // through it; the name tells which memory was used.
  EXPECT_EQ(handlerName(record["x"]).cast<std::string>(), "vexal_huge_pages");
  EXPECT_EQ(handlerName(chunkToPython(chunkOf(std::vector<CoreDemodSample>(2)), true, false)["x"]).cast<std::string>(),
            "default_allocator")
      << "small arrays stay with NumPy's own memory";

  py::object dio = record["dio"];
  // The record's dictionary refers to the array as well, and NumPy would refuse to resize an array
  // that others refer to; refcheck=False lifts that check. The resize also turns the grid into one
  // dimension of 400000 elements, 99000 more than before.
  dio.attr("resize")(py::make_tuple(400000), py::arg("refcheck") = false);
  EXPECT_EQ(shapeOf(dio), (std::vector<int64_t>{400000}));
  EXPECT_EQ(dio[py::int_(kSamples - 1)].cast<uint32_t>(), 3 * (kSamples - 1));
  EXPECT_EQ(dio[py::int_(399999)].cast<uint32_t>(), 0u) << "NumPy zeroes what an array grows by";
}

TEST_F(SampleRecords, FreedBigArraysGiveTheirPagesBackToTheSystem) {
  // Pages the compiler and the polls' chunks give back are kept for their next buffers; an array's pages
  // must not join them, or a Python process would hold the memory of every big array it ever freed. The
  // chunk lives on until the check, so that only the arrays have given memory back.
  platform::releaseKeptHugePages();
  const auto chunk = chunkOf(std::vector<CoreDemodSample>(300001), gridHeader(1000, 301));
  {
    py::object record = chunkToPython(chunk, true, false);
    // Makes sure the array really came from huge pages; with NumPy's own memory the byte count at
    // the end would be 0 without proving anything.
    EXPECT_EQ(py::module_::import("numpy")
                  .attr("core")
                  .attr("multiarray")
                  .attr("get_handler_name")(record["x"])
                  .cast<std::string>(),
              "vexal_huge_pages");
  }
  // The record's last reference went with the block above; the collection also frees what
  // reference cycles might still hold, before the bytes are counted.
  py::module_::import("gc").attr("collect")();
  EXPECT_EQ(platform::keptHugePageBytes(), 0u);
}

// A grid too large to allocate is refused by NumPy before anything is written.
TEST_F(SampleRecords, GridTooLargeForMemoryRaisesNumpysError) {
  // The two sides fail in different ways. The square of 0xffffffff times 8 bytes overflows a
  // 64-bit size, while 2^24 squared is 2^48 cells or 2^51 bytes, a size that can be expressed but
  // not allocated.
  for (uint32_t side : {0xffffffffu, 1u << 24}) {
    try {
      chunkToPython(chunkOf<CoreDemodSample>({CoreDemodSample{}}, gridHeader(side, side)), true, false);
      FAIL() << "no exception";
    } catch (const py::error_already_set& e) {
      const std::string error = pythonErrorOf(e);
      // rfind with position 0 tests for a prefix. Either error type is accepted.
      EXPECT_TRUE(error.rfind("ValueError: ", 0) == 0 || error.rfind("MemoryError: ", 0) == 0) << error;
    }
  }
}

}  // namespace
}  // namespace vexal::testing
