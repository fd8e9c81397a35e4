// Saving node trees as MAT files: tree shape, names, counters, path limit and failures, checked with
// the library's reader and with libmatio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>

#include "fileformats/common/ReplacingFile.h"
#include "fileformats/mat/MATFileHeader.h"
#include "fileformats/mat/MATFileStream.h"
#include "fileformats/mat/MATInterfaceWrapper.h"
#include "fileformats/mat/MATTreeConversion.h"
#include "fileformats/mat/support/MatNodes.h"
#include "fileformats/mat/support/MatRead.h"
#include "fileformats/mat/support/Matio.h"
#include "foundation/Exceptions.h"
#include "nodes/qvNodeNone.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/FileSizeLimit.h"
#include "support/TempDirectory.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::as;
using test::dimsOf;
using test::field;
using test::fieldNamesOf;
using test::nameOf;
using Names = std::vector<std::string>;
using Dims = std::pair<int32_t, int32_t>;
using Size2 = std::pair<std::size_t, std::size_t>;

// One chunk of `n` samples. As the tests below show, x counts up from 0 and the timestamps from
// 1000, so both the length and the last value of a column are predictable.
std::shared_ptr<qvNode> demodNode(std::size_t n) { return test::nodeOf<CoreDemodSample>({test::demodSamples(n)}); }
std::shared_ptr<qvNode> doubleNode(double value) { return test::nodeOf<CoreDouble>({{CoreDouble(1, value)}}); }

// gtest makes a new fixture for each test, so each one starts with its own folder and files such
// as run_000 cannot clash between tests.
class MatSave : public ::testing::Test {
 protected:
  // Saves `tree` as run_000/run_00000.mat and returns the file's path; the file must satisfy libmatio.
  std::string save(const CoreNodeTree& tree) {
    MATInterfaceWrapper wrapper(dir_.path().string(), "run", 0, 0);
    EXPECT_EQ(wrapper.save(tree), 1u);
    const std::string path = dir_ / "run_000/run_00000.mat";
    // Collecting has to start before the file is read, because libmatio reports its complaints
    // while reading. The variables returned by that read are dropped here; only the messages
    // count.
    test::collectMatioMessages();
    test::matioRead(path);
    // gtest evaluates the streamed part only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(test::matioMessages().empty()) << test::matioMessages().front();
    EXPECT_EQ(test::matdumpProblems(path), "");
    return path;
  }
  // The file passes libmatio and matdump first and is then read with the library's own reader, so
  // a test using this covers both views of the file.
  std::vector<std::shared_ptr<MATBase>> saveAndRead(const CoreNodeTree& tree) {
    return test::readFileElements(test::fileBytes(save(tree)));
  }

  testing::TempDirectory dir_;
};

TEST_F(MatSave, EmptyTreeIsHeaderAndOneEmptyMatrix) {
  const std::string path = save(CoreNodeTree());
  const auto bytes = test::fileBytes(path);
  // The file header takes 128 bytes and the empty matrix 56: its tag 8, flags 16, dimensions 16,
  // an empty name 8 and empty data 8.
  EXPECT_EQ(bytes.size(), 184u);
  const auto elements = test::readFileElements(bytes);
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(dimsOf(elements[0]), Dims(0, 0));
}

