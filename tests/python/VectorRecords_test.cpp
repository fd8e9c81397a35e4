// Vector values into arrays and str, vector sample records, and the decoded extra headers of the
// newest family's vectors.
#include <gtest/gtest.h>

#include <complex>
#include <cstring>

#include "foundation/Exceptions.h"
#include "nodes/records/FenwyVectorData.h"
#include "nodes/support/VectorBlocks.h"
#include "python/ChunkToPython.h"
#include "python/VectorToPython.h"
#include "python/support/PythonFixture.h"

namespace vexal::testing {
namespace {

using namespace vexal::python;

// Little-endian bytes of a field, appended.
template <typename T>
void put(std::vector<uint8_t>& bytes, std::size_t offset, T value) {
  // The buffer only grows, and new bytes are zero. A 2-byte value at offset 50 of a 52-byte header
  // ends exactly at 52 and changes no size.
  if (bytes.size() < offset + sizeof(T)) bytes.resize(offset + sizeof(T));
  // A byte copy places no alignment demand on the offset, which writing through a T pointer would.
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// Gives the memory image of the values in list order, so T has to be trivially copyable. Callers
// choose T to match the element width under test.
template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

/// A vector value assembled as the data server sends it: one block carrying the extra header and the data.
template <typename V>
V transferred(uint32_t elementType, const std::vector<uint8_t>& header, uint8_t packedVersion,
              const std::vector<uint8_t>& data, uint64_t timestamp = 777) {
  const std::size_t size = vectorElementSize(elementType);
  BlockSpec block;
  block.elementType = static_cast<uint8_t>(elementType);
  // The extra header counts as elements of the vector's own type. A 52-byte header with 32 data
  // bytes and 4-byte elements gives 84 / 4 = 21. The division truncates, so callers must choose
  // sizes that divide evenly.
  block.totalElements = (header.size() + data.size()) / size;
  block.blockElements = static_cast<uint32_t>(block.totalElements);
  // The packed version sits from bit 16 upwards and the header length, in 32-bit words, below it.
  // Version 2 with 52 bytes gives 13 words, hence 0x2000d.
  block.extraHeaderInfo = uint32_t{packedVersion} << 16 | static_cast<uint32_t>(header.size() / 4);
  block.timestamp = timestamp;
  // The header bytes must come first, since the length above tells the reader where the data
  // begins.
  block.bytes = header;
  block.bytes.insert(block.bytes.end(), data.begin(), data.end());
  V value;
  auto event = blockEvent(block);
  // One block holds the whole vector, so the feed has to report success at once. This is an EXPECT
  // because the ASSERT macros return without a value and cannot be used in a function that returns
  // one.
  EXPECT_TRUE(value.feedTransfer(VectorBlock::fromEvent(event.payload(), 0)));
  return value;
}

class VectorRecords : public PythonTest {};

TEST_F(VectorRecords, ElementTypesGiveTheirDtypeAndWholeElements) {
  struct Case {
    uint32_t elementType;
    std::size_t bytes;
    const char* dtype;
    int64_t count;
  };
  // Several sizes are deliberately no multiple of the element size: 5 bytes of uint16 give 2
  // elements and 17 bytes of complex64 also give 2, with the odd tail dropped. Type 6 is missing
  // because it gives a str, which the next test covers.
  const Case cases[] = {{0, 5, "uint8", 5},    {1, 5, "uint16", 2},     {2, 10, "uint32", 2},
                        {3, 17, "uint64", 2},  {4, 9, "float32", 2},    {5, 0, "float64", 0},
                        {5, 23, "float64", 2}, {7, 17, "complex64", 2}, {8, 48, "complex128", 3}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes);
    // Counting from 1 makes each byte distinct and nonzero, so a shifted or zeroed copy is
    // noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
    py::object value = vectorBytesToPython(bytes.data(), bytes.size(), c.elementType);
    EXPECT_EQ(typeOf(value), c.dtype) << c.elementType;
    EXPECT_EQ(shapeOf(value), (std::vector<int64_t>{c.count})) << c.elementType;
    // The array holds the bytes unchanged.
    py::bytes raw = value.attr("tobytes")();
    // Only as many input bytes are compared as the array holds. For 17 bytes of uint64 that is the
    // first 16.
    EXPECT_EQ(raw.cast<std::string>(), std::string(bytes.begin(), bytes.begin() + py::len(raw))) << c.elementType;
  }
  const auto doubles = bytesOf<double>({1.5, -2.25});
  EXPECT_EQ(valuesOf<double>(vectorBytesToPython(doubles.data(), doubles.size(), 5)),
            (std::vector<double>{1.5, -2.25}));
  // The printed values show that the real part precedes the imaginary part within each element.
  const auto complexes = bytesOf<std::complex<double>>({{1, 2}, {3, 4}, {5, 6}});
  EXPECT_EQ(reprOf(vectorBytesToPython(complexes.data(), complexes.size(), 8)), "array([1.+2.j, 3.+4.j, 5.+6.j])");
}

TEST_F(VectorRecords, AsciizBecomesStrWithOneTrailingZeroRemoved) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Just one final zero is removed, so "ab" with two zeros keeps the first of them. A zero inside
  // the text survives, but a zero as the very first byte gives an empty text whatever follows.
  // Lengths are explicit because a bare literal would end at its first zero.
  const Case cases[] = {{"", ""},
                        {std::string("abc\0", 4), "abc"},
                        {"abc", "abc"},
                        {std::string("\0xyz", 4), ""},
                        {std::string("a\0b\0", 4), std::string("a\0b", 3)},
                        {std::string("ab\0\0", 4), std::string("ab\0", 3)}};
  for (const Case& c : cases) {
    py::object value = vectorBytesToPython(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 6);
    EXPECT_EQ(typeOf(value), "str");
    EXPECT_EQ(value.cast<std::string>(), c.text) << reprOf(value);
  }
  // A text that is no UTF-8 comes with its stray bytes escaped, never as an allocation failure.
  const std::string bad = "\xff\xfe!";
  // The bytes 0xff and 0xfe make stringToPython throw, while a text vector takes the lenient path
  // and keeps the valid "!".
  py::object escaped = vectorBytesToPython(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), 6);
  EXPECT_EQ(escaped.cast<std::string>(), "\\xff\\xfe!");
}

