// Files of every array class exchanged with libmatio in both directions, compressed and not.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "fileformats/mat/MATArray.h"
#include "fileformats/mat/MATContainers.h"
#include "fileformats/mat/MATFileHeader.h"
#include "fileformats/mat/MATString.h"
#include "fileformats/mat/support/MatRead.h"
#include "fileformats/mat/support/Matio.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using test::as;
using test::matioDims;
using test::matioField;
using test::matioValues;
using Element = std::shared_ptr<MATBase>;
using Size2 = std::pair<std::size_t, std::size_t>;

// The four values fill a 2 x 2 array column by column, the order MAT files store. The array class
// follows from the element type, and the name stays empty because the struct field will name the
// array.
template <typename T>
Element array2x2(std::vector<T> values) {
  return std::make_shared<MATArray<T>>("", 2, 2, static_cast<MATArrayType_enum>(MATTypeOf<T>::arrayClass),
                                       std::move(values));
}

// Builds a 1 x columns struct array from values listed record by record. Value i goes to column i
// / names.size() and field i % names.size(): with the names {"inner", "b"}, value 2 becomes
// "inner" of column 1 and value 3 its "b". A list shorter than names times columns leaves the last
// fields unset.
Element structOf(const std::vector<std::string>& names, uint64_t columns, std::vector<Element> values) {
  auto s = std::make_shared<MATStruct>("", 1, columns, names);
  for (uint64_t i = 0; i < values.size(); ++i) s->setField(0, i / names.size(), i % names.size(), values[i]);
  return s;
}

// The order is shared by three places: the values in everyKind, the classes array in the test
// below and this list. They are matched by index, so a new type has to enter all three at the same
// position.
const std::vector<std::string> kNumericNames{"i8", "u8", "i16", "u16", "i32", "u32", "f32", "f64", "i64", "u64"};

// A root whose fields hold every kind of array the writer makes.
Element everyKind() {
  // Most arrays hold the limits of their type, such as -128 and 127 for int8_t, so that a wrong
  // width or sign on the way through the file changes a value.
  auto numbers = structOf(
      kNumericNames, 1,
      {array2x2<int8_t>({-128, 127, 0, 1}), array2x2<uint8_t>({0, 255, 1, 2}), array2x2<int16_t>({-32768, 32767, 0, 1}),
       array2x2<uint16_t>({0, 65535, 1, 2}), array2x2<int32_t>({std::numeric_limits<int32_t>::min(), 7, 0, 1}),
       array2x2<uint32_t>({0, 4294967295u, 1, 2}), array2x2<float>({1.5f, -2.5f, 0, 3}),
       array2x2<double>({1.0, 2.0, 3.0, 4.0}), array2x2<int64_t>({std::numeric_limits<int64_t>::min(), -1, 0, 1}),
       array2x2<uint64_t>({std::numeric_limits<uint64_t>::max(), 0, 1, 2})});
  // Three cells but only two are set. The third stays unset on purpose, and the test expects it to
  // read back as a 0 x 0 array.
  auto cells = std::make_shared<MATCell>("", 1, 3);
  cells->setCell(0, std::make_shared<MATArray<uint8_t>>("", uint8_t{7}));
  cells->setCell(1, std::make_shared<MATString>("", "in a cell"));
  // A nested struct array of two columns with the single field "v": inner(3, 4) holds 3 in column
  // 0 and 4 in column 1.
  auto inner = [](double a, double b) {
    return structOf({"v"}, 2,
                    {std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector{a}),
                     std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector{b})});
  };
  // Two records, each with a struct array and a number: record 0 is inner(1, 2) with 10, record 1
  // is inner(3, 4) with 20. Different numbers at each place reveal a mix-up of record and column.
  auto records =
      structOf({"inner", "b"}, 2,
               {inner(1, 2), std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector{10.0}),
                inner(3, 4), std::make_shared<MATArray<double>>("", 1, 1, mxDOUBLE_CLASS, std::vector{20.0})});
  // The root itself has no name; its ten fields come out as ten top-level variables on the reading
  // side. The names and the values below must stay in the same order, since structOf pairs them by
  // position.
  return structOf(
      {"numbers", "complexdouble", "complexsingle", "text", "flag", "cells", "records", "zeros", "scalar32", "empty"},
      1,
      {numbers,
       std::make_shared<MATArray<double>>("", 1, 2, mxDOUBLE_CLASS, std::vector{1.0, 2.0}, std::vector{-1.0, 0.5}),
       std::make_shared<MATArray<float>>("", 1, 1, mxSINGLE_CLASS, std::vector{1.5f}, std::vector{2.5f}),
       std::make_shared<MATString>("", "caf\xE9"), std::make_shared<MATLogicArray<bool>>("", 1), cells, records,
       std::make_shared<MATArray<double>>("", 1, 3, mxDOUBLE_CLASS, std::vector{0.0, -0.0, 0.0}),
       std::make_shared<MATArray<uint32_t>>("", uint32_t{123456}), std::make_shared<MATArray<uint8_t>>()});
}

