// The bytes of MAT elements as the writer lays them out: header, tags, sub-elements, padding and sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATContainers.h"
#include "fileformats/mat/MATFileHeader.h"
#include "fileformats/mat/MATString.h"
#include "fileformats/mat/MATSubElements.h"
#include "fileformats/mat/support/MatBytes.h"
#include "foundation/Exceptions.h"

namespace vexal {
namespace {

using test::Bytes;
using test::hexBytes;
using test::hexText;
using test::serialized;
using test::serializedAsTopLevel;

// Flags, dimensions and name sub-elements of an array.
std::string head(const std::string& flagsWord, const std::string& dims, const std::string& name) {
  // Flags are 8 bytes of type 6 and dimensions 8 bytes of type 5, each behind an 8-byte tag, so
  // both together take 32 bytes. The name argument must bring its own tag and padding.
  return "06 00 00 00 08 00 00 00 " + flagsWord + " 00 00 00 00 05 00 00 00 08 00 00 00 " + dims + " " + name;
}
// An empty name is a bare tag of type 1 with length 0, so an unnamed element is 8 bytes shorter
// than one with a name of up to 8 characters.
const std::string kNoName = "01 00 00 00 00 00 00 00";
const std::string kOneByOne = "01 00 00 00 01 00 00 00";

// Both sides are turned into the same hex text, so the spacing of the expected string does not
// matter and a failure prints readable bytes.
#define EXPECT_BYTES(actual, expected) EXPECT_EQ(hexText(actual), hexText(hexBytes(expected)))

// The 128 bytes are 124 of text, padded with spaces, 2 of version and 2 of endian indicator.
// Version 0x0100 and the indicator are written low byte first, so a little-endian file shows 00 01
// and then "IM".
TEST(MatHeader, TextSpacesVersionAndEndianIndicator) {
  std::ostringstream out;
  writeMATFileHeader(out);
  const std::string header = out.str();
  ASSERT_EQ(header.size(), 128u);
  const std::string text = "MATLAB 5.0 MAT-file, Created by roRURE";
  EXPECT_EQ(header.substr(0, text.size()), text);
  EXPECT_EQ(header.substr(text.size(), 124 - text.size()), std::string(124 - text.size(), ' '));
  EXPECT_EQ(hexText(test::toBytes(header.substr(124))), "00 01 49 4D");
}

// The size field 0x38 = 56 counts flags 16, dimensions 16, name 16 and data 8. The element's own
// 8-byte tag comes on top, which gives 64. In the small data form, type 2 and length 1 share the
// first four bytes and the value fills the other four.
TEST(MatElements, ScalarUint8IsSixtyFourBytesWithASmallDataElement) {
  MATArray<uint8_t> x("x", uint8_t{7});
  EXPECT_BYTES(serialized(x), "0E 00 00 00 38 00 00 00 " +
                                  head("09 00 00 00", kOneByOne, "01 00 00 00 01 00 00 00 78 00 00 00 00 00 00 00") +
                                  " 02 00 01 00 07 00 00 00");
  EXPECT_EQ(x.serializedSize(), 64u);
}

TEST(MatElements, ScalarUint32UsesTheSmallFormOfUint32) {
  MATArray<uint32_t> v("v", uint32_t{0x01020304});
  const Bytes bytes = serialized(v);
  EXPECT_EQ(hexText(Bytes(bytes.end() - 8, bytes.end())), "06 00 04 00 04 03 02 01");
  // Offset 16 is the first byte of the flags word, behind the element tag and the flags tag of 8
  // bytes each.
  EXPECT_EQ(bytes[16], 0x0D);  // class uint32
}

// Each character becomes a 16-bit code, so "AB" has 4 data bytes. The tag states 4, and the
// padding up to 8 is counted only in the size of the whole element.
TEST(MatElements, StringWritesSixteenBitCodes) {
  MATString s("s", "AB");
  EXPECT_BYTES(serialized(s),
               "0E 00 00 00 40 00 00 00 " +
                   head("04 00 00 00", "01 00 00 00 02 00 00 00", "01 00 00 00 01 00 00 00 73 00 00 00 00 00 00 00") +
                   " 04 00 00 00 04 00 00 00 41 00 42 00 00 00 00 00");
}

// Where char is signed, a direct widening of this byte would give 0xFFE9; the code has to go
// through the unsigned value.
TEST(MatElements, StringKeepsTheUnsignedValueOfEachByte) {
  MATString s("", "\xE9");
  EXPECT_EQ(s.data, std::vector<uint16_t>{0x00E9});
  const Bytes bytes = serialized(s);
  EXPECT_EQ(hexText(Bytes(bytes.end() - 8, bytes.end())), "E9 00 00 00 00 00 00 00");
}

// The default array has class uint8 (9) whatever its template type. Its size is 16 + 16 + 8 + 8 =
// 48 plus the tag of 8, a sum the offsets in the cell test rely on.
TEST(MatElements, PlaceholderIsFiftySixBytes) {
  MATArray<double> placeholder;
  EXPECT_BYTES(serialized(placeholder), "0E 00 00 00 30 00 00 00 " +
                                            head("09 00 00 00", "00 00 00 00 00 00 00 00", kNoName) +
                                            " 02 00 00 00 00 00 00 00");
}

TEST(MatElements, NamesTurnDotsIntoUnderscoresAndAreZeroPadded) {
  MATName name("a.b");
  EXPECT_BYTES(serialized(name), "01 00 00 00 03 00 00 00 61 5F 62 00 00 00 00 00");
  // A rename applies the same replacement and computes the padding anew: 9 characters need 7 zeros
  // to reach 16.
  name.updateName("c.d.e.f.g");
  EXPECT_EQ(name.name, "c_d_e_f_g");
  EXPECT_EQ(name.padding, 7u);
  MATName empty("");
  EXPECT_BYTES(serialized(empty), kNoName);
}

// The slot width is the longest name plus a terminating zero, 3 + 1 = 4. Child 3 states this width
// and child 4 holds the names, here 2 * 4 = 8 bytes, with "a" filled up to its slot.
TEST(MatElements, StructFieldNamesArePaddedToTheLongestNamePlusOne) {
  MATStruct s("", 1, 1, std::vector<std::string>{"a", "bcd"});
  EXPECT_BYTES(serialized(*s.children[3]), "05 00 04 00 04 00 00 00");
  EXPECT_BYTES(serialized(*s.children[4]), "01 00 00 00 08 00 00 00 61 00 00 00 62 63 64 00");
  const char* names[] = {"a", "bcd"};
  MATStruct fromArray("", 1, 1, 2, names);
  EXPECT_EQ(serialized(fromArray), serialized(s));
}

// Fields are found by name, so a repeated name would be ambiguous; the constructor throws before
// such a struct can exist.
TEST(MatElements, StructRefusesDuplicateFieldNames) {
  EXPECT_THROW(MATStruct("", 1, 1, std::vector<std::string>{"flags", "x", "flags"}), QVException);
}

// At top level a 1 x 1 struct dissolves and each field becomes a variable under its field name,
// which setField has already given to the value. A struct of several elements is written whole,
// and one of 0 x 0 writes nothing.
TEST(MatElements, TopLevelStructOfOneElementWritesOnlyItsFieldsUnderTheirNames) {
  MATStruct root("", 1, 1, std::vector<std::string>{"x"});
  root.setField(0, 0, 0, std::make_shared<MATArray<uint8_t>>("", uint8_t{7}));
  MATArray<uint8_t> x("x", uint8_t{7});
  EXPECT_EQ(serializedAsTopLevel(root), serialized(x));

  MATStruct wide("", 1, 2, std::vector<std::string>{"x"});
  EXPECT_EQ(serializedAsTopLevel(wide), serialized(wide));
  MATStruct empty("", 0, 0, std::vector<std::string>{"x"});
  EXPECT_TRUE(serializedAsTopLevel(empty).empty());
}

TEST(MatElements, ClearNestedNamesKeepsOnlyTheTopLevelNames) {
  MATStruct root("", 1, 1, std::vector<std::string>{"dev"});
  auto dev = std::make_shared<MATStruct>("", 1, 1, std::vector<std::string>{"x"});
  auto x = std::make_shared<MATArray<uint8_t>>("", uint8_t{1});
  dev->setField(0, 0, 0, x);
  root.setField(0, 0, 0, dev);
  // Storing a value in a field renames the value, so before the call both levels carry names.
  EXPECT_EQ(static_cast<MATName&>(*x->children[2]).name, "x");
  // Called with level 0, it keeps the names of the root's direct fields, which become variable
  // names in the file, and clears those further down.
  root.clearNestedNames(0);
  EXPECT_EQ(static_cast<MATName&>(*dev->children[2]).name, "dev");
  EXPECT_EQ(static_cast<MATName&>(*x->children[2]).name, "");
}

TEST(MatElements, CellOfTwoByThreeWritesSixPlaceholders) {
  MATCell cell("c", 2, 3);
  const Bytes bytes = serialized(cell);
  MATArray<uint8_t> placeholder;
  const Bytes one = serialized(placeholder);
  // The cell's tag, flags, dimensions and one-letter name take 8 + 16 + 16 + 16 = 56 bytes, and
  // each placeholder takes another 56, which gives the offsets in the loop.
  ASSERT_EQ(bytes.size(), 8 + 16 + 16 + 16 + 6 * one.size());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Bytes(bytes.begin() + 56 + i * 56, bytes.begin() + 112 + i * 56), one);
  // Sharing saves memory, but a change made through one unset position would show in all the
  // others.
  EXPECT_EQ(cell.children[3], cell.children[8]) << "unset positions share one placeholder";
}

// Size 0x48 = 72 is 16 + 16 + 8 for the head and 16 for each part. An empty imaginary vector makes
// the array real and drops the second part.
TEST(MatElements, ComplexDoubleWritesRealThenImaginaryPart) {
  MATArray<double> z("", 1, 1, mxDOUBLE_CLASS, {1.5}, {-2.0});
  EXPECT_BYTES(serialized(z), "0E 00 00 00 48 00 00 00 " + head("06 08 00 00", kOneByOne, kNoName) +
                                  " 09 00 00 00 08 00 00 00 00 00 00 00 00 00 F8 3F"
                                  " 09 00 00 00 08 00 00 00 00 00 00 00 00 00 00 C0");
  MATArray<double> real("", 1, 1, mxDOUBLE_CLASS, {1.5}, {});
  EXPECT_FALSE(real.complex);
  EXPECT_EQ(serialized(real).size(), 64u);
}

struct DataCase {
  const char* name;
  // A function and not a finished element, so that each array is built inside its own test and an
  // exception is reported there.
  std::function<std::shared_ptr<MATBase>()> make;
  std::string dataBytes;  // everything after the name sub-element
};

class MatDataParts : public ::testing::TestWithParam<DataCase> {};

TEST_P(MatDataParts, DataSubElementBytes) {
  auto element = GetParam().make();
  const Bytes bytes = serialized(*element);
  // An unnamed array has 8 + 16 + 16 + 8 = 48 bytes before its data; the check guards the iterator
  // arithmetic on the next line.
  ASSERT_GE(bytes.size(), 48u);
  EXPECT_BYTES(Bytes(bytes.begin() + 48, bytes.end()), GetParam().dataBytes);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The type of the data part is independent of the array class. A double part that is all zero or
// empty is written as uint8 (type 2), whereas empty uint32 data keep type 6. The small form
// belongs to scalars built as such: a 1 x 1 int16 array built from a vector uses the normal form
// with padding.
INSTANTIATE_TEST_SUITE_P(
    ZeroRuleAndTypes, MatDataParts,
    ::testing::Values(
        DataCase{"zerosAsOneByteEach",
                 [] {
                   // Negative zero compares equal to zero, so it also shrinks to a zero byte and
                   // its sign is not written.
                   return std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector{0.0, -0.0, 0.0});
                 },
                 "02 00 00 00 03 00 00 00 00 00 00 00 00 00 00 00"},
        DataCase{"nonZeroKeepsDouble",
                 [] {
                   // One non-zero value is enough to keep all the values as doubles, here 2 * 8 =
                   // 0x10 bytes.
                   return std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector{0.0, 1.5});
                 },
                 "09 00 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F8 3F"},
        DataCase{"nanKeepsDouble",
                 [] { return std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector{kNaN}); },
                 "09 00 00 00 08 00 00 00 00 00 00 00 00 00 F8 7F"},
        DataCase{"emptyDouble",
                 [] { return std::make_shared<MATArray<double>>("", 0, 0, mxDOUBLE_CLASS, std::vector<double>{}); },
                 "02 00 00 00 00 00 00 00"},
        DataCase{"emptyUint32",
                 [] { return std::make_shared<MATArray<uint32_t>>("", 1, 0, mxUINT32_CLASS, std::vector<uint32_t>{}); },
                 "06 00 00 00 00 00 00 00"},
        DataCase{"zeroImaginaryPart",
                 [] {
                   // The rule is applied to each part separately: the real part stays double while
                   // the zero imaginary part takes one byte per value.
                   return std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector{1.0, 2.0},
                                                             std::vector{0.0, 0.0});
                 },
                 "09 00 00 00 10 00 00 00 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 40"
                 " 02 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00"},
        DataCase{
            "uint16RowPadded",
            [] {
              return std::make_shared<MATArray<uint16_t>>("", 1, 3, mxUINT16_CLASS, std::vector<uint16_t>{1, 2, 3});
            },
            "04 00 00 00 06 00 00 00 01 00 02 00 03 00 00 00"},
        DataCase{"int16ScalarInTheNormalForm",
                 [] { return std::make_shared<MATArray<int16_t>>("", 1, 1, mxINT16_CLASS, std::vector<int16_t>{-2}); },
                 "03 00 00 00 02 00 00 00 FE FF 00 00 00 00 00 00"},
        DataCase{"logicalScalar", [] { return std::make_shared<MATLogicArray<bool>>("", 1); },
                 "02 00 01 00 01 00 00 00"},
        DataCase{"charClassAsInt8",
                 [] {
                   return std::make_shared<MATArray<int8_t>>("", 1, 2, mxCHAR_CLASS, std::vector<int8_t>{'h', 'i'});
                 },
                 "01 00 00 00 02 00 00 00 68 69 00 00 00 00 00 00"}),
    [](const auto& info) { return std::string(info.param.name); });

