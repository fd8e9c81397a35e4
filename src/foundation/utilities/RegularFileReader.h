// Reading files from outside in blocks: a regular file, opened without waiting for anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vexal {

/// A file opened for reading only when it is a regular file. The open itself never waits (a named
/// pipe without a writer would block it), and the file is judged by what was opened, so that the
/// path cannot be swapped between a look and the open. A refused file holds no descriptor. Readers
/// of files from outside take their bytes block by block from here, so that the memory they need
/// follows what they keep, not the file's size.
class RegularFileReader {
 public:
  enum class State { open, cannotOpen, notRegularFile };

  explicit RegularFileReader(const std::filesystem::path& file);
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  State state() const { return state_; }
  /// The system's error number of an open that failed (`cannotOpen`); 0 otherwise.
  int openError() const { return openError_; }
  /// The file's size when it was opened; 0 unless open.
  std::uintmax_t size() const { return size_; }
  /// Reads up to `capacity` bytes at the read position: the count read, 0 at the end of the file,
  /// -1 for a read error (or a file that is not open).
  std::ptrdiff_t read(void* buffer, std::size_t capacity);
  /// Moves the read position back to the start of the file; false when it cannot.
  bool rewind();
  /// Reads exactly `count` bytes from `offset` on, leaving the read position as it is; false when
  /// the file holds fewer or cannot be read.
  bool readAt(std::uint64_t offset, void* buffer, std::size_t count);
  /// The open descriptor, for a library that reads the file itself; -1 unless open. It stays the
  /// reader's: it closes with it.
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
  State state_ = State::cannotOpen;
  int openError_ = 0;
  std::uintmax_t size_ = 0;
};

}  // namespace vexal