// The order matters: an element's byte count stands in front of its content and includes its name,
// so the names are cleared before the sizes are computed, and both happen before anything is
// written. The stream closes on return, which puts the complete file on disk before a reader opens
// it.
void writeFile(const std::string& path, MATBase& root) {
  root.clearNestedNames(0);
  root.updateSize();
  std::ofstream out(path, std::ios::binary);
  writeMATFileHeader(out);
  root.serializeElement(out);
}

// Returns the first variable of that name, or null when there is none. The pointer is borrowed
// from vars and holds only as long as vars does. Variables without a name are skipped before the
// comparison.
matvar_t* byName(const std::vector<test::Matvar>& vars, const std::string& name) {
  for (const auto& v : vars)
    if (v->name && name == v->name) return v.get();
  return nullptr;
}

TEST(MatWithLibmatio, LibmatioReadsEveryKindOfArrayTheWriterMakes) {
  testing::TempDirectory dir;
  const std::string path = dir / "kinds.mat";
  auto root = everyKind();
  writeFile(path, *root);
  // Collecting starts before the read, so that complaints libmatio makes while parsing are caught.
  test::collectMatioMessages();
  const auto vars = test::matioRead(path);
  // The front message is evaluated only when the check fails, that is when the list has at least
  // one entry.
  EXPECT_TRUE(test::matioMessages().empty()) << test::matioMessages().front();
  // One variable per field of the root. This is an ASSERT because the next line indexes the list.
  ASSERT_EQ(vars.size(), 10u);
  EXPECT_STREQ(vars[0]->name, "numbers");

  matvar_t* numbers = byName(vars, "numbers");
  EXPECT_EQ(test::matioFieldNames(numbers), kNumericNames);
  // Same order as kNumericNames; the loop below pairs the two by index.
  const matio_classes classes[] = {MAT_C_INT8,   MAT_C_UINT8,  MAT_C_INT16,  MAT_C_UINT16, MAT_C_INT32,
                                   MAT_C_UINT32, MAT_C_SINGLE, MAT_C_DOUBLE, MAT_C_INT64,  MAT_C_UINT64};
  for (std::size_t i = 0; i < kNumericNames.size(); ++i) {
    matvar_t* v = matioField(numbers, kNumericNames[i].c_str());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->class_type, classes[i]) << kNumericNames[i];
    EXPECT_EQ(matioDims(v), Size2(2, 2));
  }
  EXPECT_EQ(matioValues<int8_t>(matioField(numbers, "i8")), (std::vector<int8_t>{-128, 127, 0, 1}));
  EXPECT_EQ(matioValues<uint32_t>(matioField(numbers, "u32")), (std::vector<uint32_t>{0, 4294967295u, 1, 2}));
  EXPECT_EQ(matioValues<float>(matioField(numbers, "f32")), (std::vector<float>{1.5f, -2.5f, 0, 3}));
  EXPECT_EQ(matioValues<int64_t>(matioField(numbers, "i64"))[0], std::numeric_limits<int64_t>::min());
  // The largest uint64_t, 2^64 - 1, has no exact double, so a detour through double would show
  // here.
  EXPECT_EQ(matioValues<uint64_t>(matioField(numbers, "u64"))[0], std::numeric_limits<uint64_t>::max());

  matvar_t* z = byName(vars, "complexdouble");
  EXPECT_TRUE(z->isComplex);
  EXPECT_EQ(matioValues<double>(z), (std::vector{1.0, 2.0}));
  EXPECT_EQ(test::matioImaginary<double>(z), (std::vector{-1.0, 0.5}));
  EXPECT_EQ(test::matioImaginary<float>(byName(vars, "complexsingle")), std::vector{2.5f});

  matvar_t* text = byName(vars, "text");
  EXPECT_EQ(text->class_type, MAT_C_CHAR);
  // The accented letter is expected as the single byte E9, not as its two-byte UTF-8 form.
  EXPECT_EQ(test::matioText(text), "caf\xE9");
  matvar_t* flag = byName(vars, "flag");
  // A logical array is numeric data plus a flag, hence one check for the flag and one for the
  // value read as uint8_t.
  EXPECT_TRUE(flag->isLogical);
  EXPECT_EQ(matioValues<uint8_t>(flag), std::vector<uint8_t>{1});

  matvar_t* cells = byName(vars, "cells");
  EXPECT_EQ(cells->class_type, MAT_C_CELL);
  EXPECT_EQ(matioDims(cells), Size2(1, 3));
  EXPECT_EQ(matioValues<uint8_t>(Mat_VarGetCell(cells, 0)), std::vector<uint8_t>{7});
  EXPECT_EQ(test::matioText(Mat_VarGetCell(cells, 1)), "in a cell");
  EXPECT_EQ(matioDims(Mat_VarGetCell(cells, 2)), Size2(0, 0));

  matvar_t* records = byName(vars, "records");
  EXPECT_EQ(matioDims(records), Size2(1, 2));
  // Record 1 holds inner(3, 4), so its "v" in column 1 is 4.
  matvar_t* inner = matioField(records, "inner", 1);
  EXPECT_EQ(matioDims(inner), Size2(1, 2));
  EXPECT_EQ(matioValues<double>(matioField(inner, "v", 1)), std::vector{4.0});
  EXPECT_EQ(matioValues<double>(matioField(records, "b", 1)), std::vector{20.0});

  // The middle value was written as -0.0, which compares equal to 0.0, so this checks the values
  // but not the sign of zero.
  EXPECT_EQ(matioValues<double>(byName(vars, "zeros")), (std::vector{0.0, 0.0, 0.0}));
  EXPECT_EQ(matioValues<uint32_t>(byName(vars, "scalar32")), std::vector<uint32_t>{123456});
  EXPECT_EQ(matioDims(byName(vars, "empty")), Size2(0, 0));

  // A second look at the same file through matdump. Asking for "records" by name makes an output
  // that lacks it fail even when no problem is reported.
  EXPECT_EQ(test::matdumpProblems(path), "");
  EXPECT_NE(test::matdump(path).second.find("Name: records"), std::string::npos);
}

