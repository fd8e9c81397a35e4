/*
 * Exercises a series of output files on a real temporary directory: naming, byte counts, moving to
 * another file or directory, and failures. A record is written by opening the file, writing to its
 * stream and then updating the byte count. `closeStream` ends the stream but keeps the file index,
 * while `closeFile` also advances it. `startDirectory` with a new index starts the numbering and
 * counters afresh.
 */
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
  testing::TempDirectory dir_;
  // Must stay declared after `dir_`: its initializer reads the directory's path, and reverse
  // destruction ends the file object before the directory object.
  SaveFileBase file_{"/dev8/demods/0/sample", dir_.path().string(), "daq", "csv"};

  // Leaves the stream open, so a test that reads the file back closes it first.
  void writeRecord(const std::string& text) {
    file_.openFile(false);
    file_.output().write(text);
    file_.updateFileBytes();
  }
};

TEST_F(SaveFileBaseTest, NamesTheSeriesAndCreatesTheDirectoryOnFirstOpen) {
  EXPECT_EQ(file_.directoryName(), "daq_000");
  // The leading slash is dropped and the others become underscores; a suffix goes before the
  // five-digit file index.
  EXPECT_EQ(file_.fileName(""), "dev8_demods_0_sample_00000.csv");
  EXPECT_EQ(file_.fileName("_header"), "dev8_demods_0_sample_header_00000.csv");
  EXPECT_EQ(file_.filePath(""), (dir_.path() / "daq_000" / "dev8_demods_0_sample_00000.csv").string());
  // Constructing the object and asking for names must not touch the disk.
  EXPECT_FALSE(fs::exists(dir_.path() / "daq_000"));
  writeRecord("abc");
  file_.closeStream();
  EXPECT_EQ(testing::readFile(file_.filePath("")), "abc");
}

TEST_F(SaveFileBaseTest, CountsBytesPerDirectoryAndNumbersFilesOn) {
  writeRecord("0123456789");
  EXPECT_EQ(file_.savedBytes(), 10u);
  file_.closeFile();
  EXPECT_EQ(file_.fileIndex(), 1u);
  EXPECT_EQ(file_.savedBytes(), 10u);
  writeRecord("abcde");
  // The total spans files of one directory: 10 bytes from file 0 plus 5 from file 1.
  EXPECT_EQ(file_.savedBytes(), 15u);
  EXPECT_EQ(file_.fileName(""), "dev8_demods_0_sample_00001.csv");

  // The current index changes nothing, not even with a file open.
  file_.startDirectory(0);
  EXPECT_TRUE(file_.output().isOpen());
  EXPECT_EQ(file_.fileIndex(), 1u);

  // Both values are moved off their cleared state so that the reset by `startDirectory` can be
  // seen.
  file_.rowsInFile() = 7;
  file_.setLastValueWritten(true);
  file_.startDirectory(4);
  EXPECT_FALSE(file_.output().isOpen());
  EXPECT_EQ(file_.directoryName(), "daq_004");
  EXPECT_EQ(file_.fileIndex(), 0u);
  EXPECT_EQ(file_.savedBytes(), 0u);
  EXPECT_EQ(file_.rowsInFile(), 0u);
  EXPECT_FALSE(file_.lastValueWritten());
  // Read without an explicit close, which shows that changing directory wrote out the file that
  // was open.
  EXPECT_EQ(testing::readFile(dir_.path() / "daq_000" / "dev8_demods_0_sample_00001.csv"), "abcde");
}

TEST_F(SaveFileBaseTest, CloseFileWithoutAnOpenFileStillMovesOn) {
  writeRecord("xyz");
  file_.closeStream();
  EXPECT_EQ(file_.fileIndex(), 0u);
  file_.closeFile();
  EXPECT_EQ(file_.fileIndex(), 1u);
  EXPECT_EQ(file_.savedBytes(), 3u);  // the last recorded size joins the total
  file_.resetByteCounters();
  EXPECT_EQ(file_.savedBytes(), 0u);
}

TEST_F(SaveFileBaseTest, AppendsOrTruncatesAndKnowsTheWholeSizeOfAnAppendedFile) {
  writeRecord("first");
  file_.closeStream();
  file_.setOverwrite(false);
  writeRecord("+second");
  // An appended file counts what it already held: 5 bytes of "first" plus 7 of "+second" make 12.
  EXPECT_EQ(file_.fileBytes(), 12u);
  file_.closeStream();
  EXPECT_EQ(testing::readFile(file_.filePath("")), "first+second");
  file_.setOverwrite(true);
  writeRecord("new");
  file_.closeStream();
  EXPECT_EQ(testing::readFile(file_.filePath("")), "new");
}

TEST_F(SaveFileBaseTest, FilesThatCannotBeOpenedOrWrittenRaise) {
  // This also creates the parent `daq_000`, which outlives the later `remove` and receives the
  // symlink.
  fs::create_directories(file_.filePath(""));  // a directory in the file's place
  try {
    file_.openFile(false);
    FAIL() << "no exception";
  } catch (const QVAPIException& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to open file '" + file_.filePath("") + "': Is a directory.");
  }
  fs::remove(file_.filePath(""));

  // A disk that is full: every write fails, and the failure surfaces at the record.
  fs::create_symlink("/dev/full", file_.filePath(""));
  file_.openFile(false);
  // The write call itself does not throw; the error is raised when the byte count is updated.
  file_.output().write(std::string(1 << 17, 'x'));
  EXPECT_THROW(file_.updateFileBytes(), QVAPIException);
  // Drops the failed stream without raising again, so the file can be reopened for the next case.
  file_.abandonStream();
  file_.openFile(false);
  // Five bytes can sit in the buffer unnoticed, so here the full disk is reported only by
  // `closeStream`.
  file_.output().write("small");
  try {
    file_.closeStream();
    FAIL() << "no exception";
  } catch (const QVAPIException& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to write file '" + file_.filePath("") + "': No space left on device.");
  }
  // The stream must end up closed even though closing it threw.
  EXPECT_FALSE(file_.output().isOpen());
}

TEST_F(SaveFileBaseTest, ADirectoryThatCannotBeCreatedRaises) {
  // The temporary stream closes at the end of this statement, leaving a regular file where the
  // base directory should be, so no subdirectory can be created under it.
  std::ofstream(dir_ / "blocked") << "a file";
  SaveFileBase blocked("/dev1/x", dir_ / "blocked", "daq", "csv");
  EXPECT_THROW(blocked.ensureDirectory(), QVException);
  // `openFile` creates the directory itself, so it fails in the same way without a prior
  // `ensureDirectory`.
  EXPECT_THROW(blocked.openFile(false), QVException);
}

}  // namespace
}  // namespace vexal