TEST_F(MatSave, NumericPathElementsMakeStructArrays) {
  CoreNodeTree tree;
  // The number in the path is a zero-based index, so demods 0 and 1 become the two columns of one
  // 1 x 2 struct array. The different sample counts, 2 and 3, show below which column is which.
  tree["/dev1234/demods/0/sample"] = demodNode(2);
  tree["/dev1234/demods/1/sample"] = demodNode(3);
  const std::string path = save(tree);
  const auto elements = test::readFileElements(test::fileBytes(path));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(nameOf(elements[0]), "dev1234");
  auto demods = field(elements[0], "demods");
  EXPECT_EQ(dimsOf(demods), Dims(1, 2));
  EXPECT_EQ(dimsOf(field(field(demods, "sample", 1), "x")), Dims(1, 3));
  EXPECT_EQ(nameOf(field(demods, "sample", 1)), "") << "nested names are cleared";

  const auto vars = test::matioRead(path);
  ASSERT_EQ(vars.size(), 1u);
  // matioField hands out plain pointers into the variables that `vars` owns, so `vars` must
  // outlive each of them.
  matvar_t* sample = test::matioField(test::matioField(vars[0].get(), "demods"), "sample", 1);
  EXPECT_EQ(test::matioFieldNames(sample),
            (Names{"header", "timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1", "time"}));
  EXPECT_EQ(test::matioValues<double>(test::matioField(sample, "x")), (std::vector{0.0, 1.0, 2.0}));
  EXPECT_EQ(test::matioValues<uint64_t>(test::matioField(sample, "timestamp")),
            (std::vector<uint64_t>{1000, 1001, 1002}));
  matvar_t* header = test::matioField(sample, "header");
  EXPECT_EQ(test::matioFieldNames(header).size(), 25u);
  EXPECT_EQ(test::matioField(header, "moduleFlags")->class_type, MAT_C_UINT32);
  // libmatio stores logical values under an integer class, so the logical property has to be
  // checked through its own flag.
  EXPECT_TRUE(test::matioField(test::matioField(sample, "time"), "dataloss")->isLogical);
}

TEST_F(MatSave, MissingCellsAndFieldsHoldEmptyMatrices) {
  CoreNodeTree only;
  // Only index 1 exists, but the array must reach from 0 to 1, so column 0 has to be filled with
  // something.
  only["/dev1234/demods/1/sample"] = demodNode(1);
  auto demods = field(saveAndRead(only).at(0), "demods");
  EXPECT_EQ(dimsOf(demods), Dims(1, 2));
  EXPECT_EQ(dimsOf(field(demods, "sample", 0)), Dims(0, 0));
  // The low byte of the flags word is the class; the mask drops the complex, global and logical
  // bits above it.
  EXPECT_EQ(test::flagsOf(field(demods, "sample", 0)) & 0xFF, static_cast<uint32_t>(mxUINT8_CLASS));

  CoreNodeTree mixed;
  mixed["/dev1234/demods/1/sample"] = demodNode(1);
  mixed["/dev1234/demods/0/rate"] = doubleNode(2.0);
  auto both = field(saveAndRead(mixed).at(0), "demods");
  // All columns of a struct array share one list of fields, so it is the union of what the two
  // paths bring. Each column then holds an empty matrix for the field it lacks: no rate at index
  // 1, no sample at index 0.
  EXPECT_EQ(fieldNamesOf(both), (Names{"rate", "sample"}));
  EXPECT_EQ(dimsOf(field(both, "rate", 1)), Dims(0, 0));
  EXPECT_EQ(dimsOf(field(both, "sample", 0)), Dims(0, 0));
}

TEST_F(MatSave, VariablesAndFieldsInByteOrderOfTheirNames) {
  CoreNodeTree tree;
  // The paths are inserted out of order on purpose. Upper case sorts before lower case in bytes
  // ('A' is 0x41, 'a' is 0x61), so "Abc" precedes "abc" and field "B" precedes "a".
  for (const char* path : {"/b/x", "/abc/x", "/Abc/x", "/abc/B", "/abc/a"}) tree[path] = doubleNode(1);
  const auto elements = saveAndRead(tree);
  Names names;
  for (const auto& e : elements) names.push_back(nameOf(e));
  EXPECT_EQ(names, (Names{"Abc", "abc", "b"}));
  EXPECT_EQ(fieldNamesOf(elements[1]), (Names{"B", "a", "x"}));
}

