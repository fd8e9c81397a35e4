/*
 * Buffers stream output to a file descriptor, which it also closes, and remembers the first error.
 * overflow and xsputn fill the buffer, drain passes it to writeAll, and writeAll advances
 * position_. writeAt bypasses both the buffer and position_.
 */
#include "fileformats/common/FdStreamBuffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexal {

FdStreamBuffer::FdStreamBuffer(int fd, std::size_t bufferSize, uint64_t startPosition)
    : fd_(fd),
      position_(startPosition),
      buffer_(bufferSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdStreamBuffer::~FdStreamBuffer() { close(); }

bool FdStreamBuffer::skip(uint64_t count) {
  // Pending bytes belong before the gap, so they must reach the file before the offset moves.
  if (!drain()) return false;
  if (::lseek(fd_, static_cast<off_t>(count), SEEK_CUR) < 0) return fail(errno);
  position_ += count;
  return true;
}

bool FdStreamBuffer::writeAt(uint64_t offset, const char* data, uint64_t count) {
  while (count > 0 && error_ == 0) {
    const ssize_t done = ::pwrite(fd_, data, count, static_cast<off_t>(offset));
    if (done < 0) {
      // An interrupted call leaves error_ at 0 and is retried; another error ends the loop through
      // its condition.
      if (errno != EINTR) fail(errno);
      continue;
    }
    data += done;
    offset += static_cast<uint64_t>(done);
    count -= static_cast<uint64_t>(done);
  }
  return error_ == 0;
}

bool FdStreamBuffer::close() {
  // A repeated close, as from the destructor, only reports the earlier outcome.
  if (fd_ < 0) return error_ == 0;
  drain();
  if (::close(fd_) != 0) fail(errno);
  fd_ = -1;
  return error_ == 0;
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  // An eof argument asks only for the flush; not_eof turns it into a success value.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize FdStreamBuffer::xsputn(const char* data, std::streamsize count) {
  // With 100 bytes free, 99 are copied; 100 drain the buffer first, keeping the order, and are
  // then written directly.
  if (count < static_cast<std::streamsize>(epptr() - pptr())) {
    std::memcpy(pptr(), data, static_cast<std::size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  if (!drain() || !writeAll(data, static_cast<std::size_t>(count))) return 0;
  return count;
}

bool FdStreamBuffer::drain() {
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  const bool ok = pending == 0 ? error_ == 0 : writeAll(pbase(), pending);
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return ok;
}

bool FdStreamBuffer::fail(int error) {
  if (error_ == 0) error_ = error;
  return false;
}

bool FdStreamBuffer::writeAll(const char* data, std::size_t count) {
  if (error_ != 0 || fd_ < 0) return error_ == 0 ? fail(EBADF) : false;
  while (count > 0) {
    // write may accept only part of the data, so the loop continues with the rest.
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

}  // namespace vexal