// An imaginary part of zero still makes the array complex: 0x806 is the complex bit 0x800 plus
// class 6. A logical array is 0x200 plus the uint8 class 9.
TEST(MatElements, ComplexFlagAndLogicalFlagInTheFlagsWord) {
  MATArray<double> z("", 1, 1, mxDOUBLE_CLASS, {1.0}, {0.0});
  EXPECT_EQ(static_cast<MATFlags&>(*z.children[0]).flags, 0x806u);
  MATLogicArray<bool> flag("", 0);
  EXPECT_EQ(static_cast<MATFlags&>(*flag.children[0]).flags, 0x209u);
  EXPECT_TRUE(static_cast<MATFlags&>(*flag.children[0]).isLogical);
}

TEST(MatElements, ClassesWithoutNumericDataAreRefused) {
  for (auto arrayClass : {mxCELL_CLASS, mxSTRUCT_CLASS, mxOBJECT_CLASS, mxSPARSE_CLASS, MATArrayType_enum(99)}) {
    try {
      MATArray<double>("", 1, 1, arrayClass, std::vector{1.0});
      ADD_FAILURE() << "class " << arrayClass << " accepted";
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Not supported data type for matrix.");
    }
  }
  EXPECT_THROW(MATArray<uint16_t>("", 1, 1, mxDOUBLE_CLASS, std::vector<uint16_t>{1}), QVException)
      << "a class whose values are wider than the element type";
}

// A 2 x 2 array needs four values and gets three; in the second case the imaginary part has one
// value where the real part has two.
TEST(MatElements, ValuesMustFillTheDimensions) {
  EXPECT_THROW(MATArray<double>("", 2, 2, mxDOUBLE_CLASS, std::vector{1.0, 2.0, 3.0}), QVException);
  EXPECT_THROW(MATArray<double>("", 1, 2, mxDOUBLE_CLASS, std::vector{1.0, 2.0}, std::vector{1.0}), QVException);
}

TEST(MatElements, ValueSizeOfTypesWithoutOne) {
  EXPECT_EQ(MATTag(miUINT64, 0).valueSize(), 8u);
  EXPECT_EQ(MATTag(miSINGLE, 0).valueSize(), 4u);
  for (uint32_t type : {0u, 8u, 10u, 11u, 14u, 15u, 16u, 19u}) {
    try {
      MATTag(type, 0).valueSize();
      ADD_FAILURE() << "type " << type;
    } catch (const QVException& e) {
      EXPECT_STREQ(e.what(), "Not supported data type for numeric element.");
    }
  }
}

// An array made from flags alone has no child at index 2, where the name belongs, so the access
// itself throws. If a child of another type sits there, the type check throws instead.
TEST(MatElements, UpdateNameNeedsANameSubElement) {
  MATArray<double> fromFlags{MATFlags(mxDOUBLE_CLASS)};
  EXPECT_THROW(fromFlags.updateName("x"), std::out_of_range);
  MATArray<double> odd;
  odd.children[2] = std::make_shared<MATFlags>(0);
  try {
    odd.updateName("x");
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_STREQ(e.what(), "Element is not of type MATName.");
  }
}