TEST_F(MatSave, TrailingNumbersAndRepeatedNumbers) {
  CoreNodeTree tree;
  // A number at the end of a path has no field name after it, so the field "value" is added. Index
  // 3 gives four columns. The double itself is a struct with its own "value", which is why the
  // lookups below go through that name twice.
  tree["/dev1234/sigouts/0/amplitudes/3"] = doubleNode(0.5);
  tree["/a/2/5/b"] = doubleNode(7);
  const std::string path = save(tree);
  const auto elements = test::readFileElements(test::fileBytes(path));
  // Variables are sorted by name, so "a" is element 0 and "dev1234" element 1, although they were
  // added the other way round.
  auto amplitudes = field(field(elements[1], "sigouts"), "amplitudes");
  EXPECT_EQ(dimsOf(amplitudes), Dims(1, 4));
  EXPECT_EQ(fieldNamesOf(amplitudes), Names{"value"});
  EXPECT_EQ(as<MATArray<double>>(field(field(amplitudes, "value", 3), "value")).real, std::vector{0.5});
  EXPECT_EQ(dimsOf(field(elements[0], "b", 0)), Dims(0, 0));
  // Of two numbers in a row the last one counts: 5 gives six columns, and the 2 leaves no trace in
  // the shape.
  EXPECT_EQ(dimsOf(elements[0]), Dims(1, 6)) << "/a/2/5/b is a(6).b";

  const auto vars = test::matioRead(path);
  matvar_t* value = test::matioField(
      test::matioField(test::matioField(test::matioField(vars[1].get(), "sigouts"), "amplitudes"), "value", 3),
      "value");
  EXPECT_EQ(test::matioValues<double>(value), std::vector{0.5});
}

TEST_F(MatSave, CollidingPathsAndValuesBelowFields) {
  CoreNodeTree tree;
  // A path without a number means column 0, so this and the next path name the same place, a(1).b.
  tree["/a/0/b"] = doubleNode(1);
  tree["/a/b"] = doubleNode(2);  // later in byte order, so it provides the value
  tree["/c/d"] = doubleNode(3);
  tree["/c/d/e"] = doubleNode(4);
  tree["/f/g.h"] = doubleNode(5);
  const auto elements = saveAndRead(tree);
  EXPECT_EQ(as<MATArray<double>>(field(field(elements[0], "b"), "value")).real, std::vector{2.0});
  EXPECT_EQ(fieldNamesOf(field(elements[1], "d")), Names{"e"}) << "the data of /c/d are not written";
  // A dot cannot be part of a MATLAB field name, so it is replaced by an underscore.
  EXPECT_EQ(fieldNamesOf(elements[2]), Names{"g_h"});
}

TEST_F(MatSave, LeadingNumberWritesTheRootWhole) {
  CoreNodeTree tree;
  // The path starts with a number, so there is no name for a variable. The root itself becomes one
  // unnamed struct array, with three columns for index 2.
  tree["/2/x"] = doubleNode(1);
  const std::string path = save(tree);
  const auto elements = test::readFileElements(test::fileBytes(path));
  ASSERT_EQ(elements.size(), 1u);
  EXPECT_EQ(nameOf(elements[0]), "");
  EXPECT_EQ(dimsOf(elements[0]), Dims(1, 3));
  EXPECT_EQ(nameOf(field(elements[0], "x", 2)), "") << "values inside the one variable carry no name";
  const auto vars = test::matioRead(path);
  EXPECT_EQ(test::matioValues<double>(test::matioField(test::matioField(vars.at(0).get(), "x", 2), "value")),
            std::vector{1.0});
}

