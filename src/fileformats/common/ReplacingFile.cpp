#include "fileformats/common/ReplacingFile.h"

#include "fileformats/common/FdStreamBuffer.h"
#include "fileformats/common/FileError.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vexal {

namespace {

// Small writes collect in 4,096 bytes; large ones go straight through.
constexpr std::size_t kBufferSize = 4096;

// A name in the target's folder that no other writer uses: the process id and a process-wide counter.
std::string temporaryName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

}  // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)), temporaryPath_(temporaryName(path_)) {
  const int fd = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throwFileError("open", path_, errno);
  buffer_ = std::make_unique<FdStreamBuffer>(fd, kBufferSize);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

ReplacingFile::~ReplacingFile() {
  if (committed_) return;
  stream_.reset();
  buffer_.reset();
  ::unlink(temporaryPath_.c_str());
}

std::ostream& ReplacingFile::stream() { return *stream_; }

uint64_t ReplacingFile::position() const { return buffer_->position(); }

void ReplacingFile::skip(uint64_t count) {
  if (!buffer_->skip(count)) throwFileError("write", path_, buffer_->error());
}

void ReplacingFile::writeAt(uint64_t offset, const void* data, uint64_t count) {
  if (!buffer_->writeAt(offset, static_cast<const char*>(data), count))
    throwFileError("write", path_, buffer_->error());
}

uint64_t ReplacingFile::commit() {
  const bool flushed = buffer_->flushAll() && !stream_->fail();
  const bool closed = buffer_->close();
  if (!flushed || !closed) throwFileError("write", path_, buffer_->error() != 0 ? buffer_->error() : EIO);
  if (::rename(temporaryPath_.c_str(), path_.c_str()) != 0) throwFileError("write", path_, errno);
  committed_ = true;
  return buffer_->position();
}

}  // namespace vexal
