// Text, double and one-element helpers, the chunk header and status dictionaries, single samples and
// discovery records.
#include <gtest/gtest.h>

#include <limits>

#include "discovery/CoreDiscoveryProperty.h"
#include "nodes/chunks/ContinuousTime.h"
#include "nodes/support/LogLines.h"
#include "python/ChunkHeaderToPython.h"
#include "python/SingleSamplesToPython.h"
#include "python/ValueHelpers.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;
using logging::Severity;

// This is 9223372036854775813. Its top bit is set, so a conversion that went through a signed
// 64-bit integer would come out negative and fail the comparisons below.
constexpr uint64_t kAbove63 = (uint64_t{1} << 63) + 5;

// The base class starts the interpreter once for the suite, which has to happen before a test body
// creates its first Python object.
class ValueHelpers : public PythonTest {};

// stringToPython is the strict conversion: it either reproduces the bytes exactly or throws.
// decodeUtf8, in the next test, is the lenient one.
TEST_F(ValueHelpers, StringsKeepEveryByteAndRefuseBadUtf8WithTheAllocationText) {
  EXPECT_EQ(stringToPython("").cast<std::string>(), "");
  // The length is given because a std::string built from the bare literal would stop at the zero
  // byte and hold only "a".
  const std::string withNul("a\0b", 3);
  py::str s = stringToPython(withNul);
  EXPECT_EQ(py::len(s), 3u);
  EXPECT_EQ(s.cast<std::string>(), withNul);
  try {
    // No UTF-8 sequence can begin with 0xff, so the decoder has to fail on the first byte.
    stringToPython("\xff\xfe");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Could not allocate string object!");
    // Python's own decoding error must be cleared before the C++ exception leaves. An error left
    // pending would surface in a later, unrelated Python call.
    EXPECT_FALSE(PyErr_Occurred());
  }
  // An empty vector gives an empty list, not None.
  EXPECT_EQ(reprOf(stringListToPython({})), "[]");
  EXPECT_EQ(reprOf(stringListToPython({"1GbE", "USB"})), "['1GbE', 'USB']");
}