TEST_F(MatSave, ChunkedNodesNodeTypesAndLastValues) {
  CoreNodeTree tree;
  // With `true` as the second argument the node is written as a cell with one entry per chunk. The
  // chunks have 1, 2 and 3 samples, so the length of x in entry 2 proves that the order was kept.
  tree["/m/chunked"] =
      test::nodeOf<CoreDemodSample>({test::demodSamples(1), test::demodSamples(2), test::demodSamples(3)}, true);
  // This node has no sample in its chunks, only a stored last value. That value must be written,
  // not an empty matrix.
  auto last = test::nodeOf<CoreDouble>({{}});
  std::static_pointer_cast<qvData<CoreDouble>>(last)->storedLastValue() = CoreDouble(5, 2.5);
  tree["/m/last"] = last;
  tree["/m/none"] = std::make_shared<qvNodeNone>(false);
  // No assertion below names the scope node; it is there so that the checks inside save() cover
  // this type too.
  tree["/m/scope"] = test::nodeOf<CoreScopeWave>({{CoreScopeWave()}});
  tree["/m/sweep"] = test::nodeOf<CoreSweeperWave>({{CoreSweeperWave(CoreSweeperWave::Impedance, 3, 0, 0, 0)}}, true);
  const std::string path = save(tree);
  const auto vars = test::matioRead(path);
  ASSERT_EQ(vars.size(), 1u);
  matvar_t* chunked = test::matioField(vars[0].get(), "chunked");
  EXPECT_EQ(chunked->class_type, MAT_C_CELL);
  EXPECT_EQ(test::matioDims(chunked), Size2(1, 3));
  EXPECT_EQ(test::matioDims(test::matioField(Mat_VarGetCell(chunked, 2), "x")), Size2(1, 3));
  EXPECT_EQ(test::matioValues<double>(test::matioField(test::matioField(vars[0].get(), "last"), "value")),
            std::vector{2.5});
  EXPECT_EQ(test::matioDims(test::matioField(vars[0].get(), "none")), Size2(0, 0));
  matvar_t* sweep = Mat_VarGetCell(test::matioField(vars[0].get(), "sweep"), 0);
  const Names sweepFields = test::matioFieldNames(sweep);
  // Each field name may occur only once in a struct, so the wave must not bring a second "flags"
  // next to the 64-bit one.
  EXPECT_EQ(std::count(sweepFields.begin(), sweepFields.end(), "flags"), 1);
  EXPECT_EQ(test::matioField(sweep, "flags")->class_type, MAT_C_UINT64);
}

// The saver fills the columns of sample chunks after the rest of the file, in one pass over the samples, in rounds
// of 65,536 samples (gathered on a second thread while the round before is written), through a buffer per column
// that it writes in stretches ending on multiples of half a megabyte (the rest waits for the next round). However
// the rounds and stretches fall, the file must hold exactly what writing the same elements front to back gives.
class MatSaveInRounds : public MatSave, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(MatSaveInRounds, FileEqualsTheElementsWrittenInOrder) {
  const std::size_t samples = GetParam();
  CoreNodeTree tree;
  auto demods = test::demodSamples(samples);
  for (auto& s : demods) s.auxin1 = 0.0;  // an all-zero column keeps the zero rule
  for (auto& s : demods) s.auxin0 = 0.0;
  // Whether a column counts as all zero can only be decided after looking at its very last sample,
  // which here falls in the last round.
  demods.back().auxin0 = 1.5;  // zeros but for the last value stay doubles
  tree["/d/demod"] = test::nodeOf<CoreDemodSample>({demods});
  std::vector<CoreImpedanceSample> impedance(5);
  // The last of the five values is 0.5 * 4 = 2.0, which is looked up again at the end as the
  // imaginary part of z.
  for (std::size_t i = 0; i < impedance.size(); ++i) impedance[i].imagz = 0.5 * i;
  tree["/d/imp"] = test::nodeOf<CoreImpedanceSample>({impedance});
  // Two chunks, of one and of three samples, so the file also has sample columns inside the
  // entries of a cell.
  tree["/d/chunked"] =
      test::nodeOf<CoreCounterSample>({{CoreCounterSample{}}, std::vector<CoreCounterSample>(3)}, true);
  tree["/d/grid"] = test::nodeOf<CoreDemodSample>({test::demodSamples(6)});
  // 2 rows by 3 columns match the six samples given to this node, so its columns can be laid out
  // as a grid.
  std::static_pointer_cast<qvData<CoreDemodSample>>(tree["/d/grid"])->chunks().back()->header->grid_rows = 2;
  std::static_pointer_cast<qvData<CoreDemodSample>>(tree["/d/grid"])->chunks().back()->header->grid_columns = 3;
  tree["/e/integers"] = test::nodeOf<CoreInteger>({{CoreInteger(-1), CoreInteger(2)}});
  tree["/e/triggers"] = test::nodeOf<CoreTriggerSample>({std::vector<CoreTriggerSample>(4)});
  const auto file = test::fileBytes(save(tree));

  // Builds the expected bytes without the saver's rounds. The names must be cleared before the
  // sizes are computed, because they count towards them, and the sizes must be known before
  // writing, because each tag precedes its content.
  auto root = nodeTreeToMat(tree);
  root->clearNestedNames(0);
  root->updateSize();
  std::ostringstream inOrder;
  writeMATFileHeader(inOrder);
  root->serializeElement(inOrder);
  // A plain comparison inside EXPECT_TRUE keeps gtest from printing both files, which can hold
  // many megabytes, when they differ.
  EXPECT_TRUE(file == test::toBytes(inOrder.str()));

