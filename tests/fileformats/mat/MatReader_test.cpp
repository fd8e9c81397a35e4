// Reading MAT elements: both tag forms, every class, compressed elements, and refusal of malformed input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "fileformats/mat/MATInput.h"
#include "fileformats/mat/support/MatBytes.h"
#include "fileformats/mat/support/MatRead.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::as;
using test::Bytes;
using test::dimsOf;
using test::field;
using test::hexBytes;
using test::nameOf;
using test::readElements;
using test::serialized;

// Parts are joined with nothing between or after them, so an element that needs padding to eight
// bytes must bring its own.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// compressBound gives the largest size the packed data can take, so the buffer is big enough
// before the real length is known. compress then overwrites `size` with the length it used, and
// the resize cuts the unused tail, which would otherwise count as part of the element.
Bytes zlibCompressed(const Bytes& plain) {
  uLongf size = compressBound(plain.size());
  Bytes packed(size);
  compress(packed.data(), &size, plain.data(), plain.size());
  packed.resize(size);
  return packed;
}

// A compressed element around `plain`, unpadded as MATLAB and libmatio write it.
Bytes compressedElement(const Bytes& plain) {
  const Bytes packed = zlibCompressed(plain);
  Bytes element = hexBytes("0F 00 00 00");
  // The tag of a compressed element counts the packed bytes, not the size after inflation. The
  // four bytes are copied as they lie in memory, so they agree with the little-endian type word
  // before them only on a little-endian host.
  const uint32_t size = static_cast<uint32_t>(packed.size());
  element.insert(element.end(), reinterpret_cast<const uint8_t*>(&size), reinterpret_cast<const uint8_t*>(&size) + 4);
  element.insert(element.end(), packed.begin(), packed.end());
  return element;
}

// The message of the QVException that reading `bytes` raises.
std::string readFailure(const Bytes& bytes) {
  return test::thrownText<QVException>([&] { readElements(bytes); });
}

// A complete 1 x 1 uint8 array "x" with the value 7, in 64 bytes. The tests below patch it by
// offset: 4 is the outer length (56), 8 the tag of the flags, 16 the class, 28 the length of the
// dimensions, 32 and 36 the two dimensions, 44 the name length, 48 the name, and 56 the small data
// element, whose own length sits at 58.
const Bytes kScalarX =
    hexBytes("0E 00 00 00 38 00 00 00 06 00 00 00 08 00 00 00 09 00 00 00 00 00 00 00 05 00 00 00 08 00 00 00"
             " 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 78 00 00 00 00 00 00 00 02 00 01 00 07 00 00 00");

// An array of class `flagsWord` named "d", 1 x n, with the given data sub-element.
Bytes arrayWithData(const std::string& flagsWord, int n, const std::string& data) {
  // The part before `data` takes 48 bytes: flags 16, dimensions 16, name 16. In the finished
  // element, with its 8-byte tag, the row count is at offset 32 and the column count at 36, which
  // the overflow case further down relies on. `n` goes into one byte, so it must stay below 256.
  const Bytes body =
      concat({hexBytes("06 00 00 00 08 00 00 00 " + flagsWord + " 00 00 00 00 05 00 00 00 08 00 00 00 01 00 00 00"),
              Bytes{static_cast<uint8_t>(n), 0, 0, 0}, hexBytes("01 00 00 00 01 00 00 00 64 00 00 00 00 00 00 00"),
              hexBytes(data)});
  Bytes element = hexBytes("0E 00 00 00");
  // Only the lowest length byte is set, so the body must be shorter than 256 bytes. With 16 bytes
  // of data it is 48 + 16 = 64.
  element.push_back(static_cast<uint8_t>(body.size()));
  element.insert(element.end(), {0, 0, 0});
  return concat({element, body});
}