// --- files that libmatio writes

struct MatioWriter {
  // Borrowed: writeWithMatio opens and closes the file, and add only writes to it.
  mat_t* mat;
  matio_compression compression;

  // Takes over v: after the write it is freed together with the cells or fields placed in it, so
  // callers must not touch it again. The function returns void because ASSERT_EQ needs that, and a
  // failed ASSERT leaves only this function, not its caller.
  void add(matvar_t* v) {
    ASSERT_EQ(Mat_VarWrite(mat, v, compression), 0);
    Mat_VarFree(v);
  }
};

template <typename T>
matvar_t* matioArray(const char* name, matio_classes cls, matio_types type, std::vector<T> values, int flags = 0) {
  size_t dims[2] = {1, values.size()};
  // Multiplying by 0 leaves the "don't copy" flag out, so libmatio makes its own copy of the data.
  // It has to, because values is a local that ends with this function while the variable lives on
  // until it is written.
  return Mat_VarCreate(name, cls, type, 2, dims, values.data(), flags | MAT_F_DONT_COPY_DATA * 0);
}

// Writes fifteen variables, the number the reading test expects. Several arrays have byte counts
// that are no multiple of 8, such as 2 for "i8", 6 for "i16" and 20 for "i32", so the reader must
// step over the padding correctly to find what follows.
void writeWithMatio(const std::string& path, matio_compression compression) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  ASSERT_NE(mat, nullptr);
  MatioWriter w{mat, compression};
  w.add(matioArray<double>("d", MAT_C_DOUBLE, MAT_T_DOUBLE, {1.5, -2.0, 3.25}));
  w.add(matioArray<int8_t>("i8", MAT_C_INT8, MAT_T_INT8, {-1, 2}));
  w.add(matioArray<uint8_t>("u8", MAT_C_UINT8, MAT_T_UINT8, {200}));
  w.add(matioArray<int16_t>("i16", MAT_C_INT16, MAT_T_INT16, {-300, 300, 5}));
  w.add(matioArray<uint16_t>("u16", MAT_C_UINT16, MAT_T_UINT16, {60000}));
  w.add(matioArray<int32_t>("i32", MAT_C_INT32, MAT_T_INT32, {-70000, 1, 2, 3, 4}));
  // Above the largest int32_t, 2147483647, so reading it as signed would give a negative number.
  w.add(matioArray<uint32_t>("u32", MAT_C_UINT32, MAT_T_UINT32, {4000000000u}));
  w.add(matioArray<float>("single", MAT_C_SINGLE, MAT_T_SINGLE, {0.25f, 8.0f}));
  w.add(matioArray<int64_t>("i64", MAT_C_INT64, MAT_T_INT64, {-5000000000}));
  w.add(matioArray<uint64_t>("u64", MAT_C_UINT64, MAT_T_UINT64, {10000000000u, 1}));
  w.add(matioArray<uint8_t>("logical", MAT_C_UINT8, MAT_T_UINT8, {1, 0, 1}, MAT_F_LOGICAL));
  w.add(matioArray<char>("text", MAT_C_CHAR, MAT_T_UINT8, {'h', 'e', 'l', 'l', 'o'}));
  {
    double re[2] = {1, 2}, im[2] = {3, 4};
    // Complex data is passed as two pointers, one to the real and one to the imaginary parts.
    // Without the "don't copy" flag the local arrays may end with this block.
    mat_complex_split_t z{re, im};
    // Two rows and one column, unlike the 1 x n arrays above, so that swapped dimensions are
    // noticed.
    size_t dims[2] = {2, 1};
    w.add(Mat_VarCreate("z", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &z, MAT_F_COMPLEX));
  }
  {
    size_t dims[2] = {1, 2};
    matvar_t* cell = Mat_VarCreate("cell", MAT_C_CELL, MAT_T_CELL, 2, dims, nullptr, 0);
    // The cells are filled before add, which writes the whole variable and then frees it. From
    // here on the cell array owns its elements.
    Mat_VarSetCell(cell, 0, matioArray<double>("", MAT_C_DOUBLE, MAT_T_DOUBLE, {9.0}));
    Mat_VarSetCell(cell, 1, matioArray<char>("", MAT_C_CHAR, MAT_T_UINT8, {'o', 'k'}));
    w.add(cell);
  }
  {
    const char* fields[] = {"alpha", "beta"};
    size_t dims[2] = {1, 2};
    matvar_t* s = Mat_VarCreateStruct("s", 2, dims, fields, 2);
    // Record k gets alpha = k and a nested struct with x = k + 10, so record 1 holds 1.0 and 11,
    // the pair the test looks up.
    for (size_t k = 0; k < 2; ++k) {
      Mat_VarSetStructFieldByName(s, "alpha", k, matioArray<double>("alpha", MAT_C_DOUBLE, MAT_T_DOUBLE, {double(k)}));
      const char* inner[] = {"x"};
      size_t one[2] = {1, 1};
      matvar_t* nested = Mat_VarCreateStruct("beta", 2, one, inner, 1);
      Mat_VarSetStructFieldByName(nested, "x", 0,
                                  matioArray<int32_t>("x", MAT_C_INT32, MAT_T_INT32, {int32_t(k + 10)}));
      Mat_VarSetStructFieldByName(s, "beta", k, nested);
    }
    w.add(s);
  }
  // Closing completes the file, so it comes before any reading.
  Mat_Close(mat);
}

