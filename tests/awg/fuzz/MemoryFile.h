// Fuzz helper: the input as a file that readers taking a path can open, kept in memory.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexal::test {

/// One anonymous in-memory file per process, rewritten with each input; `path()` opens it anew.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("fuzz-input", MFD_CLOEXEC)), path_("/proc/self/fd/" + std::to_string(fd_)) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  /// Replaces the file's bytes; false when the system refused.
  bool write(const uint8_t* data, size_t size) {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    for (size_t at = 0; at < size;) {
      const ssize_t written = ::pwrite(fd_, data + at, size - at, static_cast<off_t>(at));
      if (written <= 0) return false;
      at += static_cast<size_t>(written);
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace vexal::test