TEST(MatElements, SetFieldChecksItsPositionBeforeStoring) {
  MATStruct s("", 1, 2, std::vector<std::string>{"a", "b"});
  auto value = std::make_shared<MATArray<uint8_t>>("", uint8_t{1});
  EXPECT_THROW(s.setField(0, 2, 0, value), std::out_of_range);
  EXPECT_THROW(s.setField(0, 0, 2, value), std::out_of_range);
  s.setField(0, 1, 1, value);
  // The five children before the values are flags, dimensions, name, name width and field names.
  // Element 1, field 1 of two fields is therefore at 5 + 1 * 2 + 1 = 8.
  EXPECT_EQ(s.children[5 + 1 * 2 + 1], value);
  EXPECT_EQ(static_cast<MATName&>(*value->children[2]).name, "b");
}

// Dimensions are stored as signed 32-bit numbers. 0x80000000 would turn negative, and 0x100000000
// cut to 32 bits would become 0, so both must be refused.
TEST(MatLimits, ExtentsBeyondTheSignedThirtyTwoBitFieldAreRefused) {
  EXPECT_NO_THROW(MATDimension(0x7FFFFFFF, 1));
  EXPECT_THROW(MATDimension(0x80000000ull, 1), QVException);
  EXPECT_THROW(MATCell("", 1, 0x100000000ull), QVException);
}