TEST(MatReader, TagsInBothForms) {
  // The upper half of the first word tells the forms apart. In 02 00 01 00 it is 1, so this is a
  // small element: type 2, one byte, and the value 7 in the second word. In 0E 00 00 00 it is
  // zero, so the second word, 0x38, is the length 56 and the tag carries no data.
  for (auto [hex, type, bytes, small, data] : {std::tuple{"02 00 01 00 07 00 00 00", 2u, 1u, true, 7u},
                                               std::tuple{"0E 00 00 00 38 00 00 00", 14u, 56u, false, 0u}}) {
    const Bytes raw = hexBytes(hex);
    std::istringstream in(std::string(raw.begin(), raw.end()));
    MATTag tag;
    readTag(in, tag);
    EXPECT_EQ(tag.type, type);
    EXPECT_EQ(tag.bytes, bytes);
    // Here `compressed` means the small form with its data inside the tag; it has nothing to do
    // with zlib.
    EXPECT_EQ(tag.compressed, small);
    EXPECT_EQ(tag.data, data);
  }
}

TEST(MatReader, ScalarFromASmallDataElementLeavesTheStreamAtTheNextElement) {
  const Bytes two = concat({kScalarX, kScalarX});
  std::istringstream in(std::string(two.begin(), two.end()));
  auto x = readElement(in);
  // The first element ends at 8 + 56 = 64. The value takes one byte of its small element, but the
  // reader must also pass the three unused bytes, or the next tag would be read from the wrong
  // place.
  EXPECT_EQ(in.tellg(), 64);
  auto& array = as<MATArray<uint8_t>>(x);
  EXPECT_EQ(array.real, std::vector<uint8_t>{7});
  EXPECT_EQ(dimsOf(x), std::make_pair(1, 1));
  EXPECT_EQ(nameOf(x), "x");
  // The children of a numeric array are its flags, dimensions and name; the values are held in
  // `real` instead.
  EXPECT_EQ(x->children.size(), 3u);
  EXPECT_NE(readElement(in), nullptr);
}

// The first expected message belongs to the small element with the value 7 at the end of kScalarX,
// the second to the outer tag at its start. The texts are compared literally, so a change of
// wording in the reader's log has to be made here too.
TEST(MatReader, LogsEveryTagAtStatusSeverity) {
  test::LogCapture log;
  readElements(kScalarX);
  EXPECT_TRUE(log.contains(logging::Severity::status,
                           "Deserialized MATTag: Type: miUINT8, bytes: 1, compressed: 1, zipped: 0."));
  EXPECT_TRUE(log.contains(logging::Severity::status,
                           "Deserialized MATTag: Type: miMATRIX, bytes: 56, compressed: 0, zipped: 0."));
  EXPECT_TRUE(log.contains(logging::Severity::status,
                           "Deserialized MATFlags: Type: mxUINT8_CLASS, complex: 0, global: 0, logical: 0."));
  EXPECT_TRUE(log.contains(logging::Severity::status, "Deserializing MATArray."));
}

TEST(MatReader, DoubleArraysWidenNarrowerStoredTypes) {
  // Class 6 is double, but the data element has type 2, so each value is one unsigned byte. The
  // array must still come out as doubles.
  auto widened = readElements(arrayWithData("06 00 00 00", 3, "02 00 00 00 03 00 00 00 01 02 03 00 00 00 00 00"));
  EXPECT_EQ(as<MATArray<double>>(widened.at(0)).real, (std::vector{1.0, 2.0, 3.0}));
  // Type 3 is a signed 16-bit integer: FF FF gives -1, not 65535, so the sign has to survive the
  // widening.
  auto fromInt16 = readElements(arrayWithData("06 00 00 00", 2, "03 00 00 00 04 00 00 00 FF FF 05 00 00 00 00 00"));
  EXPECT_EQ(as<MATArray<double>>(fromInt16.at(0)).real, (std::vector{-1.0, 5.0}));
  // Type 7 is single precision, and 00 00 80 3F is 1.0f. Unlike the integer types above, it is
  // refused as storage for a double array.
  EXPECT_EQ(readFailure(arrayWithData("06 00 00 00", 1, "07 00 00 00 04 00 00 00 00 00 80 3F 00 00 00 00")),
            "Unsupported compression method of double values.");
}

