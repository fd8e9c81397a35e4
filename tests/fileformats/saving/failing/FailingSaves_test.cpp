// Saves that the file system refuses: full, read-only, a folder that cannot be made, names too long. Run by
// tests/support/with_small_file_systems.sh, which mounts the full, the read-only and the inode-less file
// system where it may.
#include <fcntl.h>
#include <hdf5.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "fileformats/saving/SaveBackground.h"
#include "fileformats/support/TestFiles.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

// Drives real saves into folders and file systems that refuse them and checks that a failed save
// cleans up after itself. Each case pairs a refusal with a format number; the fixture turns the
// refusal into a target folder and a save name, the test sends a tree through a SaveQueue, and
// then the queue's counters, the folder, the open HDF5 identifiers and the log are inspected. The
// series test has no such fixture and calls SaveInterface itself, since it needs two saves of one
// series. Cases on the full file system share one filler and one "saves" folder there, so they
// must not run side by side.
enum class Refusal {
  kFull,
  kNearlyFull,
  kNoInodes,
  kReadOnly,
  kReadOnlyMissing,
  kUnderAFile,
  kLongName,
  kLongFileName
};

// These texts end up in the test names through caseName, so two refusals must not share one.
const char* describe(Refusal refusal) {
  switch (refusal) {
  case Refusal::kFull: return "full";
  case Refusal::kNearlyFull: return "nearly full";
  case Refusal::kNoInodes: return "no inodes left";
  case Refusal::kReadOnly: return "read-only";
  case Refusal::kReadOnlyMissing: return "missing folder on a read-only file system";
  case Refusal::kUnderAFile: return "missing folder below a file";
  case Refusal::kLongName: return "name too long";
  case Refusal::kLongFileName: return "file name too long";
  }
  return "";
}

// The format number is the index and is not range-checked: it must be 0 to 4, and the order here
// must follow the numbering of the formats.
const char* formatName(int32_t format) {
  static const char* names[] = {"MAT", "CSV", "ZView", "SXM", "HDF5"};
  return names[format];
}

// An unset variable gives an empty path, which callers take as the sign to skip.
fs::path folderFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? fs::path() : fs::path(value);
}

// Enough data for several files of every format: a few MB, more than the full file system takes.
CoreNodeTree bigTree() {
  CoreNodeTree tree;
  tree.emplace("/dev8/demods/0/sample", testing::chunkNode(testing::demodSamples(20000)));
  std::vector<CoreImpedanceSample> impedance;
  for (uint64_t k = 0; k < 4000; ++k) impedance.push_back(testing::impedanceSample(k));
  auto imp = testing::chunkNode(std::move(impedance));
  // 100 columns by 40 rows match the 4000 samples above. The grid matters for SXM, which writes no
  // file for a chunk without one.
  imp->chunks().back()->header->grid_columns = 100;
  imp->chunks().back()->header->grid_rows = 40;
  tree.emplace("/dev8/imps/0/sample", imp);
  return tree;
}

/// Leaves `bytes` free on the file system of `folder` by one filler file beside it.
void leaveFree(const fs::path& folder, uint64_t bytes) {
  // The filler lies beside the folder and not in it, so leftOver() does not list it as something
  // the save left.
  const fs::path filler = folder.parent_path() / "filler";
  // An old filler has to go before the space is measured, or its blocks would count as taken.
  fs::remove(filler);
  struct statvfs space {};
  ASSERT_EQ(statvfs(folder.c_str(), &space), 0);
  const uint64_t available = static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
  ASSERT_GE(available, bytes);
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // posix_fallocate refuses a length of zero, so nothing is reserved when exactly `bytes` are free
  // already.
  if (available > bytes) {
    // This reserves real blocks, where merely setting the file's length could leave a sparse file
    // that takes no space. With 8388608 bytes available and 98304 to leave, the filler gets
    // 8290304.
    EXPECT_EQ(posix_fallocate(fd, 0, static_cast<off_t>(available - bytes)), 0);
  }
  ::close(fd);
}

// `fails` defaults to true so that everyFormatFor can give just refusal and format; the false
// cases are formats whose file names do not contain the long save name.
struct Case {
  Refusal refusal;
  int32_t format;
  bool fails = true;
};

