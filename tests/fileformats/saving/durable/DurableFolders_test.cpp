// Folders a save makes survive a power cut with the files in them: every folder made for a save is entered
// on the disk in its parent, from the first folder that existed down to the save directory. The program
// watches the folders whose entries go to the disk by taking the place of the system's fsync.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "fileformats/saving/EveryWriter.h"
#include "fileformats/saving/SaveInterface.h"
#include "foundation/utilities/QVFolder.h"
#include "support/ScopedEnv.h"
#include "support/TempDirectory.h"

namespace {

std::mutex syncedMutex;
std::vector<std::string> syncedFolders;

}  // namespace

/// The system's fsync, which also notes the folders it puts on the disk.
extern "C" int fsync(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
    if (length > 0) {
      const std::lock_guard<std::mutex> lock(syncedMutex);
      syncedFolders.emplace_back(path, static_cast<std::size_t>(length));
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace vexal {
namespace {

namespace fs = std::filesystem;

class DurableFolders : public ::testing::Test {
 protected:
  void SetUp() override { takeSynced(); }

  /// The folders synced since the last call, as the system names them.
  static std::vector<std::string> takeSynced() {
    const std::lock_guard<std::mutex> lock(syncedMutex);
    return std::exchange(syncedFolders, {});
  }

  static bool wasSynced(const std::vector<std::string>& synced, const fs::path& folder) {
    return std::find(synced.begin(), synced.end(), fs::canonical(folder).string()) != synced.end();
  }

  testing::TempDirectory dir_;
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").c_str()};
};

TEST_F(DurableFolders, ASaveEntersEveryFolderItMadeInItsParent) {
  for (const testing::Writer& writer : testing::kEveryWriter) {
    SCOPED_TRACE(writer.name);
    const fs::path top = dir_.path() / writer.name;
    fs::create_directory(top);
    const int32_t format = static_cast<int32_t>(&writer - testing::kEveryWriter);
    SaveInterface saver("client");
    takeSynced();
    ASSERT_TRUE(saver.save(writer.tree("sample"), (top / "a" / "b").string(), "run",
                           FileFormatProperties(format, ";", "C", ""), "sweeper", "BRALOLI"));
    const std::vector<std::string> synced = takeSynced();
    // Each folder holds the entry of the next one: the first that existed holds "a", the save directory
    // the file.
    for (const fs::path& folder :
         {top, top / "a", top / "a" / "b", top / "a" / "b" / "client", top / "a" / "b" / "client" / "run_000"})
      EXPECT_TRUE(wasSynced(synced, folder)) << folder;
    EXPECT_FALSE(wasSynced(synced, dir_.path())) << "a folder above the first that existed";
  }
}

TEST_F(DurableFolders, AFolderMadeWithItsParentsIsEnteredInEachOfThem) {
  const fs::path folder = dir_.path() / "x" / "y" / "z";
  makeDirectories(folder);
  std::vector<std::string> synced = takeSynced();
  for (const fs::path& parent : {dir_.path(), dir_.path() / "x", dir_.path() / "x" / "y"})
    EXPECT_TRUE(wasSynced(synced, parent)) << parent;
  EXPECT_FALSE(wasSynced(synced, dir_.path().parent_path()));

  // Nothing made, nothing to put on the disk.
  makeDirectories(folder);
  EXPECT_EQ(takeSynced(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexal
