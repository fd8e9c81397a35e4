// A stream buffer over a file descriptor that counts the bytes it wrote and keeps the first error.
#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

namespace vexal {

/// Collects small writes in a buffer of its own and hands large ones straight to the descriptor. It never
/// asks the system for the file position: `position` is counted, so a writer may read it after every
/// record. Errors are not thrown; the first one is kept and every later write fails.
class FdStreamBuffer final : public std::streambuf {
 public:
  /// Takes over `fd`; `position` starts at `startPosition` (the size of a file opened for appending).
  FdStreamBuffer(int fd, std::size_t bufferSize, uint64_t startPosition = 0);
  ~FdStreamBuffer() override;
  FdStreamBuffer(const FdStreamBuffer&) = delete;
  FdStreamBuffer& operator=(const FdStreamBuffer&) = delete;

  /// The first error number met, 0 when none.
  int error() const { return error_; }
  /// The offset of the next byte the stream writes; the file's size once every skipped byte is written.
  uint64_t position() const { return position_ + static_cast<uint64_t>(pptr() - pbase()); }

  /// Moves the file position `count` bytes on, leaving the bytes to `writeAt`.
  bool skip(uint64_t count);
  /// Writes `count` bytes at `offset`, outside the stream's sequence.
  bool writeAt(uint64_t offset, const char* data, uint64_t count);
  /// Hands every buffered byte to the descriptor.
  bool flushAll() { return drain(); }
  /// Flushes and closes the descriptor; true when nothing failed since it was opened.
  bool close();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain();
  bool fail(int error);
  bool writeAll(const char* data, std::size_t count);

  int fd_;
  int error_ = 0;
  uint64_t position_;
  std::vector<char> buffer_;
};

}  // namespace vexal