TEST_F(VectorRecords, UnknownElementTypeIsATypeMismatch) {
  const uint8_t bytes[8] = {};
  try {
    // The buffer is not empty, so the refusal is due to the type code alone, and the message must
    // carry that code.
    vectorBytesToPython(bytes, sizeof bytes, 9);
    FAIL() << "no exception";
  } catch (const QVTypeMismatchException& e) {
    EXPECT_STREQ(e.what(), "Unknown vector element type 9");
  }
}

TEST_F(VectorRecords, RecordKeysFollowHeaderAndDebug) {
  const auto value = transferred<CoreVectorData>(5, bytesOf<uint32_t>({0x11111111, 0x22222222}), 1 << 5 | 2,
                                                 bytesOf<double>({0.5, 1.5}));
  // Without a chunk header and without debug the record has its three basic keys. The time stamp
  // and flags are plain ints; only the vector is an array.
  py::dict plain = vectorSampleToDict(value, nullptr, false);
  EXPECT_EQ(layoutOf(plain), (std::vector<KeyType>{{"timestamp", "int"}, {"flags", "int"}, {"vector", "float64"}}));
  EXPECT_EQ(reprOf(plain), "{'timestamp': 777, 'flags': 0, 'vector': array([0.5, 1.5])}");

  // A header whose validity flag is off is treated like a null one: no "header" key appears. The
  // temporary shared pointer lives until the end of the full expression, so the raw pointer stays
  // valid during the call.
  EXPECT_EQ(keysOf(vectorSampleToDict(value, gridHeader(0, 0, false).get(), false)),
            (std::vector<std::string>{"timestamp", "flags", "vector"}));
  // Debug appends the raw header keys at the end, while a valid chunk header goes to the front.
  py::dict debug = vectorSampleToDict(value, gridHeader(0, 0).get(), true);
  EXPECT_EQ(layoutOf(debug), (std::vector<KeyType>{{"header", "dict"},
                                                   {"timestamp", "int"},
                                                   {"flags", "int"},
                                                   {"vector", "float64"},
                                                   {"rawheader", "uint32"},
                                                   {"rawheaderversion", "int"}}));
  EXPECT_EQ(valuesOf<uint32_t>(debug["rawheader"]), (std::vector<uint32_t>{0x11111111, 0x22222222}));
  // The version byte is passed on undivided: 1 << 5 | 2 is 34.
  EXPECT_EQ(debug["rawheaderversion"].cast<int>(), 34);

  // An extra header that is not a whole number of words keeps only its whole words.
  const uint8_t six[6] = {1, 0, 0, 0, 9, 9};
  // Six bytes hold one whole 32-bit word, 1, and the two trailing 9s are dropped.
  EXPECT_EQ(valuesOf<uint32_t>(vectorBytesToPython(six, sizeof six, 2)), (std::vector<uint32_t>{1}));
}