TEST(MatReader, CellsAndStructsHoldTheirElementsAfterTheirHeader) {
  MATCell cell("c", 1, 2);
  cell.setCell(0, std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector{1.0}));
  cell.setCell(1, std::make_shared<MATArray<uint8_t>>("", uint8_t{2}));
  auto readCell = readElements(serialized(cell)).at(0);
  // Flags, dimensions and name come first, then the two cells: 3 + 2 = 5. The first cell is
  // therefore child 3.
  EXPECT_EQ(readCell->children.size(), 5u);
  EXPECT_EQ(as<MATArray<double>>(readCell->children[3]).real, std::vector{1.0});

  MATStruct s("s", 1, 1, std::vector<std::string>{"a", "bcd"});
  s.setField(0, 0, 1, std::make_shared<MATString>("", "text"));
  auto readStruct = readElements(serialized(s)).at(0);
  // A struct has two more header elements than a cell, the name length and the names, so its
  // fields start at child 5. Field "a" was never set but still takes a place: 3 + 2 + 2 = 7.
  EXPECT_EQ(readStruct->children.size(), 7u);
  EXPECT_EQ(test::fieldNamesOf(readStruct), (std::vector<std::string>{"a", "bcd"}));
  EXPECT_EQ(test::textOf(field(readStruct, "bcd")), "text");
  // The string was made with an empty name, yet it comes back with the name of the field it was
  // put in.
  EXPECT_EQ(nameOf(field(readStruct, "bcd")), "bcd");
}

TEST(MatReader, CompressedElementGivesTheArrayInside) {
  // The plain element starts directly after the packed bytes, so the reader has to step over
  // exactly the length in the tag. Rounding it up to eight, as for other elements, could skip the
  // start of the next tag.
  auto elements = readElements(concat({compressedElement(kScalarX), kScalarX}));
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(as<MATArray<uint8_t>>(elements[0]).real, std::vector<uint8_t>{7});
  EXPECT_EQ(nameOf(elements[1]), "x");
}

TEST(MatReader, SmallElementsReadAsEmptyPositions) {
  // The element is consumed and keeps its place in the result, but as a null pointer. Code that
  // walks the elements or children must expect null entries.
  EXPECT_EQ(readElements(hexBytes("02 00 01 00 07 00 00 00")).at(0), nullptr);
  // A 1 x 1 cell whose only position holds a small element.
  auto cell = readElements(hexBytes("0E 00 00 00 30 00 00 00 06 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00"
                                    " 05 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00"
                                    " 02 00 01 00 07 00 00 00"));
  ASSERT_EQ(cell.at(0)->children.size(), 4u);
  EXPECT_EQ(cell.at(0)->children[3], nullptr);
}

TEST(MatReader, NumericElementAtTheTopLevel) {
  // FE FF FF FF is -2 as a signed 32-bit value. No matrix surrounds the numbers here, so they come
  // back as MATNumeric, which must also write the same bytes again.
  auto read = readElements(hexBytes("05 00 00 00 08 00 00 00 01 00 00 00 FE FF FF FF")).at(0);
  EXPECT_EQ(as<MATNumeric<int32_t>>(read).data, (std::vector<int32_t>{1, -2}));
  EXPECT_EQ(test::serialized(*read), hexBytes("05 00 00 00 08 00 00 00 01 00 00 00 FE FF FF FF"));
}

TEST(MatReader, DecompressVectorInflatesAndReportsZlibErrors) {
  // A run of one letter packs into a tiny fraction of its size, so the output is far larger than
  // the input and cannot be sized from it.
  const Bytes plain(100000, 'a');
  const Bytes packed = zlibCompressed(plain);
  std::vector<char> out;
  decompressVector(std::vector<char>(packed.begin(), packed.end()), out);
  EXPECT_EQ(out, std::vector<char>(plain.begin(), plain.end()));
  out.clear();
  try {
    // zlib requires the first two bytes, read as one big-endian number, to be a multiple of 31.
    // 'x' and 'y' give 0x7879 = 30841, which leaves 27, so inflation stops at the header with code
    // -3.
    decompressVector({'x', 'y'}, out);
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Error during zlib decompression: (-3) incorrect header check");
  }
}

