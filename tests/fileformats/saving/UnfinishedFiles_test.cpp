// Every file writer, failing or killed half-way through a file: no file appears under a final name, so
// nothing unfinished passes for a result.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fileformats/saving/EveryWriter.h"
#include "fileformats/support/TestFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

// Above the few hundred bytes of a writer's first writes, far below the size of any file of the trees.
constexpr rlim_t kFileSizeLimit = 64 * 1024;

using testing::Writer;

// The names in the folder that a reader takes for results: all but the hidden temporary files.
std::vector<std::string> finalNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const std::string& name : testing::folderEntries(folder))
    if (name.front() != '.') names.push_back(name);
  return names;
}

// Files of this process grow to `bytes` at most; a write beyond raises SIGXFSZ.
void limitFileSize(rlim_t bytes) {
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  limit.rlim_cur = bytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

class UnfinishedFiles : public ::testing::TestWithParam<Writer> {
 protected:
  fs::path saveDirectory() const { return dir_.path() / "run_000"; }

  testing::TempDirectory dir_;
  // The save templates that ZView and SXM make on first use go here.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
};

// The limit of file sizes before a test lowered it.
struct rlimit unlimited {};

// The write that goes beyond the limit fails (with EFBIG), and the limit is lifted at once: the failure is
// one write, as where a disk fills up and the writer goes on with what remains to be done.
void liftLimit(int) { ::setrlimit(RLIMIT_FSIZE, &unlimited); }

TEST_P(UnfinishedFiles, AWriterThatFailsHalfWayLeavesNoFile) {
  const CoreNodeTree tree = GetParam().tree("sample");
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  struct sigaction lift {
  }, previous{};
  lift.sa_handler = liftLimit;
  ASSERT_EQ(::sigaction(SIGXFSZ, &lift, &previous), 0);
  limitFileSize(kFileSizeLimit);
  std::string failure = "none";
  try {
    GetParam().write(dir_.path().string(), "run", tree);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &unlimited);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_NE(failure, "none") << "the write beyond the limit fails";
  EXPECT_EQ(testing::folderEntries(saveDirectory()), std::vector<std::string>{});
}

TEST_P(UnfinishedFiles, AProcessKilledWhileWritingLeavesNoFileUnderAFinalName) {
  const CoreNodeTree tree = GetParam().tree("sample");
  // The signal's own action ends the process at the write that goes beyond the limit, in the middle of
  // the file.
  EXPECT_EXIT(
      {
        const struct rlimit noCore {};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::signal(SIGXFSZ, SIG_DFL);
        limitFileSize(kFileSizeLimit);
        GetParam().write(dir_.path().string(), "run", tree);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_EQ(finalNames(saveDirectory()), std::vector<std::string>{});
}

TEST_P(UnfinishedFiles, AWriterThatFailsUnderAFileSizeLimitLeavesTheProcessToExitCleanly) {
  const CoreNodeTree tree = GetParam().tree("sample");
  // The limit stays for the rest of the process, as a batch system's or the shell's does: every write
  // beyond it fails, also those of the clean-up that the libraries do when the process exits.
  EXPECT_EXIT(
      {
        ::signal(SIGXFSZ, SIG_IGN);
        limitFileSize(kFileSizeLimit);
        bool failed = false;
        try {
          GetParam().write(dir_.path().string(), "run", tree);
        } catch (const std::exception&) {
          failed = true;
        }
        std::exit(failed && finalNames(saveDirectory()).empty() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, UnfinishedFiles, ::testing::ValuesIn(testing::kEveryWriter),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexal
