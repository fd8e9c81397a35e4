#include "fileformats/common/SaveFileBase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "foundation/Exceptions.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

class SaveFileBaseTest : public ::testing::Test {
 protected:
  testing::TempDirectory dir;
  SaveFileBase file{"/dev8/demods/0/sample", dir.path().string(), "daq", "csv"};

  void writeRecord(const std::string& text) {
    file.openFile(false);
    file.output().write(text);
    file.updateFileBytes();
  }
};

TEST_F(SaveFileBaseTest, NamesTheSeriesAndCreatesTheDirectoryOnFirstOpen) {
  EXPECT_EQ(file.directoryName(), "daq_000");
  EXPECT_EQ(file.fileName(""), "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(file.fileName("_header"), "dev8_demods_0_sample_header_00000.csv");
  EXPECT_EQ(file.filePath(""), (dir.path() / "daq_000" / "dev8_demods_0_sample_00000.csv").string());
  EXPECT_FALSE(fs::exists(dir.path() / "daq_000"));
  writeRecord("abc");
  file.closeStream();
  EXPECT_EQ(testing::readFile(file.filePath("")), "abc");
}

TEST_F(SaveFileBaseTest, CountsBytesPerDirectoryAndNumbersFilesOn) {
  writeRecord("0123456789");
  EXPECT_EQ(file.savedBytes(), 10u);
  file.closeFile();
  EXPECT_EQ(file.fileIndex(), 1u);
  EXPECT_EQ(file.savedBytes(), 10u);
  writeRecord("abcde");
  EXPECT_EQ(file.savedBytes(), 15u);
  EXPECT_EQ(file.fileName(""), "dev8_demods_0_sample_00001.csv");

  // The current index changes nothing, not even with a file open.
  file.startDirectory(0);
  EXPECT_TRUE(file.output().isOpen());
  EXPECT_EQ(file.fileIndex(), 1u);

  file.rowsInFile() = 7;
  file.setLastValueWritten(true);
  file.startDirectory(4);
  EXPECT_FALSE(file.output().isOpen());
  EXPECT_EQ(file.directoryName(), "daq_004");
  EXPECT_EQ(file.fileIndex(), 0u);
  EXPECT_EQ(file.savedBytes(), 0u);
  EXPECT_EQ(file.rowsInFile(), 0u);
  EXPECT_FALSE(file.lastValueWritten());
  EXPECT_EQ(testing::readFile(dir.path() / "daq_000" / "dev8_demods_0_sample_00001.csv"), "abcde");
}

TEST_F(SaveFileBaseTest, CloseFileWithoutAnOpenFileStillMovesOn) {
  writeRecord("xyz");
  file.closeStream();
  EXPECT_EQ(file.fileIndex(), 0u);
  file.closeFile();
  EXPECT_EQ(file.fileIndex(), 1u);
  EXPECT_EQ(file.savedBytes(), 3u);  // the last recorded size joins the total
  file.resetByteCounters();
  EXPECT_EQ(file.savedBytes(), 0u);
}

TEST_F(SaveFileBaseTest, AppendsOrTruncatesAndKnowsTheWholeSizeOfAnAppendedFile) {
  writeRecord("first");
  file.closeStream();
  file.setOverwrite(false);
  writeRecord("+second");
  EXPECT_EQ(file.fileBytes(), 12u);
  file.closeStream();
  EXPECT_EQ(testing::readFile(file.filePath("")), "first+second");
  file.setOverwrite(true);
  writeRecord("new");
  file.closeStream();
  EXPECT_EQ(testing::readFile(file.filePath("")), "new");
}

TEST_F(SaveFileBaseTest, FilesThatCannotBeOpenedOrWrittenRaise) {
  fs::create_directories(file.filePath(""));  // a directory in the file's place
  try {
    file.openFile(false);
    FAIL() << "no exception";
  } catch (const QVAPIException& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to open file '" + file.filePath("") + "': Is a directory.");
  }
  fs::remove(file.filePath(""));

  // A disk that is full: every write fails, and the failure surfaces at the record.
  fs::create_symlink("/dev/full", file.filePath(""));
  file.openFile(false);
  file.output().write(std::string(1 << 17, 'x'));
  EXPECT_THROW(file.updateFileBytes(), QVAPIException);
  file.abandonStream();
  file.openFile(false);
  file.output().write("small");
  try {
    file.closeStream();
    FAIL() << "no exception";
  } catch (const QVAPIException& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to write file '" + file.filePath("") + "': No space left on device.");
  }
  EXPECT_FALSE(file.output().isOpen());
}

TEST_F(SaveFileBaseTest, ADirectoryThatCannotBeCreatedRaises) {
  std::ofstream(dir / "blocked") << "a file";
  SaveFileBase blocked("/dev1/x", dir / "blocked", "daq", "csv");
  EXPECT_THROW(blocked.ensureDirectory(), QVException);
  EXPECT_THROW(blocked.openFile(false), QVException);
}

}  // namespace
}  // namespace vexal