TEST(MatReader, CharacterAndLogicalArraysAreReadFully) {
  MATStruct s("", 1, 1, std::vector<std::string>{"name", "flag"});
  s.setField(0, 0, 0, std::make_shared<MATString>("", "abc\xE9"));
  s.setField(0, 0, 1, std::make_shared<MATLogicArray<bool>>("", 1));
  auto readStruct = readElements(serialized(s)).at(0);
  EXPECT_EQ(as<MATString>(field(readStruct, "name")).data, (std::vector<uint16_t>{'a', 'b', 'c', 0xE9}));
  auto flag = field(readStruct, "flag");
  EXPECT_EQ(as<MATArray<uint8_t>>(flag).real, std::vector<uint8_t>{1});
  // The low byte 0x09 is the uint8 class and 0x200 is the logical bit. A logical array is thus
  // read as uint8 values, and only the flags tell that it was logical.
  EXPECT_EQ(test::flagsOf(flag), 0x209u);
  // The same character array stored as UTF-8, as libmatio writes it.
  auto utf8 = readElements(arrayWithData("04 00 00 00", 4, "10 00 00 00 05 00 00 00 61 62 63 C3 A9 00 00 00"));
  // The dimensions count characters, not stored bytes: the five bytes give four values because C3
  // A9 decodes to the single unit 0xE9.
  EXPECT_EQ(as<MATString>(utf8.at(0)).data, (std::vector<uint16_t>{'a', 'b', 'c', 0xE9}));
}

TEST(MatReader, ReadTreesWriteBackTheSameBytes) {
  MATStruct s("", 1, 2, std::vector<std::string>{"a", "b"});
  // Only two of the four positions in this 1 x 2 struct are set. The other two are written as
  // empty matrices, and these, the negative 64-bit value and the imaginary part must all survive
  // reading for the bytes to match.
  s.setField(0, 0, 0, std::make_shared<MATArray<int64_t>>("", 2, 1, mxINT64_CLASS, std::vector<int64_t>{-1, 1}));
  s.setField(0, 1, 1,
             std::make_shared<MATArray<float>>("", 1, 1, mxSINGLE_CLASS, std::vector{1.5f}, std::vector{2.5f}));
  const Bytes bytes = serialized(s);
  auto read = readElements(bytes).at(0);
  EXPECT_EQ(serialized(*read), bytes);
}

// `name` also becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct MalformedCase {
  const char* name;
  Bytes bytes;
  std::string message;
};

class MatMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MatMalformed, RefusedWithItsMessage) { EXPECT_EQ(readFailure(GetParam().bytes), GetParam().message); }

// Works on its own copy, so kScalarX stays intact for the other cases, and `at` throws if the
// offset lies outside the element.
Bytes withByte(Bytes bytes, std::size_t offset, uint8_t value) {
  bytes.at(offset) = value;
  return bytes;
}

// Builds an unnamed 1 x 1 struct up to and including its field names, with no field values after
// them. The dimensions are again at offsets 32 and 36.
Bytes structNamed(const std::string& lengthElement, const std::string& namesElement) {
  Bytes element = concat({hexBytes("0E 00 00 00 00 00 00 00 06 00 00 00 08 00 00 00 02 00 00 00 00 00 00 00"
                                   " 05 00 00 00 08 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00"),
                          hexBytes(lengthElement), hexBytes(namesElement)});
  // The length is only known once the parts are joined. It leaves out the 8-byte tag itself and is
  // written as one byte, so the element must stay below 264 bytes.
  element[4] = static_cast<uint8_t>(element.size() - 8);
  return element;
}