TEST_F(ValueHelpers, PathsAndNamesThatAreNoUtf8KeepTheirOtherBytesAndEscapeTheRest) {
  // 0xc3 opens a two-byte sequence, but the text ends there. The stray byte becomes four visible
  // characters: a backslash, x, c and 3.
  EXPECT_EQ(decodeUtf8("/dev1/\xc3").cast<std::string>(), "/dev1/\\xc3");
  // 0xe9 announces continuation bytes, but "t" is not one. Only that byte is escaped, and decoding
  // resumes at "t", so the valid pair c3 a9 later in the same text is kept.
  EXPECT_EQ(decodeUtf8("/dev1/\xe9t\xc3\xa9").cast<std::string>(), "/dev1/\\xe9t\xc3\xa9");
  EXPECT_EQ(decodeUtf8("/dev1/caf\xc3\xa9").cast<std::string>(), "/dev1/caf\xc3\xa9");
  EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(ValueHelpers, DoublesBecomeFloat64Arrays) {
  // With no values to infer a type from, the array must still be float64 and one-dimensional with
  // length 0.
  py::object empty = doublesToArray({});
  EXPECT_EQ(typeOf(empty), "float64");
  EXPECT_EQ(shapeOf(empty), (std::vector<int64_t>{0}));
  EXPECT_EQ(valuesOf<double>(doublesToArray({1.5, -2.0, 3.25})), (std::vector<double>{1.5, -2.0, 3.25}));
  py::object half = scalarToArray(0.5);
  EXPECT_EQ(typeOf(half), "float64");
  // A scalar gives shape (1), not a zero-dimensional array, so callers can index it like any
  // longer array.
  EXPECT_EQ(shapeOf(half), (std::vector<int64_t>{1}));
  EXPECT_EQ(valuesOf<double>(half), (std::vector<double>{0.5}));
}

TEST_F(ValueHelpers, ChunkHeaderHasEveryFieldAsOneElementArray) {
  // The numeric members get different values, so a key filled from the wrong member gives a wrong
  // number in the spot checks below. The name is left unset on purpose for the check of the empty
  // string.
  ChunkHeader h;
  h.system_time = kAbove63;
  h.created_timestamp = 2;
  h.changed_timestamp = 3;
  h.flags = 8;
  h.module_flags = 5;
  h.chunk_size_bytes = 6;
  h.history_group_index = 7;
  h.history_status = 70;
  h.history_color = 9;
  h.history_active_row = 10;
  h.trigger_number = 11;
  h.grid_rows = 4;
  h.grid_columns = 12;
  h.grid_mode = 13;
  h.grid_operation = 14;
  h.grid_direction = 15;
  h.grid_repetitions = 16;
  h.grid_col_delta = 0.5;
  h.grid_col_offset = 1.5;
  h.grid_row_delta = 2.5;
  h.grid_row_offset = 3.5;
  h.grid_bandwidth = 4.5;
  h.grid_center = 5.5;
  h.grid_nenbw = 6.5;
  py::dict d = chunkHeaderToDict(h);
  // The comparison covers key names, insertion order and dtypes together, so moving, renaming or
  // widening a field breaks it. Only "name" is a plain str; the other values are arrays.
  const std::vector<KeyType> expected = {{"systemtime", "uint64"},
                                         {"createdtimestamp", "uint64"},
                                         {"changedtimestamp", "uint64"},
                                         {"flags", "uint32"},
                                         {"moduleflags", "uint32"},
                                         {"chunksizebytes", "uint64"},
                                         {"name", "str"},
                                         {"status", "uint32"},
                                         {"groupindex", "uint32"},
                                         {"color", "uint32"},
                                         {"activerow", "uint32"},
                                         {"triggernumber", "uint64"},
                                         {"gridrows", "uint32"},
                                         {"gridcols", "uint32"},
                                         {"gridmode", "uint32"},
                                         {"gridoperation", "uint32"},
                                         {"griddirection", "uint32"},
                                         {"gridrepetitions", "uint32"},
                                         {"gridcoldelta", "float64"},
                                         {"gridcoloffset", "float64"},
                                         {"gridrowdelta", "float64"},
                                         {"gridrowoffset", "float64"},
                                         {"bandwidth", "float64"},
                                         {"center", "float64"},
                                         {"nenbw", "float64"}};
  EXPECT_EQ(layoutOf(d), expected);
  EXPECT_EQ(reprOf(d["name"]), "''");
  EXPECT_EQ(valuesOf<uint64_t>(d["systemtime"]), (std::vector<uint64_t>{kAbove63}));
  EXPECT_EQ(valuesOf<uint32_t>(d["gridrows"]), (std::vector<uint32_t>{4}));
  EXPECT_EQ(shapeOf(d["gridrows"]), (std::vector<int64_t>{1}));
  // Several keys drop the prefix of their member: "status" comes from history_status (70) and
  // "groupindex" from history_group_index (7).
  EXPECT_EQ(valuesOf<uint32_t>(d["status"]), (std::vector<uint32_t>{70}));
  EXPECT_EQ(valuesOf<uint32_t>(d["groupindex"]), (std::vector<uint32_t>{7}));
  EXPECT_EQ(valuesOf<double>(d["nenbw"]), (std::vector<double>{6.5}));
  EXPECT_EQ(valuesOf<double>(d["gridrowoffset"]), (std::vector<double>{3.5}));
  // A name that is no UTF-8 is kept, its stray bytes escaped, as node paths are.
  h.history_name = "\xffrun";
  EXPECT_EQ(chunkHeaderToDict(h)["name"].cast<std::string>(), "\\xffrun");
}

TEST_F(ValueHelpers, ChunkStatusLogsLossBeforeTimestampWarning) {
  ContinuousTime status;
  status.setTrigger(kAbove63);
  // The largest 64-bit value would read as -1 if it were converted as signed.
  status.setMinDelta(std::numeric_limits<uint64_t>::max());
  status.setDataLoss(true);
  status.setInvalidDelta(true);
  // The log object is created before the conversion because chunkStatusToDict itself writes the
  // warnings.
  LogLines log;
  py::dict d = chunkStatusToDict(status);
  // Unlike the chunk header, the status holds plain Python ints and bools. The invalid delta set
  // above appears under the key 'invalidtimestamp'.
  EXPECT_EQ(reprOf(d), "{'trigger': 9223372036854775813, 'dataloss': True, 'blockloss': False, 'ratechange': False, "
                       "'invalidtimestamp': True, 'mindelta': 18446744073709551615}");
  // Comparing the whole vector fixes the number of warnings as well as their order: one for data
  // loss, then one for the timestamp delta.
  EXPECT_EQ(log.at(Severity::warning),
            (std::vector<std::string>{"Data loss detected. Check data loss indicators.",
                                      "Timestamp delta detected. Timestamp data may be invalid."}));
}

// The counterpart of the test above: these two flags reach the dictionary but write nothing to the
// log.
TEST_F(ValueHelpers, BlockLossAndRateChangeShowWithoutWarnings) {
  ContinuousTime status;
  status.setBlockLoss(true);
  status.setRateChange(true);
  LogLines log;
  py::dict d = chunkStatusToDict(status);
  // The trigger and the smallest delta were not set and appear as 0, so the keys are present
  // whether or not a value was given.
  EXPECT_EQ(reprOf(d), "{'trigger': 0, 'dataloss': False, 'blockloss': True, 'ratechange': True, "
                       "'invalidtimestamp': False, 'mindelta': 0}");
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(ValueHelpers, SingleSamplesAreDictsOfOneElementArrays) {
  // Aggregate initialisation fills the members in declaration order, so 6 is the dio word, 7 the
  // trigger and 9.5 the second auxiliary input. The checks below pick values from the start,
  // middle and end of that order.
  QVDemodSample demod{kAbove63, 1.5, 2.5, 3.5, 4.5, 6, 7, 8.5, 9.5};
  py::dict d = demodSampleToDict(demod);
  EXPECT_EQ(layoutOf(d), (std::vector<KeyType>{{"timestamp", "uint64"},
                                               {"x", "float64"},
                                               {"y", "float64"},
                                               {"frequency", "float64"},
                                               {"phase", "float64"},
                                               {"dio", "uint32"},
                                               {"trigger", "uint32"},
                                               {"auxin0", "float64"},
                                               {"auxin1", "float64"}}));
  EXPECT_EQ(valuesOf<uint64_t>(d["timestamp"]), (std::vector<uint64_t>{kAbove63}));
  EXPECT_EQ(valuesOf<double>(d["x"]), (std::vector<double>{1.5}));
  EXPECT_EQ(valuesOf<uint32_t>(d["trigger"]), (std::vector<uint32_t>{7}));
  EXPECT_EQ(valuesOf<double>(d["auxin1"]), (std::vector<double>{9.5}));

  py::dict aux = auxInSampleToDict(QVAuxInSample{3, 0.25, 0.75});
  EXPECT_EQ(layoutOf(aux), (std::vector<KeyType>{{"timestamp", "uint64"}, {"ch0", "float64"}, {"ch1", "float64"}}));
  EXPECT_EQ(valuesOf<double>(aux["ch1"]), (std::vector<double>{0.75}));

  // The third member does not reach the dictionary, as the layout check shows. 0xdeadbeef has bit
  // 31 set, so it also proves that the dio word stays unsigned.
  py::dict dio = dioSampleToDict(QVDIOSample{4, 0xdeadbeef, 0});
  EXPECT_EQ(layoutOf(dio), (std::vector<KeyType>{{"timestamp", "uint64"}, {"dio", "uint32"}}));
  EXPECT_EQ(valuesOf<uint32_t>(dio["dio"]), (std::vector<uint32_t>{0xdeadbeef}));
}

TEST_F(ValueHelpers, DiscoveryRecordIsPlainPythonValues) {
  CoreDiscoveryProperty p;
  // The record stores its time stamp as signed, so this value is negative in C++. The dictionary
  // must show it as the unsigned 9223372036854775813.
  p.timestamp = static_cast<int64_t>(kAbove63);
  p.deviceid = "DEV3000";
  p.devicetype = "QVL";
  p.serveraddress = "127.0.0.1";
  p.serverport = 8004;
  p.apilevel = 6;
  p.serverversion = "22.02";
  p.minclientrev = 1;
  p.discoverable = true;
  p.interfaces = {"1GbE", "USB"};
  p.connected = "1GbE";
  p.available = true;
  p.owner = "me";
  p.status = "ok";
  p.statusflags = 2;
  p.firmwarerev = 3;
  p.minserverrev = 4;
  py::dict d = discoveryPropertyToDict(p);
  // The values are plain ints, bools, strings and lists rather than arrays. The options were not
  // set and still appear, as an empty list between 'statusflags' and 'firmwarerev'.
  EXPECT_EQ(reprOf(d),
            "{'timestamp': 9223372036854775813, 'deviceid': 'DEV3000', 'devicetype': 'QVL', 'serveraddress': "
            "'127.0.0.1', 'serverport': 8004, 'apilevel': 6, 'serverversion': '22.02', 'minclientrev': 1, "
            "'discoverable': True, 'interfaces': ['1GbE', 'USB'], 'connected': '1GbE', 'available': True, 'owner': "
            "'me', 'status': 'ok', 'statusflags': 2, 'options': [], 'firmwarerev': 3, 'minserverrev': 4}");

  // Entries of the options list take the strict conversion, so one bad byte fails the whole
  // record, while the owner below is merely escaped.
  p.options = {"\xff"};
  EXPECT_THROW(discoveryPropertyToDict(p), std::runtime_error);
  // The bad entry has to go first, or the next conversion would throw again and the owner could
  // not be checked.
  p.options.clear();
  // A text of the instrument that is no UTF-8 keeps its other bytes and escapes the rest.
  p.owner = "\xffme";
  EXPECT_EQ(discoveryPropertyToDict(p)["owner"].cast<std::string>(), "\\xffme");
}

}  // namespace
}  // namespace vexal::testing