class FailingSaves : public ::testing::TestWithParam<Case> {
 protected:
  // A skip here ends SetUp and keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    const Case& c = GetParam();
    const fs::path full = folderFromEnvironment("VEXAL_FULL_FOLDER");
    const fs::path readOnly = folderFromEnvironment("VEXAL_READONLY_FOLDER");
    name_ = "run";
    switch (c.refusal) {
    case Refusal::kFull:
    case Refusal::kNearlyFull:
      if (full.empty()) GTEST_SKIP() << "no file system of its own to fill here";
      target_ = full / "saves";
      fs::create_directories(target_);
      // The target folder is made before the space is taken, as making it afterwards could itself
      // fail. Nearly full leaves 98304 bytes, so that a save can begin to write before the space
      // runs out.
      leaveFree(target_, c.refusal == Refusal::kFull ? 0 : 96 * 1024);
      break;
    case Refusal::kNoInodes:
      target_ = folderFromEnvironment("VEXAL_NO_INODES_FOLDER");
      if (target_.empty()) GTEST_SKIP() << "no file system of its own without inodes here";
      break;
    case Refusal::kReadOnly:
    case Refusal::kReadOnlyMissing:
      if (readOnly.empty()) GTEST_SKIP() << "no read-only file system of its own here";
      // Nothing can be made on this file system from here, so "existing" must be there beforehand
      // and "missing" must not.
      target_ = readOnly / (c.refusal == Refusal::kReadOnly ? "existing" : "missing");
      break;
    case Refusal::kUnderAFile:
      // The temporary stream closes at the end of the statement, so the file exists before the
      // path below it is used.
      std::ofstream(dir_ / "afile") << "not a folder";
      target_ = dir_.path() / "afile" / "saves";
      break;
    case Refusal::kLongName:
    case Refusal::kLongFileName:
      // With 300 bytes the directory name alone comes to 304, over the limit of 255. With 248 it
      // comes to 252 and fits, while "_00000.mat" brings a file name to 258.
      target_ = dir_.path() / "saves";
      fs::create_directories(target_);
      // The directory name "<name>_000" fits 255 bytes in the second case, a file "<name>_00000.mat" not.
      name_.assign(c.refusal == Refusal::kLongName ? 300 : 248, 'n');
      break;
    }
  }

  // Gives the space back for the next case. Removing a path that does not exist is no error, so
  // this also works after refusals that never touched the full file system.
  void TearDown() override {
    const fs::path full = folderFromEnvironment("VEXAL_FULL_FOLDER");
    if (full.empty()) return;
    fs::remove_all(full / "filler");
    fs::remove_all(full / "saves");
  }

  // Everything below the folder in which the failed save would have made its directory.
  std::vector<std::string> leftOver() const {
    std::vector<std::string> names;
    // With an error code, a target that is missing or lies below a file gives an empty list
    // instead of an exception, which is the wanted result for those refusals.
    std::error_code error;
    for (auto entry = fs::recursive_directory_iterator(target_, error);
         !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
      names.push_back(entry->path().lexically_relative(target_).string());
    }
    return names;
  }

  // Must stay declared before config_, whose initializer reads the path of this directory.
  testing::TempDirectory dir_;
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
  fs::path target_;
  std::string name_;
};

TEST_P(FailingSaves, LeaveNoFileCloseWhatTheyOpenedAndCountAsFailed) {
  const Case& c = GetParam();
  SaveQueue queue("");
  CoreNodeTree tree = bigTree();
  test::LogCapture log;
  queue.enqueue(tree, name_, FileFormatProperties(c.format, ";", "C", target_.string()), "sweeper", "BRALOLI");
  // There is no try block around this call, so an exception that left it would fail the test: the
  // failure has to come out through the queue's counters and takeFailure().
  queue.processNext();
  // A refused save is taken off the queue and not put back for another attempt.
  EXPECT_EQ(queue.pendingCount(), 0u);
  if (!c.fails) {
    EXPECT_EQ(queue.failedCount(), 0u);
    return;
  }
  EXPECT_EQ(queue.failedCount(), 1u) << "a failed save counts as failed";
  EXPECT_NE(queue.takeFailure(), nullptr) << "its failure is kept for the module's caller";
  EXPECT_EQ(leftOver(), std::vector<std::string>{}) << "a failed save leaves nothing behind";
  // The count covers all files open in the process, so an identifier left open by an earlier test
  // would show up here too.
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0) << "every HDF5 identifier is closed";
  bool reported = false;
  for (const auto& [severity, text] : log.records()) reported |= severity == logging::Severity::error;
  EXPECT_TRUE(reported) << "the failure is logged";
}

// Gives one case for each pair, refusal by refusal: seven refusals give 35 cases, all expected to
// fail.
std::vector<Case> everyFormatFor(std::initializer_list<Refusal> refusals) {
  std::vector<Case> cases;
  for (const Refusal refusal : refusals)
    for (int32_t format = 0; format < 5; ++format) cases.push_back({refusal, format});
  return cases;
}

// GoogleTest takes only letters, digits and underscores in these names, so other characters are
// replaced: "no inodes left" with format 1 becomes "no_inodes_left_CSV".
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string text = std::string(describe(info.param.refusal)) + "_" + formatName(info.param.format);
  for (char& ch : text)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return text;
}

// kLongFileName is not in this list because its outcome depends on the format.
INSTANTIATE_TEST_SUITE_P(EveryFormat, FailingSaves,
                         ::testing::ValuesIn(everyFormatFor({Refusal::kFull, Refusal::kNearlyFull, Refusal::kNoInodes,
                                                             Refusal::kReadOnly, Refusal::kReadOnlyMissing,
                                                             Refusal::kUnderAFile, Refusal::kLongName})),
                         caseName);

// Only MAT and HDF5 name their files after the save; the other formats name them after the node paths.
INSTANTIATE_TEST_SUITE_P(FileNames, FailingSaves,
                         ::testing::Values(Case{Refusal::kLongFileName, 0}, Case{Refusal::kLongFileName, 1, false},
                                           Case{Refusal::kLongFileName, 2, false},
                                           Case{Refusal::kLongFileName, 3, false}, Case{Refusal::kLongFileName, 4}),
                         [](const auto& info) { return std::string(formatName(info.param.format)); });

// A folder in which no file can be made is named with the system's reason: a file system out of inodes
// tells itself apart from a read-only one, and from a missing permission.
class RefusingFolders : public FailingSaves {};

// Compares the whole message, so the folder named must be the target itself, followed by the
// system's text for the error.
TEST_P(RefusingFolders, SayWhyTheFolderTakesNoFile) {
  const Case& c = GetParam();
  SaveQueue queue("");
  CoreNodeTree tree = bigTree();
  queue.enqueue(tree, name_, FileFormatProperties(c.format, ";", "C", target_.string()), "sweeper", "BRALOLI");
  queue.processNext();
  const std::exception_ptr failure = queue.takeFailure();
  // Has to stop the test here, because rethrowing a null exception pointer is undefined.
  ASSERT_NE(failure, nullptr);
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  }
  const char* reason = c.refusal == Refusal::kNoInodes ? "No space left on device" : "Read-only file system";
  EXPECT_EQ(text, "Could not access directory '" + target_.string() + "'. " + reason);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, RefusingFolders,
                         ::testing::ValuesIn(everyFormatFor({Refusal::kNoInodes, Refusal::kReadOnly})), caseName);

// A series that goes on in an existing directory keeps the files of its earlier saves and loses only what
// the failed save added.
class FailingSeries : public ::testing::TestWithParam<int32_t> {};

TEST_P(FailingSeries, KeepTheirEarlierFiles) {
  const fs::path full = folderFromEnvironment("VEXAL_FULL_FOLDER");
  if (full.empty()) GTEST_SKIP() << "no file system of its own to fill here";
  // This suite does not use the FailingSaves fixture, so it sets up its own configuration folder,
  // declared before the variable that points to it.
  testing::TempDirectory config;
  const test::ScopedEnv home{"XDG_CONFIG_HOME", config.path().c_str()};
  const fs::path target = full / "saves";
  fs::create_directories(target);
  SaveInterface saver("");
  FileFormatProperties properties(GetParam(), ";", "C", target.string());
  properties.mode = FileFormatProperties::kStartSeries;
  // Holds the same two node paths as bigTree(), so the second save continues the nodes of the
  // first with far more data.
  CoreNodeTree small;
  small.emplace("/dev8/demods/0/sample", testing::chunkNode(testing::demodSamples(10)));
  small.emplace("/dev8/imps/0/sample",
                testing::chunkNode(std::vector<CoreImpedanceSample>{testing::impedanceSample(0)}));
  ASSERT_TRUE(saver.save(small, target.string(), "stream", properties, "sweeper", "BRALOLI"));
  std::map<std::string, uintmax_t> before;
  for (const auto& entry : fs::directory_iterator(target / "stream_autosave_000"))
    before[entry.path().filename().string()] = entry.file_size();
  const uint64_t count = saver.runningCount();

  // The space is taken only now, since the first save of the series has to succeed.
  leaveFree(target, 0);
  properties.mode = FileFormatProperties::kContinueSeries;
  test::LogCapture log;
  // A return of false and an exception both count as a refused save, so `written` stays true only
  // if save() returned true.
  bool written = true;
  try {
    written = saver.save(bigTree(), target.string(), "stream", properties, "sweeper", "BRALOLI");
  } catch (const std::exception&) {
    written = false;  // failures that are no QVException leave the save interface
  }
  EXPECT_FALSE(written);
  std::map<std::string, uintmax_t> after;
  for (const auto& entry : fs::directory_iterator(target / "stream_autosave_000"))
    after[entry.path().filename().string()] = entry.file_size();
  // The two loops compare the names in both directions. With A and B before and A and C after, the
  // first reports C as added and the second B as gone.
  for (const auto& [name, size] : after) EXPECT_EQ(before.count(name), 1u) << name << " was added and left behind";
  for (const auto& [name, size] : before) EXPECT_EQ(after.count(name), 1u) << name << " of an earlier save is gone";
  // A refused save must not use up a number of the series.
  EXPECT_EQ(saver.runningCount(), count);
  EXPECT_EQ(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), 0);
  // There is no TearDown in this suite, so the test itself frees the space for the next format.
  fs::remove_all(full / "filler");
  fs::remove_all(target);
}

INSTANTIATE_TEST_SUITE_P(Formats, FailingSeries, ::testing::Values(0, 1, 2, 4),
                         [](const auto& info) { return std::string(formatName(info.param)); });

}  // namespace
}  // namespace vexal
