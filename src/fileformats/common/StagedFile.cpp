#include "fileformats/common/StagedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "fileformats/common/FileError.h"

namespace vexal {

namespace {

// A name in the target's folder that no other writer uses: the process id and a process-wide counter.
// The leading dot hides it from listings and from readers that look for results by their extension.
std::string temporaryName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

}  // namespace

StagedFile::StagedFile(std::string path) : path_(std::move(path)), temporaryPath_(temporaryName(path_)) {
  fd_ = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throwFileError("open", path_, errno);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporaryPath_.c_str());
}

int StagedFile::takeDescriptor() { return std::exchange(fd_, -1); }

void StagedFile::commit() {
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) throwFileError("write", path_, errno);
  committed_ = true;
}

}  // namespace vexal
