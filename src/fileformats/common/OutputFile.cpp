/*
 * Writes one file at a time through a counting buffer, either staged under a temporary name or in
 * place. `open` chooses between the two and builds the stream on the buffer. `close` takes all of
 * it down again and commits a staged file last, while `abandon` drops it uncommitted.
 */
#include "fileformats/common/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileformats/common/FdStreamBuffer.h"
#include "foundation/utilities/FileError.h"
#include "foundation/utilities/StagedFile.h"

namespace vexal {

namespace {

// Large enough that formatting, not the system call, sets the pace of a writer.
constexpr std::size_t kBufferSize = 1 << 16;

}  // namespace

OutputFile::OutputFile() = default;

OutputFile::~OutputFile() { abandon(); }

void OutputFile::open(const std::string& path, bool truncate) {
  abandon();
  struct stat status {};
  const bool exists = ::stat(path.c_str(), &status) == 0;
  // A failed `stat`, whatever its reason, counts as no file and takes the staged way.
  if (!exists || (truncate && S_ISREG(status.st_mode))) {
    auto staged = std::make_unique<StagedFile>(path);
    buffer_ = std::make_unique<FdStreamBuffer>(staged->takeDescriptor(), kBufferSize);
    staged_ = std::move(staged);
  } else {
    // Appended to, or something other than a file (a device), written where it is.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) throwFileError("open", path, errno);
    if (::fstat(fd, &status) != 0) {
      // Kept before `close`, which may change `errno`.
      const int error = errno;
      ::close(fd);
      throwFileError("open", path, error);
    }
    // Appending to a file of 500 bytes starts the count at 500, so `position` gives the whole
    // file's size.
    buffer_ = std::make_unique<FdStreamBuffer>(fd, kBufferSize, truncate ? 0 : static_cast<uint64_t>(status.st_size));
  }
  path_ = path;
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

uint64_t OutputFile::position() const { return buffer_ ? buffer_->position() : 0; }

void OutputFile::check() const {
  // Bytes still buffered have not reached the system, so their failure shows only after a flush or
  // close.
  if (buffer_ && buffer_->error() != 0) throwFileError("write", path_, buffer_->error());
}

void OutputFile::flush() {
  if (!buffer_) return;
  buffer_->flushAll();
  check();
}

uint64_t OutputFile::close() {
  if (!buffer_) return 0;
  const bool closed = buffer_->close();
  const uint64_t size = buffer_->position();
  const int error = buffer_->error();
  stream_.reset();
  buffer_.reset();
  // The members are emptied before anything can throw, so `isOpen` is false after a failure too;
  // the local owner then drops the uncommitted file.
  const std::unique_ptr<StagedFile> staged = std::move(staged_);
  if (!closed) throwFileError("write", path_, error);
  if (staged) staged->commit();
  return size;
}

void OutputFile::abandon() {
  stream_.reset();
  buffer_.reset();
  staged_.reset();
}

}  // namespace vexal