TEST(MatLimits, AnElementOverFourGibibytesIsRefusedWhenSized) {
  // One 128 MiB array shared by 40 cell positions: the cell would need about 5 GiB.
  auto big = std::make_shared<MATArray<uint8_t>>("", 1, 128u << 20, mxUINT8_CLASS, std::vector<uint8_t>(128u << 20));
  MATCell cell("", 1, 40);
  for (uint64_t i = 0; i < 40; ++i) cell.setCell(i, big);
  try {
    cell.updateSize();
    ADD_FAILURE() << "sized without complaint";
  } catch (const QVException& e) {
    EXPECT_NE(std::string(e.what()).find("exceeds the file format's limit of 4294967295 bytes"), std::string::npos);
  }
  // 31 copies are the most that fit: 31 * (56 + 134217728) + 40 = 4160751344, while a 32nd would
  // pass 4294967295. The 40 are the cell's flags, dimensions and empty name; updateSize leaves out
  // the cell's own tag.
  MATCell fits("", 1, 31);
  for (uint64_t i = 0; i < 31; ++i) fits.setCell(i, big);
  EXPECT_EQ(fits.updateSize(), 40u + 31u * (56u + (128u << 20)));
}

// Two of the four field positions stay unset, so placeholders take part in the sum too. The size
// in the tag excludes the tag's own 8 bytes.
TEST(MatElements, SerializedSizeMatchesTheBytesWritten) {
  MATStruct s("top", 1, 2, std::vector<std::string>{"alpha", "b"});
  s.setField(0, 0, 0, std::make_shared<MATString>("", "hello"));
  s.setField(0, 1, 1, std::make_shared<MATArray<double>>("", 2, 2, mxDOUBLE_CLASS, std::vector{1.0, 2.0, 3.0, 4.0}));
  const Bytes bytes = serialized(s);
  EXPECT_EQ(bytes.size(), s.serializedSize());
  EXPECT_EQ(bytes.size(), 8u + s.tag.bytes);
}

}  // namespace
}  // namespace vexal
