/*
 * Checks how starting, restarting, redirecting and stopping the logger shows on disk: which
 * directory and file name are used, when files rotate and which old ones are deleted. Tests work
 * below the fixture's scratch_ directory and read console lines, announcements and warnings from
 * console_, output_ and errors_. Where a test reads a log file, it calls stopLogging first, so
 * that it sees the finished file. LogCleanupTest adds directories filled with aged files, and the
 * last test checks the file name pattern without starting the logger.
 */
#include "support/LoggingFixture.h"

#include "foundation/logging/LogLimits.h"

#include "foundation/logging/LogDirectory.h"
#include "foundation/logging/StatisticsLoggerBackend.h"

#include <unistd.h>

#include <boost/regex.hpp>
#include <set>
#include <thread>

namespace vexal::logging::testing {
namespace {

namespace fs = std::filesystem;

class LogStartupTest : public LoggingFixture {
 protected:
  // Only builds the path. Tests that need files in place beforehand create the directory
  // themselves; the others leave that to startLogging.
  fs::path logDir() const { return scratch_ / "logs"; }

  // Any count other than one is recorded as a failure but does not stop the test: with no file the
  // result is empty, with several it is the text of the first.
  std::string onlyLogFileText(const fs::path& directory) const {
    const auto names = fileNames(directory);
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? std::string() : readFile(directory / names.front());
  }