// Builds the 52-byte extra header of a demodulator vector. The fields get different values, so
// that two swapped offsets show up in the properties. Bytes 14 and 15 belong to no field written
// here and stay zero.
std::vector<uint8_t> demodHeader() {
  std::vector<uint8_t> h(52, 0);
  put<uint64_t>(h, 0, 123456789);
  put<uint32_t>(h, 8, 17);
  h[12] = 1;
  h[13] = 3;
  put<uint32_t>(h, 16, 40);
  put<uint32_t>(h, 20, 41);
  put<uint32_t>(h, 24, 42);
  put<uint32_t>(h, 28, 43);
  put<double>(h, 32, 0.5);
  put<double>(h, 40, 1e6);
  put<uint16_t>(h, 48, 2);
  put<uint16_t>(h, 50, 3);
  return h;
}

TEST_F(VectorRecords, DemodulatorVectorGivesScaledXYAndItsProperties) {
  // The element type is the 4-byte one although the data are 64-bit integers: header and data make
  // 84 bytes, which 8-byte elements could not count evenly. The integers are x, y pairs: with
  // scaling 0.5, (2, -4) and (6, 8) give x = 1, 3 and y = -2, 4.
  const auto value = transferred<FenwyDemodulatorVectorData>(2, demodHeader(), 2, bytesOf<int64_t>({2, -4, 6, 8}));
  // The scaling comes from the extra header, so the checks below mean nothing if it was not
  // decoded.
  ASSERT_TRUE(value.extraHeaderDecoded);
  EXPECT_EQ(reprOf(demodVectorToXY(value)), "{'x': array([1., 3.]), 'y': array([-2.,  4.])}");

  qvDataChunk<FenwyDemodulatorVectorData> chunk = chunkOf<FenwyDemodulatorVectorData>({value});
  py::list records = chunkToPython(chunk, true, false);
  ASSERT_EQ(py::len(records), 1u);
  py::handle record = records[0];
  EXPECT_EQ(layoutOf(record),
            (std::vector<KeyType>{{"timestamp", "int"}, {"flags", "int"}, {"vector", "dict"}, {"properties", "dict"}}));
  // The record's time stamp is the vector's; the extra header's own is among the properties.
  EXPECT_EQ(record["timestamp"].cast<uint64_t>(), 777u);
  // The single bytes at offsets 12 and 13 come out differently: the first as a bool, the second as
  // an int.
  EXPECT_EQ(reprOf(record["properties"]),
            "{'timestamp': 123456789, 'timestampdiff': 17, 'abortconfig': True, 'triggersource': 3, "
            "'triggerlength': 40, 'triggerindex': 41, 'triggertag': 42, 'awgtag': 43, 'scaling': 0.5, "
            "'centerfreq': 1000000.0, 'oscillatorsource': 2, 'signalsource': 3}");

  // Converting the same chunk again with a valid header and debug on shows both additions at once,
  // with the properties still last.
  chunk.header = gridHeader(4, 4);
  py::list debug = chunkToPython(chunk, true, true);
  EXPECT_EQ(keysOf(debug[0]), (std::vector<std::string>{"header", "timestamp", "flags", "vector", "rawheader",
                                                        "rawheaderversion", "properties"}));
  EXPECT_EQ(shapeOf(debug[0]["vector"]["x"]), (std::vector<int64_t>{2}));  // a grid does not reshape vectors
}

