/*
 * Provokes the failures of writing named columns into an HDF5 file and checks the exception class
 * and message of each. The fixture keeps one file open through a creator; a test first writes a
 * layout that stands in the way, then makes the failing call inside messageOf, which hands back
 * the text. Extendible writes append to a dataset and fixed writes create or replace one, so the
 * same layout fails differently in the two modes. Two separate tests cover opening a file of
 * another format and the chunk length chosen for a first write.
 */
#include "fileformats/hdf5/ColumnDatasets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5File.h"
#include "fileformats/hdf5/HDF5FileCreator.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using testing::TempDirectory;

/// A creator with its file open; each test writes its layout and the failing call.
class ColumnDatasetFailures : public ::testing::Test {
 protected:
  // The save directory has to exist before the file in it can be opened.
  ColumnDatasetFailures() {
    std::filesystem::create_directories(creator_.saveDirectoryPath());
    creator_.openFile();
  }

  // Sets the mode on the creator before each write, so one test can mix fixed and extendible
  // datasets in the same file. With rows above 1 the values form a grid: four values in 2 rows
  // give a 2 by 2 dataset.
  void write(const std::string& group, const NamedColumns<double>& columns, bool extendible, uint64_t rows = 1) {
    creator_.extendibleDatasets = extendible;
    writeColumns(creator_, group, columns, rows);
  }

  // The message of the exception `call` raises, which must be of class `Exception`.
  template <typename Exception, typename Call>
  std::string messageOf(Call&& call) {
    // The expected class is caught first, and another standard exception is reported with its
    // text. ADD_FAILURE is used because FAIL returns without a value, which a function returning a
    // string cannot do.
    try {
      call();
    } catch (const Exception& error) {
      return error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "other exception class: " << error.what();
      return "";
    }
    ADD_FAILURE() << "no exception";
    return "";
  }

  // Declared before creator_, whose initialiser uses the path. Members are destroyed in reverse
  // order, so the folder also outlives the creator and its open file.
  TempDirectory dir_;
  HDF5FileCreator creator_{dir_.path().string(), "cols", 0, 0, "m", "d"};
};

// The library's description follows the writer's text after one blank.
MATCHER_P(StartsWithThenDescription, prefix, "") {
  // The size check asks for at least one character after the blank. The description itself is left
  // open, since its wording belongs to the library.
  return arg.rfind(std::string(prefix) + " ", 0) == 0 && arg.size() > std::string(prefix).size() + 1;
}

TEST_F(ColumnDatasetFailures, GroupBlockedByADataset) {
  // Makes /g/x a dataset. A group below it then cannot be created, while a group at /g/x itself
  // finds the path taken and fails on opening.
  write("/g", {{"x", {1.0}}}, true);
  EXPECT_THAT(messageOf<HDF5GroupException>([&] { write("/g/x/below", {}, true); }),
              StartsWithThenDescription("Unable to create the group \"/g/x/below\":"));
  EXPECT_THAT(messageOf<HDF5GroupException>([&] { write("/g/x", {}, true); }),
              StartsWithThenDescription("Unable to open the group \"/g/x\":"));
}

TEST_F(ColumnDatasetFailures, AppendsOnlyToOneDimensionalExtendibleDatasets) {
  // Three obstacles for an append: a fixed dataset of one dimension, a grid of two dimensions, and
  // a group where a dataset is expected.
  write("/g", {{"fixed", {1.0, 2.0}}}, false);
  write("/g", {{"grid", {1.0, 2.0, 3.0, 4.0}}}, false, 2);
  write("/g/sub", {}, true);
  EXPECT_THAT(messageOf<HDF5DataSetException>([&] {
                write("/g", {{"fixed", {3.0}}}, true);
              }),
              StartsWithThenDescription("Could not resize dataset."));
  // The grid is refused for its number of dimensions, 2 where an append has 1, and not for being
  // fixed. The expected text ends with a blank.
  EXPECT_EQ(messageOf<HDF5DataSetException>([&] {
              write("/g", {{"grid", {3.0}}}, true);
            }),
            "Invalid dataspace dimensions, got 1 expected 2 ");
  EXPECT_THAT(messageOf<HDF5DataSetException>([&] {
                write("/g", {{"sub", {3.0}}}, true);
              }),
              StartsWithThenDescription("Unable to open the dataset \"/g/sub\":"));
}

TEST_F(ColumnDatasetFailures, FixedWritesReplaceOnlyWhatFits) {
  write("/g", {{"x", std::vector<double>(10, 1.0)}}, false);
  // A second fixed write of the same length replaces the values without an exception; eleven
  // values for ten places are refused.
  write("/g", {{"x", std::vector<double>(10, 2.0)}}, false);
  const std::string file = creator_.filePath();
  EXPECT_EQ(messageOf<HDF5Exception>([&] {
              write("/g", {{"x", std::vector<double>(11, 1.0)}}, false);
            }),
            "H5Easy::dump: Inconsistent dimensions\nPath: /g/x\nFilename: " + file + "\n");
  // A write without columns still creates the group, which then blocks a dataset of that name.
  write("/g/sub", {}, false);
  EXPECT_EQ(messageOf<HDF5Exception>([&] {
              write("/g", {{"sub", {1.0}}}, false);
            }),
            "H5Easy: path exists, but does not correspond to a Dataset. Dump not possible.\nPath: /g/sub\nFilename: " +
                file + "\n");
  // Nine values in 3 rows make a 3 by 3 grid. Unlike a single row, a grid is not replaced: even
  // the identical second write fails, as the dataset already exists.
  write("/g", {{"grid", std::vector<double>(9, 1.0)}}, false, 3);
  EXPECT_THAT(messageOf<HDF5DataSetException>([&] {
                write("/g", {{"grid", std::vector<double>(9, 1.0)}}, false, 3);
              }),
              StartsWithThenDescription("Unable to create the dataset \"/g/grid\":"));
}

TEST_F(ColumnDatasetFailures, NothingIsWrittenWithoutAnOpenFile) {
  // The open file is checked even when there are no columns to write.
  creator_.closeFile();
  EXPECT_EQ(messageOf<HDF5FileException>([&] { write("/g", {}, true); }), "No HDF5 file is open for writing");
}

TEST(HDF5FileOpen, RefusesAFileThatIsNotHDF5) {
  TempDirectory dir;
  const std::string path = (dir.path() / "text.h5").string();
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // file is opened as HDF5.
  std::ofstream(path) << "not an HDF5 file";
  try {
    HDF5File::openOrCreate(path);
    FAIL() << "opened";
  } catch (const HDF5FileException& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Unable to create file " + path + " (", 0), 0u) << error.what();
  }
  // Opening must not replace a file it cannot read, so the old content has to survive the refusal.
  std::ifstream kept(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not an HDF5 file");
}

TEST(ExtendibleChunkLength, ClampsTheFirstWrite) {
  // Lengths from 100 to 100000 are kept and others are moved to the nearer limit. The lower limit
  // also covers an empty first write, since HDF5 does not accept a chunk dimension of 0.
  const std::pair<uint64_t, uint64_t> cases[] = {{0, 100},   {1, 100},         {99, 100},       {100, 100},
                                                 {250, 250}, {100000, 100000}, {100001, 100000}};
  for (const auto& [n, length] : cases) EXPECT_EQ(extendibleChunkLength(n), length) << n;
}

}  // namespace
}  // namespace vexal