  const auto elements = test::readFileElements(file);
  auto x = as<MATArray<double>>(field(field(elements[0], "demod"), "x")).real;
  ASSERT_EQ(x.size(), samples);
  // The last sample comes from the last round, so a lost or misplaced tail would show here.
  EXPECT_EQ(x.back(), static_cast<double>(samples - 1));
  // A column of zeros is stored as single bytes, although the array keeps its double class.
  EXPECT_EQ(as<MATArray<double>>(field(field(elements[0], "demod"), "auxin1")).realTag.type,
            static_cast<uint32_t>(miUINT8));
  // The reference points into an array owned by the tree in `elements`, which stays alive to the
  // end of the test.
  const auto& auxin0 = as<MATArray<double>>(field(field(elements[0], "demod"), "auxin0"));
  EXPECT_EQ(auxin0.realTag.type, static_cast<uint32_t>(miDOUBLE));
  EXPECT_EQ(auxin0.real.back(), 1.5);
  EXPECT_EQ(as<MATArray<double>>(field(field(elements[0], "imp"), "z")).imag[4], 2.0);
}

// 65536 and 131072 end exactly on a round and must not start an empty one. 200001 is 3 x 65536 +
// 3393, and 327681 is 5 x 65536 + 1, the smallest last round there can be.
INSTANTIATE_TEST_SUITE_P(Samples, MatSaveInRounds,
                         ::testing::Values(40000,    // one round, partial: on one thread
                                           65536,    // one full round
                                           70000,    // two rounds, the last partial
                                           131072,   // two full rounds
                                           200001,   // four rounds; past the ends of the 8-byte columns' buffers
                                           327681),  // six rounds, the last of one sample; past every buffer's end
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return std::to_string(info.param); });

TEST_F(MatSave, NamesAndCountersThroughTheLifecycle) {
  CoreNodeTree tree;
  tree["/x/y"] = doubleNode(1);
  // The directory index is padded to three digits and the file index to five: 7 and 12 give
  // run_007/run_00012.mat.
  MATInterfaceWrapper wrapper(dir_.path().string(), "run", 7, 12);
  EXPECT_EQ(wrapper.save(tree), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "run_007/run_00012.mat"));
  const uint64_t first = std::filesystem::file_size(dir_ / "run_007/run_00012.mat");
  EXPECT_EQ(wrapper.bytesWritten(), first);
  tree["/x/z"] = demodNode(10);
  wrapper.save(tree);
  const uint64_t second = std::filesystem::file_size(dir_ / "run_007/run_00013.mat");
  // While the directory index stays the same, bytesWritten is the sum over all files saved so far,
  // not the size of the latest one.
  EXPECT_EQ(wrapper.bytesWritten(), first + second);
  // Setting the current index again changes nothing: files 12 and 13 are written, so the next is
  // still 14. Only a different index, as below, restarts the file numbers at 0.
  wrapper.setData(7);
  EXPECT_EQ(wrapper.fileIndex(), 14u);
  wrapper.setData(8);
  EXPECT_EQ(wrapper.fileIndex(), 0u);
  EXPECT_EQ(wrapper.byteCount(), 0u);
  EXPECT_EQ(wrapper.bytesWritten(), first + second) << "a new directory index does not reset the last result";
  wrapper.save(tree);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "run_008/run_00000.mat"));
  // The sum starts afresh with the first save into the new directory. The tree is unchanged, so
  // this file is as large as the second one.
  EXPECT_EQ(wrapper.bytesWritten(), second);
}

TEST_F(MatSave, BaseNamesKeepTheUsersCharacters) {
  // The base name contains a character reference as plain text. It must reach both the folder and
  // the file name as it stands, neither decoded nor escaped.
  MATInterfaceWrapper wrapper(dir_.path().string(), "a&b&#60;>", 0, 0);
  wrapper.save(CoreNodeTree());
  EXPECT_TRUE(std::filesystem::exists(dir_ / "a&b&#60;>_000/a&b&#60;>_00000.mat"));
}