TEST_F(VectorRecords, ResultLoggerAndScopeVectorsAddTheirProperties) {
  // Only the doubles at offsets 16 and 24 reach the properties. The first 16 bytes stay zero and
  // have no key.
  std::vector<uint8_t> logger(32, 0);
  put<double>(logger, 16, 2.5);
  put<double>(logger, 24, 3.5);
  const auto loggerValue = transferred<FenwyResultLoggerVectorData>(5, logger, 1, bytesOf<double>({7.0}));
  py::list loggerRecords = chunkToPython(chunkOf<FenwyResultLoggerVectorData>({loggerValue}), true, false);
  EXPECT_EQ(
      reprOf(loggerRecords),
      "[{'timestamp': 777, 'flags': 0, 'vector': array([7.]), 'properties': {'scaling': 2.5, 'centerfreq': 3.5}}]");

  // Bytes 12 to 15 are left zero, because the scaling starts at offset 16. The header is 64 bytes,
  // or 16 words.
  std::vector<uint8_t> scope(64, 0);
  put<uint64_t>(scope, 0, 1001);
  put<uint32_t>(scope, 8, 4);
  put<double>(scope, 16, 0.25);
  put<double>(scope, 24, 5e6);
  put<uint64_t>(scope, 32, 2002);
  put<uint32_t>(scope, 40, 6);
  put<uint32_t>(scope, 44, 7);
  put<uint32_t>(scope, 48, 8);
  put<uint32_t>(scope, 52, 9);
  put<uint32_t>(scope, 56, 10);
  put<uint32_t>(scope, 60, 11);
  const auto scopeValue = transferred<FenwyScopeVectorData>(2, scope, 2, bytesOf<uint32_t>({1, 2}));
  py::list scopeRecords = chunkToPython(chunkOf<FenwyScopeVectorData>({scopeValue}), true, true);
  // Debug alone brings no "header" key: the chunk was made without a header and so has a default
  // one that is not valid.
  EXPECT_EQ(keysOf(scopeRecords[0]),
            (std::vector<std::string>{"timestamp", "flags", "vector", "rawheader", "rawheaderversion", "properties"}));
  EXPECT_EQ(reprOf(scopeRecords[0]["properties"]),
            "{'sampletimestamp': 1001, 'dt': 4, 'scaling': 0.25, 'centerfreq': 5000000.0, 'triggertimestamp': 2002, "
            "'inputselect': 6, 'averagecount': 7, 'segments': 8, 'totalsegments': 9, 'firstsegmentindex': 10, "
            "'missedtriggers': 11}");
}

TEST_F(VectorRecords, ChunkOfVectorsGivesOneRecordEachWithItsOwnHeader) {
  // The two vectors have different element types, so each sample must be converted by its own type
  // and not by that of the first.
  const auto a = transferred<CoreVectorData>(0, {}, 0, {1, 2, 3}, 10);
  const auto b = transferred<CoreVectorData>(6, {}, 0, {'h', 'i', 0}, 20);
  py::list records = chunkToPython(chunkOf<CoreVectorData>({a, b}, gridHeader(0, 0)), true, false);
  ASSERT_EQ(py::len(records), 2u);
  EXPECT_EQ(reprOf(records[0]["vector"]), "array([1, 2, 3], dtype=uint8)");
  EXPECT_EQ(reprOf(records[1]["vector"]), "'hi'");
  EXPECT_EQ(records[1]["timestamp"].cast<uint64_t>(), 20u);
  // Each record gets its own dictionary, so a script that edits the header of one record does not
  // change the others.
  EXPECT_FALSE(records[0]["header"].is(records[1]["header"]));
  // With no samples there is no record to carry the header, so the list is empty even though the
  // header is valid.
  EXPECT_EQ(py::len(chunkToPython(chunkOf<CoreVectorData>({}, gridHeader(2, 2)), true, true)), 0u);
}

}  // namespace
}  // namespace vexal::testing