// Throws rather than returning null, so the test can use the result directly and a missing name
// fails with that name in the message.
std::shared_ptr<MATBase> element(const std::vector<Element>& elements, const std::string& name) {
  for (const auto& e : elements)
    if (e && test::nameOf(e) == name) return e;
  throw std::runtime_error("no element " + name);
}

class MatReadsLibmatio : public ::testing::TestWithParam<matio_compression> {};

TEST_P(MatReadsLibmatio, EveryClassReadsBack) {
  testing::TempDirectory dir;
  const std::string path = dir / "matio.mat";
  writeWithMatio(path, GetParam());
  const auto elements = test::readFileElements(test::fileBytes(path));
  ASSERT_EQ(elements.size(), 15u);
  EXPECT_EQ(as<MATArray<double>>(element(elements, "d")).real, (std::vector{1.5, -2.0, 3.25}));
  EXPECT_EQ(as<MATArray<int8_t>>(element(elements, "i8")).real, (std::vector<int8_t>{-1, 2}));
  EXPECT_EQ(as<MATArray<uint8_t>>(element(elements, "u8")).real, (std::vector<uint8_t>{200}));
  EXPECT_EQ(as<MATArray<int16_t>>(element(elements, "i16")).real, (std::vector<int16_t>{-300, 300, 5}));
  EXPECT_EQ(as<MATArray<uint16_t>>(element(elements, "u16")).real, (std::vector<uint16_t>{60000}));
  EXPECT_EQ(as<MATArray<int32_t>>(element(elements, "i32")).real, (std::vector<int32_t>{-70000, 1, 2, 3, 4}));
  EXPECT_EQ(as<MATArray<uint32_t>>(element(elements, "u32")).real, (std::vector<uint32_t>{4000000000u}));
  EXPECT_EQ(as<MATArray<float>>(element(elements, "single")).real, (std::vector{0.25f, 8.0f}));
  EXPECT_EQ(as<MATArray<int64_t>>(element(elements, "i64")).real, (std::vector<int64_t>{-5000000000}));
  EXPECT_EQ(as<MATArray<uint64_t>>(element(elements, "u64")).real, (std::vector<uint64_t>{10000000000u, 1}));
  auto logical = element(elements, "logical");
  EXPECT_EQ(as<MATArray<uint8_t>>(logical).real, (std::vector<uint8_t>{1, 0, 1}));
  // The first child of an array element holds its flags; the data itself reads as plain uint8_t.
  EXPECT_TRUE(as<MATFlags>(logical->children[0]).isLogical);
  EXPECT_EQ(test::textOf(element(elements, "text")), "hello");
  auto z = as<MATArray<double>>(element(elements, "z"));
  EXPECT_EQ(z.real, (std::vector{1.0, 2.0}));
  EXPECT_EQ(z.imag, (std::vector{3.0, 4.0}));
  EXPECT_EQ(test::dimsOf(element(elements, "z")), std::make_pair(2, 1));
  auto cell = element(elements, "cell");
  // Three children come first, the flags, the dimensions and the name, followed by the two cells;
  // the cells therefore start at index 3.
  ASSERT_EQ(cell->children.size(), 5u);
  EXPECT_EQ(as<MATArray<double>>(cell->children[3]).real, std::vector{9.0});
  EXPECT_EQ(test::textOf(cell->children[4]), "ok");
  auto s = element(elements, "s");
  EXPECT_EQ(test::fieldNamesOf(s), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(as<MATArray<double>>(test::field(s, "alpha", 1)).real, std::vector{1.0});
  EXPECT_EQ(as<MATArray<int32_t>>(test::field(test::field(s, "beta", 1), "x")).real, std::vector<int32_t>{11});
}

// The same test runs once per compression mode, and the lambda gives each run a readable suffix,
// "none" or "zlib", in place of an index.
INSTANTIATE_TEST_SUITE_P(Compression, MatReadsLibmatio, ::testing::Values(MAT_COMPRESSION_NONE, MAT_COMPRESSION_ZLIB),
                         [](const auto& info) { return info.param == MAT_COMPRESSION_ZLIB ? "zlib" : "none"; });

}  // namespace
}  // namespace vexal
