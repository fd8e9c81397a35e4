#include "foundation/utilities/StagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/utilities/DurableFolders.h"
#include "foundation/utilities/FileError.h"

namespace vexal {

namespace {

/// Names tried before a folder full of leftovers of killed processes counts as a failure.
constexpr int kNameAttempts = 1000;

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// A name in the target's folder that no other writer uses, of 21 bytes whatever the final name: the
/// process id and a process-wide counter. A name built from the final one would pass the system's limit
/// of a name's length where the final name comes close to it. The leading dot hides it from listings and
/// from readers that look for results by their extension.
std::string temporaryName(const std::string& folder) {
  static std::atomic<uint32_t> counter{0};
  char name[32];
  std::snprintf(name, sizeof name, ".%08x%08x.tmp", static_cast<unsigned>(::getpid()),
                static_cast<unsigned>(counter++));
  return folder + name;
}

/// Puts what is written to the descriptor on the disk and closes it; the error number, 0 when none.
int syncAndClose(int fd) {
  int error = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    break;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

}  // namespace

StagedFile::StagedFile(std::string path) : path_(std::move(path)) {
  const std::string folder = folderOf(path_);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporaryPath_ = temporaryName(folder);
    fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (errno != EEXIST) break;
  }
  throwFileError("open", path_, errno);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporaryPath_.c_str());
}

int StagedFile::takeDescriptor() { return std::exchange(fd_, -1); }

void StagedFile::commit() {
  // A writer that wrote by the file's path (HDF5) or took the descriptor has none left here: the file is
  // opened once more to be synced, for writing where a mask of permissions made it unreadable.
  int fd = std::exchange(fd_, -1);
  if (fd < 0) fd = ::open(temporaryPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(temporaryPath_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throwFileError("write", path_, errno);
  // On the disk before it takes the name: a power cut after the rename finds the whole file, never an
  // empty one in place of the file it replaced.
  if (const int error = syncAndClose(fd); error != 0) throwFileError("write", path_, error);
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) throwFileError("write", path_, errno);
  committed_ = true;
  // Only a help: the file is complete under its name whatever this gives.
  syncFolderEntries(folderOf(path_));
}

void StagedFile::writeAndCommit(std::span<const std::string_view> pieces) {
  if (fd_ < 0) VEXAL_THROW(QVInternalException("The descriptor of a staged file was taken before it was written."));
  for (const std::string_view piece : pieces) {
    std::size_t written = 0;
    while (written < piece.size()) {
      const ssize_t n = ::write(fd_, piece.data() + written, piece.size() - written);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing (no room left) is reported as the system reports a full disk.
      if (n <= 0) throwFileError("write", path_, n < 0 ? errno : ENOSPC);
      written += static_cast<std::size_t>(n);
    }
  }
  commit();
}

}  // namespace vexal
