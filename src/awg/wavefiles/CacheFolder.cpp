#include "awg/wavefiles/CacheFolder.h"

#include "foundation/utilities/DurableFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

namespace vexal::awg {
namespace fs = std::filesystem;
namespace {

bool hexadecimal(std::string_view digits) {
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr std::string_view stagedPrefix = ".staged";
constexpr std::string_view indexStagedName = "index.staged";

}  // namespace

bool isCacheEntryName(std::string_view name) {
  return name.size() == 3 + 40 + 5 && name.starts_with("csv") && name.ends_with(".wave") &&
         hexadecimal(name.substr(3, 40));
}

bool isStagedName(std::string_view name) {
  return name == indexStagedName || (name.size() == stagedPrefix.size() + 16 && name.starts_with(stagedPrefix) &&
                                     hexadecimal(name.substr(stagedPrefix.size())));
}

CacheFolderLock::CacheFolderLock(const fs::path& folder, int waitMilliseconds) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  // Another holder keeps it for the few milliseconds of an index's change; one that stops (a process
  // held in a debugger) must not stop every other compilation with it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      // No locks on this file system: a process alone keeps the folder within its bound as before.
      held_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

CacheFolderLock::~CacheFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // which releases the lock
}

StagedCacheFile::StagedCacheFile(const fs::path& folder) {
  static std::atomic<uint32_t> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, ".staged%08x%08x", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned>(counter++));
    open((folder / name).string(), true);
    if (fd_ < 0 && errno != EEXIST) return;
  }
}

StagedCacheFile StagedCacheFile::forIndex(const fs::path& folder) {
  StagedCacheFile file;
  file.open((folder / std::string(indexStagedName)).string(), false);
  return file;
}

void StagedCacheFile::open(std::string path, bool exclusive) {
  path_ = std::move(path);
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
  fd_ = ::open(path_.c_str(), flags, 0666);
  // Locked at once: a file of a staged name that no one holds locked is a dead writer's.
  if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

StagedCacheFile::StagedCacheFile(StagedCacheFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)) {}

StagedCacheFile::~StagedCacheFile() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool StagedCacheFile::commit(const fs::path& path) {
  if (fd_ < 0) return false;
  // On the disk before it takes the name: a power cut after the rename finds the whole file.
  while (::fsync(fd_) != 0)
    if (errno != EINTR) return false;
  if (::rename(path_.c_str(), path.c_str()) != 0) return false;
  ::close(std::exchange(fd_, -1));
  syncFolderEntries(path.parent_path());
  return true;
}

void removeLeftovers(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isStagedName(it->path().filename().string())) continue;
    const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {
    }, named{};
    // Only the file that was looked at, not one that took its name meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(it->path().c_str(), &named) == 0 &&
        opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
      ::unlink(it->path().c_str());
    ::close(fd);
  }
}

}  // namespace vexal::awg