TEST_F(MatSave, PathLimitOfTwoHundredSixtyCharacters) {
  // <folder>/run_000/run_00000.mat is the folder and 22 more units; the folder's "é" is one unit, two bytes.
  auto folderOfUnits = [&](std::size_t units) {
    // size() counts bytes, so this holds only while the temporary folder has a plain ASCII path.
    // That path must also be short enough for `units - own` not to drop below zero, since the type
    // is unsigned.
    const std::size_t own = dir_.path().string().size() + 2;  // "/" and "é"
    return dir_.path().string() + "/\xC3\xA9" + std::string(units - own, 'a');
  };
  // "/run_000" has 8 units and "/run_00000.mat" has 14, together 22, so 238 + 22 = 260 is the
  // longest path allowed. In bytes it is 261, so a limit on bytes would refuse it.
  const std::string fits = folderOfUnits(238);
  ASSERT_EQ(utf16Length(fits + "/run_000/run_00000.mat"), 260u);
  MATInterfaceWrapper ok(fits, "run", 0, 0);
  EXPECT_EQ(ok.save(CoreNodeTree()), 1u);
  EXPECT_TRUE(std::filesystem::exists(fits + "/run_000/run_00000.mat"));

  const std::string over = folderOfUnits(239);
  const std::string path = over + "/run_000/run_00000.mat";
  MATInterfaceWrapper tooLong(over, "run", 0, 0);
  try {
    tooLong.save(CoreNodeTree());
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()), "Too long path string '" + path + "'.");
  }
  EXPECT_TRUE(std::filesystem::is_directory(over + "/run_000")) << "the folder is made before the check";
  EXPECT_FALSE(std::filesystem::exists(path));
  // A refused save does not use up a file number.
  EXPECT_EQ(tooLong.fileIndex(), 0u);
}

TEST(MatPathLength, CountsUtf16Units) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xC3\xA9"), 1u);
  EXPECT_EQ(utf16Length("\xE2\x82\xAC"), 1u);
  // This character lies above U+FFFF, so UTF-16 needs a surrogate pair: two units for four bytes.
  // The three-byte character before it still fits one unit.
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);
  // Neither byte is valid UTF-8 here: 0xFF never occurs in it and 0xC3 lacks its second byte. Each
  // counts as one unit.
  EXPECT_EQ(utf16Length("\xFF\xC3"), 2u);
}

TEST_F(MatSave, AnExistingFileIsReplaced) {
  std::filesystem::create_directories(dir_ / "run_000");
  { std::ofstream(dir_ / "run_000/run_00000.mat") << "old"; }
  CoreNodeTree tree;
  tree["/x/y"] = doubleNode(1);
  save(tree);
  // The header alone is 128 bytes, so a larger file shows that the elements were written as well
  // and that the three bytes of "old" are gone.
  EXPECT_GT(std::filesystem::file_size(dir_ / "run_000/run_00000.mat"), 128u);
}

// A failure while the elements are built: the earlier file stays, nothing else is left, no counter moves.
TEST_F(MatSave, ConversionFailureKeepsTheEarlierFile) {
  std::filesystem::create_directories(dir_ / "run_000");
  { std::ofstream(dir_ / "run_000/run_00000.mat") << "earlier"; }
  CoreScopeWave bad;
  // The conversion of scope waves does not accept this sample format and throws, before the
  // existing file is touched.
  bad.sampleformat = 3;
  CoreNodeTree tree;
  tree["/s/wave"] = test::nodeOf<CoreScopeWave>({{bad}});
  MATInterfaceWrapper wrapper(dir_.path().string(), "run", 0, 0);
  EXPECT_THROW(wrapper.save(tree), QVException);
  // "earlier" has seven bytes, so this size means the old content is still there.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "run_000/run_00000.mat"), 7u);
  // A default-constructed iterator marks the end, so the distance is the number of entries in the
  // folder. The one entry is the earlier file; a leftover temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "run_000"), {}), 1);
  EXPECT_EQ(wrapper.fileIndex(), 0u);
  EXPECT_EQ(wrapper.bytesWritten(), 0u);
}

TEST_F(MatSave, FileThatCannotBeCreatedIsReported) {
  std::filesystem::create_directories(dir_ / "run_000");
  // 0555 takes away the right to create entries in the folder, so opening the new file fails
  // although the folder exists.
  chmod((dir_ / "run_000").c_str(), 0555);
  // Root may write regardless of the mode. The save would then succeed, so the test is skipped
  // instead of failing.
  if (access((dir_ / "run_000").c_str(), W_OK) == 0) GTEST_SKIP() << "running with rights that ignore permissions";
  MATInterfaceWrapper wrapper(dir_.path().string(), "run", 0, 0);
  try {
    wrapper.save(CoreNodeTree());
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to open file '" + (dir_ / "run_000/run_00000.mat") + "': Permission denied.");
  }
  EXPECT_EQ(wrapper.fileIndex(), 0u);
  EXPECT_EQ(wrapper.byteCount(), 0u);
}

TEST_F(MatSave, TargetThatCannotBeReplacedIsReported) {
  // Puts a directory, and one that is not empty, where the file should go. The data can still be
  // written elsewhere in the folder; it is the final replacement that fails.
  std::filesystem::create_directories(dir_ / "run_000/run_00000.mat/inside");
  MATInterfaceWrapper wrapper(dir_.path().string(), "run", 0, 0);
  try {
    wrapper.save(CoreNodeTree());
    ADD_FAILURE();
  } catch (const QVAPIException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Failed to write file '" + (dir_ / "run_000/run_00000.mat") + "': Is a directory.");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "run_000"), {}), 1) << "no temporary file left";
  EXPECT_EQ(wrapper.fileIndex(), 0u);
}

TEST_F(MatSave, WriteFailureIsReportedAndLeavesNoFile) {
  CoreNodeTree tree;
  // One column of doubles alone takes 10000 x 8 = 80000 bytes, more than the limit of 65536 set
  // below, so the write must fail partway.
  tree["/big/data"] = demodNode(10000);
  MATInterfaceWrapper wrapper(dir_.path().string(), "run", 0, 0);
  std::string message;
  {
    // The limit applies to the whole process, so the inner block lifts it again before the checks
    // that follow.
    const testing::FileSizeLimit limit(64 * 1024);
    message = test::thrownText<QVAPIException>([&] { wrapper.save(tree); });
  }
  EXPECT_EQ(message, "Failed to write file '" + (dir_ / "run_000/run_00000.mat") + "': File too large.");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "run_000"), {}), 0);
  EXPECT_EQ(wrapper.fileIndex(), 0u);
  EXPECT_EQ(wrapper.bytesWritten(), 0u);
}