// memcpy allows any alignment, but nothing checks the range: offset + 4 must not pass the end. The
// overflow case sets both dimensions to 0x7FFFFFFF. Their product is 1 modulo 2^32, which would
// fit the single double stored there, so only a wider product reveals the mismatch.
Bytes withWord(Bytes bytes, std::size_t offset, uint32_t value) {
  std::memcpy(bytes.data() + offset, &value, 4);
  return bytes;
}

// Most cases change one spot of a valid element, so that the message belongs to one check. Byte 35
// is the top byte of the row count: 0xFF turns 1 into 0xFF000001, which is -16777215. Byte 47 is
// the top byte of the name length: 0x8D makes it 0x8D000001 = 2365587457, while 64 - 48 = 16 bytes
// remain.
INSTANTIATE_TEST_SUITE_P(
    Reader, MatMalformed,
    ::testing::Values(
        MalformedCase{"sparse", withByte(kScalarX, 16, 5), "Not yet implemented."},
        MalformedCase{"object", withByte(kScalarX, 16, 3), "Not yet implemented."},
        MalformedCase{"unknownTopLevelType", hexBytes("08 00 00 00 00 00 00 00"), "Not yet implemented."},
        MalformedCase{"corruptZlib", hexBytes("0F 00 00 00 04 00 00 00 12 34 56 78"),
                      "Error during zlib decompression: (-3) incorrect header check"},
        MalformedCase{"truncatedZlib",
                      [] {
                        Bytes e = compressedElement(kScalarX);
                        // Six bytes are more than the four of zlib's closing checksum, so the cut
                        // also reaches the packed data. Inflation then runs out of input, code -5,
                        // for which zlib supplies no text; hence the empty end of the message.
                        e.resize(e.size() - 6);
                        // The length must match the shortened element again, or the check against
                        // the remaining input would refuse it before zlib sees it.
                        e[4] = static_cast<uint8_t>(e.size() - 8);
                        return e;
                      }(),
                      "Error during zlib decompression: (-5) "},
        MalformedCase{"elementLongerThanTheInput", withByte(kScalarX, 4, 0x40),
                      "Malformed MAT data: an element of 64 bytes where only 56 remain."},
        MalformedCase{"smallElementOfFiveBytes", withByte(kScalarX, 58, 5),
                      "Malformed MAT data: a small data element of 5 bytes."},
        MalformedCase{"negativeDimension", withByte(kScalarX, 35, 0xFF),
                      "Malformed MAT data: negative array dimensions -16777215 x 1."},
        MalformedCase{"threeDimensions", withByte(kScalarX, 28, 12),
                      "Malformed MAT data: an array of 3 dimensions, where only two are supported."},
        MalformedCase{"dataOfTheWrongType", withByte(kScalarX, 56, 1),
                      "Malformed MAT data: data of type miINT8 in an array of class mxUINT8_CLASS."},
        MalformedCase{"fewerValuesThanTheDimensions", withByte(kScalarX, 36, 2),
                      "Malformed MAT data: 2 values of miUINT8 in a data element of 1 bytes."},
        MalformedCase{
            "countsOverflowingThirtyTwoBits",
            withWord(withWord(arrayWithData("06 00 00 00", 1, "09 00 00 00 08 00 00 00 00 00 00 00 00 00 00 00"), 32,
                              0x7FFFFFFF),
                     36, 0x7FFFFFFF),
            "Malformed MAT data: 4611686014132420609 values of miDOUBLE in a data element of 8 bytes."},
        MalformedCase{"fieldNameLengthZero", structNamed("05 00 04 00 00 00 00 00", "01 00 00 00 00 00 00 00"),
                      "Malformed MAT data: field name length 0."},
        MalformedCase{"fieldNamesNotAMultipleOfTheLength",
                      structNamed("05 00 04 00 03 00 00 00", "01 00 00 00 04 00 00 00 61 62 00 00 00 00 00 00"),
                      "Malformed MAT data: field names of 4 bytes for the name length 3."},
        MalformedCase{"flagsOfAnotherType", withByte(kScalarX, 8, 5),
                      "Malformed MAT data: array flags with the tag miINT32 of 8 bytes."},
        MalformedCase{"nameLongerThanTheInput", withByte(kScalarX, 47, 0x8D),
                      "Malformed MAT data: a read of 2365587457 bytes where only 16 remain."},
        MalformedCase{"truncatedTag", hexBytes("0E 00 00"),
                      "Malformed MAT data: a tag of 8 bytes where only 3 remain."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MatReader, CellCountsBeyondTheInputAreRefusedBeforeTheyAllocate) {
  // A cell claiming 2^31-1 x 2^31-1 elements in 48 bytes.
  const Bytes cell = hexBytes("0E 00 00 00 28 00 00 00 06 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00"
                              " 05 00 00 00 08 00 00 00 FF FF FF 7F FF FF FF 7F 01 00 00 00 00 00 00 00");
  // The header uses up all 40 bytes of the body, so none are left for elements. The count must be
  // compared with that before any container is sized by it.
  EXPECT_EQ(readFailure(cell), "Malformed MAT data: a cell of 4611686014132420609 elements in 0 bytes.");
}

TEST(MatReader, StructWithoutFieldsDoesNotLoopOverItsElements) {
  // 2^31-1 x 2^31-1 struct elements but no field: nothing to read, no time spent.
  const Bytes s = structNamed("05 00 04 00 01 00 00 00", "01 00 00 00 00 00 00 00");
  const Bytes wide = withWord(withWord(s, 32, 0x7FFFFFFF), 36, 0x7FFFFFFF);
  auto read = readElements(wide).at(0);
  // The same huge dimensions that a cell is refused for are accepted here. The children are just
  // the three header elements, the name length and the empty list of names.
  EXPECT_EQ(read->children.size(), 5u);
}

TEST(MatReader, NestingIsBoundedInsteadOfExhaustingTheStack) {
  // Cells nested one inside the other, deeper than the reader allows.
  Bytes inner = kScalarX;
  for (unsigned level = 0; level < MATInput::kMaxDepth + 5; ++level) {
    MATCell cell("", 1, 1);
    Bytes head = serialized(cell);
    head.resize(head.size() - 56);  // drop the placeholder, put the inner element there
    Bytes element = concat({head, inner});
    // The tag must cover the header and everything nested inside. This outgrows one byte after a
    // few levels, so the whole word is replaced.
    const uint32_t size = static_cast<uint32_t>(element.size() - 8);
    std::memcpy(element.data() + 4, &size, 4);
    inner = std::move(element);
  }
  // The loop follows kMaxDepth, but the message spells out 200, so a new limit needs a new text
  // here.
  EXPECT_EQ(readFailure(inner), "Malformed MAT data: elements nested deeper than 200 levels.");
}

TEST(MatReader, CompressionInsideCompressionIsRefused) {
  // The outer element inflates without error. The refusal comes when its content turns out to be
  // another element of type 15.
  EXPECT_EQ(readFailure(compressedElement(compressedElement(kScalarX))),
            "Malformed MAT data: a compressed element inside a compressed element.");
}

TEST(MatReader, EveryCutOfAValidStreamReadsOrIsRefused) {
  MATStruct s("", 1, 2, std::vector<std::string>{"a", "bb"});
  s.setField(0, 0, 0, std::make_shared<MATString>("", "xyz"));
  s.setField(
      0, 1, 1,
      std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector{1.0, 2.0}, std::vector{3.0, 0.0}));
  const Bytes whole = concat({serialized(s), compressedElement(serialized(s)), kScalarX});
  // The cuts begin with an empty input and pass through tags, padding, names, values and packed
  // data. Only QVException is caught, so any other exception, such as a failed allocation from a
  // bad length, fails the test. A cut between two elements may simply read as a shorter stream.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    const Bytes part(whole.begin(), whole.begin() + cut);
    try {
      readElements(part);
    } catch (const QVException&) {
      // refused with a message: what a cut stream must give
    }
  }
  EXPECT_EQ(readElements(whole).size(), 3u);
}

}  // namespace
}  // namespace vexal
