#include "fileformats/common/ReplacingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <streambuf>

#include "foundation/Exceptions.h"

namespace vexal {

namespace {

[[noreturn]] void throwFileError(const std::string& what, const std::string& path, int error) {
  VEXAL_THROW(QVAPIException("Failed to " + what + " file '" + path + "': " + std::strerror(error) + "."));
}

// A name in the target's folder that no other writer uses: the process id and a process-wide counter.
std::string temporaryName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

}  // namespace

/// The file descriptor's buffer: small writes collect in 4,096 bytes, large ones go straight through.
class ReplacingFile::Buffer final : public std::streambuf {
 public:
  explicit Buffer(int fd) : fd_(fd) { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
  ~Buffer() override { close(); }

  /// The first error met, 0 when none.
  int error() const { return error_; }
  /// The offset of the next byte the stream writes; the file's size once every skipped byte is written.
  uint64_t position() const { return position_ + static_cast<uint64_t>(pptr() - pbase()); }

  bool skip(uint64_t count) {
    if (!drain()) return false;
    if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) return fail(errno);
    position_ += count;
    return true;
  }

  bool writeAt(uint64_t offset, const char* data, uint64_t count) {
    while (count > 0 && error_ == 0) {
      const ssize_t done = ::pwrite(fd_, data, count, static_cast<off_t>(offset));
      if (done < 0) {
        if (errno != EINTR) fail(errno);
        continue;
      }
      data += done;
      offset += static_cast<uint64_t>(done);
      count -= static_cast<uint64_t>(done);
    }
    return error_ == 0;
  }

  bool flushAll() { return sync() == 0; }
  bool close() {
    if (fd_ < 0) return error_ == 0;
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
    return error_ == 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (count < static_cast<std::streamsize>(epptr() - pptr())) {
      std::memcpy(pptr(), data, static_cast<std::size_t>(count));
      pbump(static_cast<int>(count));
      return count;
    }
    if (!drain() || !writeAll(data, static_cast<std::size_t>(count))) return 0;
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
    const bool ok = writeAll(pbase(), pending);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return ok;
  }

  bool fail(int error) {
    if (error_ == 0) error_ = error;
    return false;
  }

  bool writeAll(const char* data, std::size_t count) {
    if (error_ != 0) return false;
    while (count > 0) {
      const ssize_t done = ::write(fd_, data, count);
      if (done < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      data += done;
      count -= static_cast<std::size_t>(done);
      position_ += static_cast<uint64_t>(done);
    }
    return true;
  }

  int fd_;
  int error_ = 0;
  uint64_t position_ = 0;
  std::array<char, 4096> buffer_;
};

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)), temporaryPath_(temporaryName(path_)) {
  const int fd = ::open(temporaryPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throwFileError("open", path_, errno);
  buffer_ = std::make_unique<Buffer>(fd);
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
  if (!buffer_->writeAt(offset, static_cast<const char*>(data), count)) throwFileError("write", path_, buffer_->error());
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
