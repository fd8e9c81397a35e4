// A regular file opened without waiting and read in blocks.
#include "foundation/utilities/RegularFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vexal {

RegularFileReader::RegularFileReader(const std::filesystem::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    openError_ = errno;
    return;
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    // Saved before close, which may set errno itself.
    openError_ = errno;
    ::close(descriptor);
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    state_ = State::notRegularFile;
    return;
  }
  // Set only once every check has passed, so a refused file leaves -1 here and neither the
  // destructor nor the read methods touch a descriptor.
  descriptor_ = descriptor;
  state_ = State::open;
  size_ = static_cast<std::uintmax_t>(status.st_size);
}

RegularFileReader::~RegularFileReader() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::ptrdiff_t RegularFileReader::read(void* buffer, std::size_t capacity) {
  if (descriptor_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(descriptor_, buffer, capacity);
    // A signal that arrives before any data is no read error, so the call is repeated.
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool RegularFileReader::rewind() { return descriptor_ >= 0 && ::lseek(descriptor_, 0, SEEK_SET) == 0; }

// pread may return less than asked, so the loop continues behind what it got. Asking for 10 bytes
// with 6 left takes 6, then gets 0 and returns false with those 6 already in the buffer.
bool RegularFileReader::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
  if (descriptor_ < 0) return false;
  auto* at = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = ::pread(descriptor_, at, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vexal