// Columns filled out of the records at any offset in the file: their values run across the ends of the saver's
// buffers and across the boundaries of its writes, also where a value is not aligned to its size.
TEST(MatFileStream, ColumnsAtAnyOffsetHoldEveryValueInOrder) {
  // `lead` is the number of bytes in front of the first column and so sets its alignment;
  // `samples` sets the length of all three columns.
  struct Case {
    std::size_t lead;
    std::size_t samples;
  };
  // 300001 samples give 2,400,008 bytes per 8-byte column, more than four stretches of half a
  // megabyte, and take five rounds. Leads of 3 and 5 put values across those ends, while 4 suits
  // the 4-byte values but not the 8-byte ones.
  const Case cases[] = {{0, 1}, {3, 1}, {3, 70000}, {0, 300001}, {5, 300001}, {4, 300001}};
  testing::TempDirectory dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("lead " + std::to_string(c.lead) + ", samples " + std::to_string(c.samples));
    const std::vector<CoreDemodSample> samples = test::demodSamples(c.samples);
    // Describes one member of all records: where the records start, the distance between them, the
    // member's offset, the count and the value's size. It points into `samples`, which must
    // therefore live until the column is filled.
    const auto column = [&](std::size_t offset, uint64_t valueSize) {
      return MATRecordField{
          nullptr,  reinterpret_cast<const uint8_t*>(samples.data()), sizeof(CoreDemodSample), offset, samples.size(),
          valueSize};
    };
    test::Bytes expected(c.lead, 'a');
    // Copies the values one by one in record order, independently of the saver's buffering, to
    // give the bytes the file must have.
    const auto append = [&](std::size_t offset, std::size_t valueSize) {
      for (const CoreDemodSample& s : samples) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(&s) + offset;
        expected.insert(expected.end(), bytes, bytes + valueSize);
      }
    };
    const std::string path = dir / "columns.mat";
    {
      ReplacingFile file(path);
      MATFileStream out(file);
      out << std::string(c.lead, 'a');
      // The column's place in the file is fixed by this call, but its values are written only by
      // fillDeferred. Whatever is written next must land behind the whole column.
      out.defer(column(offsetof(CoreDemodSample, x), 8));
      append(offsetof(CoreDemodSample, x), 8);
      // The single byte shifts what follows. With a lead of 3 and one sample, x is at 3, this byte
      // at 11, dio at 12 and timestamp at 16.
      out << 'b';
      expected.push_back('b');
      out.defer(column(offsetof(CoreDemodSample, dio), 4));
      append(offsetof(CoreDemodSample, dio), 4);
      out.defer(column(offsetof(CoreDemodSample, timestamp), 8));
      append(offsetof(CoreDemodSample, timestamp), 8);
      // Filling has to come after the last defer and before the commit, or the file would be put
      // in place with its columns unfilled.
      out.fillDeferred();
      file.commit();
    }
    EXPECT_TRUE(test::fileBytes(path) == expected);
  }
}

// Columns whose filling fails in its first, a middle or its last write: the caller gets the library's error.
TEST(MatFileStream, WriteFailureInAnyRoundIsReported) {
  const std::vector<CoreDemodSample> samples = test::demodSamples(200000);  // four rounds
  const auto column = [&](std::size_t offset) {
    return MATRecordField{
        nullptr, reinterpret_cast<const uint8_t*>(samples.data()), sizeof(CoreDemodSample), offset, samples.size(), 8};
  };
  // Two columns of 200000 doubles make 3,200,000 bytes. The limits are thus 4096, 800,000 and
  // 3,199,999; the last one leaves out just the final byte, so only the write that reaches the end
  // can fail.
  const uint64_t fileSize = 2 * 8 * samples.size();
  testing::TempDirectory dir;
  for (const uint64_t limit : {uint64_t{4096}, fileSize / 4, fileSize - 1}) {
    SCOPED_TRACE(limit);
    const std::string path = dir / "columns.mat";
    std::string message;
    {
      ReplacingFile file(path);
      MATFileStream out(file);
      out.defer(column(offsetof(CoreDemodSample, x)));
      out.defer(column(offsetof(CoreDemodSample, y)));
      // Set after both columns are announced, so it affects only the filling. It is destroyed
      // before the stream and the file, so their cleanup runs without the limit.
      const testing::FileSizeLimit sizeLimit(limit);
      message = test::thrownText<QVAPIException>([&] { out.fillDeferred(); });
    }
    EXPECT_EQ(message, "Failed to write file '" + path + "': File too large.");
  }
}

// A field whose values the saver cannot take: the error of the thread that gathers a later round reaches the caller,
// and no file is left.
TEST(MatFileStream, GatherFailureInALaterRoundIsReported) {
  const std::vector<CoreDemodSample> samples = test::demodSamples(200000);  // four rounds
  // Values of 24 bytes: the first two rounds fit before the end of the field's buffer; the third reaches it, where
  // values are taken one at a time, which refuses them.
  const MATRecordField wide{
      nullptr, reinterpret_cast<const uint8_t*>(samples.data()), sizeof(CoreDemodSample), 0, samples.size(), 24};
  testing::TempDirectory dir;
  const std::string path = dir / "columns.mat";
  std::string message;
  {
    ReplacingFile file(path);
    MATFileStream out(file);
    out.defer(wide);
    message = test::thrownText<QVAPIException>([&] { out.fillDeferred(); });
  }
  EXPECT_EQ(message, "Values of more than 16 bytes cannot be saved.");
  // commit was never reached, so the file object goes out of scope without putting anything at the
  // target path.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vexal