  // Replaces existing content. The temporary stream is closed at the end of the statement, so the
  // file can be read or given another time at once. The parent directory must exist.
  static void touch(const fs::path& path, std::string_view content = "") {
    std::ofstream(path, std::ios::binary) << content;
  }
};

TEST_F(LogStartupTest, FileLineUsesTheDateTimeFormatAndTheFileIsNamedAfterTagDateAndCounter) {
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  // The directory is announced by the start itself, before any record is written.
  EXPECT_EQ(output_->text(), "Will log to directory '" + logDir().string() + "'\n");
  VEXAL_LOG(error) << "to the file";
  stopLogging();

  EXPECT_EQ(fileNames(logDir()), std::vector<std::string>{"qvUnit_" + today() + "_00000.log"});
  const std::string text = onlyLogFileText(logDir());
  // Unlike a console line, a file line begins with the date. The whole file has to match, which
  // also proves that it holds one record with one line feed.
  const boost::regex pattern(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}\.\d{2}\.\d{6} \[0x[0-9a-f]{8}\] \[\d+\] \[error\] to the file\n$)");
  EXPECT_TRUE(boost::regex_match(text, pattern)) << text;
  EXPECT_EQ(errors_->text(), "");
}

TEST_F(LogStartupTest, DefaultDirectoryLiesBelowTheTemporaryFolder) {
  // The standard library takes the temporary folder from TMPDIR on POSIX systems. It must be set
  // before the start; it is unset right after, so the directory has to be settled by then.
  ASSERT_EQ(::setenv("TMPDIR", scratch_.c_str(), 1), 0);
  ASSERT_TRUE(startLogging("qvAPI"));
  ::unsetenv("TMPDIR");
  const fs::path expected = scratch_ / "Tessaline" / "Quorvel" / "qvAPILog";
  EXPECT_EQ(output_->text(), "Will log to directory '" + expected.string() + "'\n");
  EXPECT_EQ(logDirectory(), expected.string());
  VEXAL_LOG(status) << "x";
  stopLogging();
  EXPECT_EQ(fileNames(expected), std::vector<std::string>{"qvAPI_" + today() + "_00000.log"});
}

TEST_F(LogStartupTest, FileThresholdIsIndependentOfTheConsoleThreshold) {
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  // Raises the console threshold above warning; the file keeps its own and still takes the record.
  setConsoleLogLevel(Severity::error);
  VEXAL_LOG(warning) << "file only";
  stopLogging();
  EXPECT_EQ(console_->text(), "");
  EXPECT_TRUE(onlyLogFileText(logDir()).ends_with("[warning] file only\n"));
}

TEST_F(LogStartupTest, FilesRotateBeforeARecordWouldReachTheSizeLimit) {
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  const std::string filler(1000, 'x');
  // Each line takes a little over 1,050 bytes: 1,000 letters plus number, time, thread and
  // severity. 110 of them make about 116,000 bytes, more than one file of 102,400 but less than
  // two.
  for (int i = 0; i < 110; ++i) {
    VEXAL_LOG(status) << i << ' ' << filler;
  }
  stopLogging();

  const std::string date = today();
  ASSERT_EQ(fileNames(logDir()),
            (std::vector<std::string>{"qvUnit_" + date + "_00000.log", "qvUnit_" + date + "_00001.log"}));
  const std::string first = readFile(logDir() / ("qvUnit_" + date + "_00000.log"));
  const auto second = lines(readFile(logDir() / ("qvUnit_" + date + "_00001.log")));
  ASSERT_FALSE(second.empty());
  EXPECT_LT(first.size(), 102'400u);
  // lines() drops the line feed, hence the + 1. The first line of the second file would have
  // brought the first file to the limit, so rotation came neither too late nor too early.
  EXPECT_GE(first.size() + second.front().size() + 1, 102'400u) << "rotated before the limit was needed";
  // No record is lost or written twice at the change of files.
  EXPECT_EQ(lines(first).size() + second.size(), 110u);
}

TEST_F(LogStartupTest, ARecordLongerThanTheRotationSizeIsCutAndWrittenWithTheRecordsAroundIt) {
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  VEXAL_LOG(status) << "before";
  VEXAL_LOG(status) << std::string(200'000, 'w');
  VEXAL_LOG(status) << "after";
  stopLogging();

  std::vector<std::string> written;
  // Joins the lines of all files, relying on fileNames to return them in counter order, so the
  // three records can be checked in the order they were written.
  for (const auto& name : fileNames(logDir())) {
    for (auto& line : lines(readFile(logDir() / name))) {
      written.push_back(std::move(line));
    }
  }
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[0].ends_with("[status] before"));
  EXPECT_TRUE(written[1].ends_with("[status] " + std::string(maxLogMessageBytes, 'w') + " [cut]"));
  EXPECT_TRUE(written[2].ends_with("[status] after"));
  // One or two files are both right: it depends on whether the cut record still fits behind the
  // first one.
  EXPECT_LE(fileNames(logDir()).size(), 2u);
  EXPECT_EQ(errors_->text(), "");
}

TEST_F(LogStartupTest, CounterContinuesAfterTheHighestExistingFileWhateverItsDate) {
  fs::create_directories(logDir());
  // The counter goes on from 7 to 8 although the existing file bears another date, and that file
  // must not be appended to.
  touch(logDir() / "qvUnit_20000101_00007.log", "old\n");
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  VEXAL_LOG(status) << "new";
  stopLogging();
  EXPECT_TRUE(fs::exists(logDir() / ("qvUnit_" + today() + "_00008.log")));
  EXPECT_EQ(readFile(logDir() / "qvUnit_20000101_00007.log"), "old\n");
}

TEST_F(LogStartupTest, StartingAgainDoesNotStackSinks) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  }
  // A start without a directory keeps the one in use. After four starts in all, a stacked sink
  // would show up as a repeated line or a higher count.
  ASSERT_TRUE(startLogging("qvUnit"));
  VEXAL_LOG(status) << "once";
  // Read before stopLogging, while the statistics sink is in place.
  EXPECT_EQ(statisticsSink()->locked_backend()->count(Severity::status), 1u);
  stopLogging();

  EXPECT_EQ(lines(console_->text()).size(), 1u) << console_->text();
  EXPECT_EQ(lines(onlyLogFileText(logDir())).size(), 1u);
  EXPECT_EQ(lines(output_->text()).size(), 1u) << "the open file was kept: " << output_->text();
}

TEST_F(LogStartupTest, StartingWithAnotherTagMovesToItsOwnFile) {
  ASSERT_TRUE(startLogging("qvFirst", logDir().string(), true));
  VEXAL_LOG(status) << "first";
  ASSERT_TRUE(startLogging("qvSecond", logDir().string(), true));
  VEXAL_LOG(status) << "second";
  stopLogging();
  const std::string date = today();
  // Each tag has its own counter, so both files begin at 00000 in the same directory.
  EXPECT_EQ(fileNames(logDir()),
            (std::vector<std::string>{"qvFirst_" + date + "_00000.log", "qvSecond_" + date + "_00000.log"}));
  EXPECT_TRUE(readFile(logDir() / ("qvFirst_" + date + "_00000.log")).ends_with("first\n"));
  EXPECT_TRUE(readFile(logDir() / ("qvSecond_" + date + "_00000.log")).ends_with("second\n"));
  // The console receives the records of both tags.
  EXPECT_EQ(lines(console_->text()).size(), 2u);
}

TEST_F(LogStartupTest, ProbeLeavesAUserFileOfTheOldProbeNameAndNoProbeBehind) {
  fs::create_directories(logDir());
  touch(logDir() / "qvUnitLog.log", "user data");
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  stopLogging();
  // No record was written, so there is no log file either: a start alone leaves nothing behind in
  // the directory.
  EXPECT_EQ(fileNames(logDir()), std::vector<std::string>{"qvUnitLog.log"});
  EXPECT_EQ(readFile(logDir() / "qvUnitLog.log"), "user data");
}

// Permissions do not bind the superuser: run as "nobody" for the duration when started as root.
class UnprivilegedScope {
 public:
  // Changes the effective user id only. The real one stays root, which is what allows the
  // destructor to change back. For any other user both steps are skipped.
  UnprivilegedScope() : wasRoot_(::geteuid() == 0) {
    if (wasRoot_) {
      EXPECT_EQ(::seteuid(65534), 0);
    }
  }
  ~UnprivilegedScope() {
    if (wasRoot_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  UnprivilegedScope(const UnprivilegedScope&) = delete;
  UnprivilegedScope& operator=(const UnprivilegedScope&) = delete;

 private:
  bool wasRoot_;
};

TEST_F(LogStartupTest, ReadOnlyDirectoryGivesTheAccessWarningAndConsoleOnly) {
  fs::create_directories(logDir());
  const auto readAndSearch = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
  // The parent must be open for reading and searching by others, or the unprivileged user could
  // not even reach the log directory and a different condition would be tested.
  fs::permissions(scratch_, readAndSearch | fs::perms::owner_write);
  fs::permissions(logDir(), readAndSearch);
  {
    // Covers just the start, where the directory is examined; the remaining checks run with the
    // original rights.
    UnprivilegedScope unprivileged;
    // The start still succeeds, because logging goes on with the console alone.
    ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  }
  VEXAL_LOG(status) << "console still works";
  // The path appears inside both double and single quotes, and the warning has to match to the
  // letter.
  EXPECT_EQ(errors_->text(), "Warning: Could not access directory '\"" + logDir().string() +
                                 "\"'. Will not be able to create the log file.\n");
  EXPECT_EQ(output_->text(), "");
  EXPECT_EQ(lines(console_->text()).size(), 1u);
  EXPECT_TRUE(fileNames(logDir()).empty());
}

TEST_F(LogStartupTest, SetLogDirectoryWhileOffOnlyStoresTheText) {
  const fs::path elsewhere = scratch_ / "later";
  setLogDirectory(elsewhere.string());
  EXPECT_EQ(logDirectory(), elsewhere.string());
  EXPECT_FALSE(isLoggingEnabled());
  // Storing the path must not create the directory; that waits for the start below, which is given
  // no directory and uses the stored one.
  EXPECT_FALSE(fs::exists(elsewhere));

  ASSERT_TRUE(startLogging("qvUnit"));
  VEXAL_LOG(status) << "there";
  stopLogging();
  EXPECT_EQ(fileNames(elsewhere).size(), 1u);
}

TEST_F(LogStartupTest, SetLogDirectoryWhileOnContinuesInTheNewDirectoryUnderTheLastTag) {
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  VEXAL_LOG(status) << "old place";
  const fs::path moved = scratch_ / "moved";
  // Takes effect without another startLogging: the tag is carried over, while the counter starts
  // at 00000 because the new directory is empty.
  setLogDirectory(moved.string());
  EXPECT_TRUE(isLoggingEnabled());
  VEXAL_LOG(status) << "new place";
  stopLogging();
  EXPECT_TRUE(onlyLogFileText(logDir()).ends_with("old place\n"));
  EXPECT_EQ(fileNames(moved), std::vector<std::string>{"qvUnit_" + today() + "_00000.log"});
  EXPECT_TRUE(onlyLogFileText(moved).ends_with("new place\n"));
  EXPECT_EQ(logDirectory(), moved.string());
}

TEST_F(LogStartupTest, ConcurrentThreadsWriteWholeLinesWithDistinctLineNumbers) {
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  // Keeps the status records off the console; only the file matters here.
  setConsoleLogLevel(Severity::fatal);
  constexpr int threadCount = 4;
  constexpr int recordsPerThread = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    // The index is captured by value, since the loop changes it while the threads are already
    // running.
    threads.emplace_back([t] {
      for (int i = 0; i < recordsPerThread; ++i) {
        VEXAL_LOG(status) << "thread " << t << " record " << i;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  stopLogging();

  const boost::regex pattern(R"(^\S+ \S+ \[(0x[0-9a-f]{8})\] \[(\d+)\] \[status\] thread (\d) record (\d+)$)");
  std::set<std::string> lineNumbers;
  std::map<std::string, std::set<std::string>> threadIdsByWriter;
  // 4 x 250 = 1,000 lines of roughly 76 bytes stay below the rotation size, so a single file is
  // expected. Many more records or longer texts would break that assumption.
  const auto written = lines(onlyLogFileText(logDir()));
  ASSERT_EQ(written.size(), std::size_t{threadCount * recordsPerThread});
  for (const auto& line : written) {
    boost::smatch match;
    // The pattern covers the whole line, so text of two threads mixed into one line fails here.
    ASSERT_TRUE(boost::regex_match(line, match, pattern)) << line;
    lineNumbers.insert(match[2]);
    threadIdsByWriter[match[3]].insert(match[1]);
  }
  // As many distinct numbers as lines means that no number was given out twice.
  EXPECT_EQ(lineNumbers.size(), written.size());
  std::set<std::string> allThreadIds;
  for (const auto& [writer, ids] : threadIdsByWriter) {
    // Each writer must appear under one thread id, and the check after the loop makes sure that no
    // two writers share an id.
    EXPECT_EQ(ids.size(), 1u) << "writer " << writer;
    allThreadIds.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(allThreadIds.size(), std::size_t{threadCount});
}

TEST_F(LogStartupTest, StopWithoutStartChangesNothing) {
  stopLogging();
  stopLogging();
  EXPECT_FALSE(isLoggingEnabled());
  EXPECT_EQ(errors_->text(), "");
}

// Seeds a log directory with files of known ages (newer file, higher index).
class LogCleanupTest : public LogStartupTest {
 protected:
  void seed(const std::string& tag, int count) {
    fs::create_directories(logDir());
    const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    // Days stop at 28 so that each date exists in every month. Index 599, for example, gives month
    // 1 + 21 % 12 = 10 and day 1 + 11 = 12, hence 20201012_00599.
    for (int i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s_2020%02d%02d_%05d.log", tag.c_str(), 1 + i / 28 % 12, 1 + i % 28, i);
      const fs::path path = logDir() / name;
      touch(path);
      // Set after touch, because writing gives the file the current time. One minute per index
      // makes the order by age equal to the order by index.
      fs::last_write_time(path, base + std::chrono::minutes(i));
    }
  }
};

TEST_F(LogCleanupTest, KeepsTheNewest512FilesOfTheTagAndNothingElseIsTouched) {
  seed("qvUnit", 600);
  // Each name misses the pattern of the tag in a different way. The files are dated 800 days back,
  // older than the seeded ones, so a cleanup that went by age alone would remove them first.
  const std::vector<std::string> bystanders{"qvUnit_notes.txt", "qvUnit_2020.log", "qvUnit20200101_00001.log",
                                            "qvUnitX_20200101_00001.log", "other_20200101_00001.log"};
  for (const auto& name : bystanders) {
    touch(logDir() / name, "keep");
    fs::last_write_time(logDir() / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 800));
  }
  // A directory whose name does fit the pattern must survive as well.
  fs::create_directory(logDir() / "qvUnit_20200101_00999.log");

  // The start itself runs the cleanup. No record is written, so no new log file disturbs the
  // count.
  ASSERT_TRUE(startLogging("qvUnit", logDir().string(), true));
  for (const auto& name : bystanders) {
    EXPECT_TRUE(fs::exists(logDir() / name)) << name;
  }
  EXPECT_TRUE(fs::is_directory(logDir() / "qvUnit_20200101_00999.log"));
  int kept = 0;
  int oldestKept = 600;
  for (const auto& entry : fs::directory_iterator(logDir())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && isLogFileName("qvUnit", name)) {
      ++kept;
      // The name ends in five digits and ".log", nine characters together, so this cuts out the
      // index.
      oldestKept = std::min(oldestKept, std::stoi(name.substr(name.size() - 9, 5)));
    }
  }
  EXPECT_EQ(kept, 512);
  // Of the indexes 0 to 599 the newest 512 remain, so 0 to 87 are gone and 88 is the lowest left.
  EXPECT_EQ(oldestKept, 600 - 512);
  EXPECT_EQ(errors_->text(), "");
}

TEST_F(LogCleanupTest, EmptyTagDeletesNothing) {
  // 520 files are more than the 512 kept in the test above, so a cleanup would lower the count.
  seed("", 520);
  setLogDirectory(logDir().string());
  ASSERT_TRUE(startLogging("", logDir().string(), true));
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(logDir())) {
    ++count;
  }
  EXPECT_EQ(count, 520u);
}

// The date needs eight digits and the counter at least five, so a six-digit counter still matches.
// Upper and lower case of the tag count, and the tag must be followed directly by the underscore.
TEST(LogFileNameTest, OnlyTheFullPatternOfTheTagMatches) {
  const struct {
    const char* tag;
    const char* name;
    bool matches;
  } cases[] = {
      {"qvAPI", "qvAPI_20220228_00000.log", true},
      {"qvAPI", "qvAPI_20220228_123456.log", true},
      {"qvAPI", "qvAPI_20220228_0000.log", false},
      {"qvAPI", "qvAPI_2022022_00000.log", false},
      {"qvAPI", "qvAPI_20220228-00000.log", false},
      {"qvAPI", "qvAPI_20220228_00000.txt", false},
      {"qvAPI", "qvAPI_20220228_0000a.log", false},
      {"qvAPI", "qvAPI_important.log", false},
      {"qvAPI", "qvAPIX_20220228_00000.log", false},
      {"qvAPI", "qvapi_20220228_00000.log", false},
      {"", "_20220228_00000.log", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLogFileName(c.tag, c.name), c.matches) << c.tag << " " << c.name;
  }
}

}  // namespace
}  // namespace vexal::logging::testing
