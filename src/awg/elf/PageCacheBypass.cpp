#include "awg/elf/PageCacheBypass.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace vexal::awg {
namespace {

/// The most one call is asked to move: a whole number of pages, below the system's limit per call.
constexpr uint64_t chunk = uint64_t{1} << 30;
/// Pages moved at a time through page-aligned memory of this size when the caller's memory does not
/// lie at the file offset's place within a page.
constexpr uint64_t relayBytes = uint64_t{1} << 20;

/// One pread or pwrite of `size` bytes at most.
template <bool Write>
ssize_t transfer(int fd, uint64_t offset, char* bytes, uint64_t size) {
  if constexpr (Write)
    return ::pwrite(fd, bytes, std::min(size, chunk), static_cast<off_t>(offset));
  else
    return ::pread(fd, bytes, std::min(size, chunk), static_cast<off_t>(offset));
}

/// The system's error number of a transfer that moved nothing: ENOSPC for a write (no room left, as
/// a full disk is reported), ENODATA for a read (the file ends).
template <bool Write>
int failure(ssize_t moved) {
  return moved < 0 ? errno : Write ? ENOSPC : ENODATA;
}

/// Moves the bytes through the descriptor as it is; the system's error number, 0 when all moved.
template <bool Write>
int transferAll(int fd, uint64_t offset, char* bytes, uint64_t size) {
  while (size > 0) {
    const ssize_t n = transfer<Write>(fd, offset, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failure<Write>(n);
    bytes += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return 0;
}

struct FreeRelay {
  void operator()(char* memory) const { std::free(memory); }
};

/// Moves whole pages at a page's offset past the page cache where the file system takes it, straight
/// from or to the memory when it is page-aligned, else through page-aligned memory of its own. What
/// the file system does not take, or a short transfer leaves unaligned, moves ordinarily. The
/// descriptor's flags are as before afterwards.
template <bool Write>
int transferPages(int fd, uint64_t offset, char* bytes, uint64_t size) {
  const int flags = size > 0 ? ::fcntl(fd, F_GETFL) : -1;
  std::unique_ptr<char, FreeRelay> relay;
  if (size > 0 && reinterpret_cast<uintptr_t>(bytes) % bypassAlignment != 0)
    relay.reset(static_cast<char*>(std::aligned_alloc(bypassAlignment, relayBytes)));
  const bool aligned = !relay && reinterpret_cast<uintptr_t>(bytes) % bypassAlignment == 0;
  uint64_t done = 0;
  int error = 0;
  if (flags >= 0 && (aligned || relay) && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0) {
    while (done < size && done % bypassAlignment == 0) {
      const uint64_t piece = aligned ? size - done : std::min(size - done, relayBytes);
      char* const at = aligned ? bytes + done : relay.get();
      if (Write && !aligned) std::memcpy(at, bytes + done, piece);
      const ssize_t n = transfer<Write>(fd, offset + done, at, piece);
      if (n < 0 && errno == EINTR) continue;
      // Not taken here (a file system's limits, or one that would rather not wait): the ordinary way below.
      if (n < 0 && (errno == EINVAL || errno == EAGAIN || errno == EOPNOTSUPP)) break;
      if (n <= 0) {
        error = failure<Write>(n);
        break;
      }
      if (!Write && !aligned) std::memcpy(bytes + done, at, static_cast<size_t>(n));
      done += static_cast<uint64_t>(n);
    }
    ::fcntl(fd, F_SETFL, flags);
  }
  return error != 0 ? error : transferAll<Write>(fd, offset + done, bytes + done, size - done);
}

/// The parts of pages at both ends ordinarily, the whole pages between them past the page cache.
template <bool Write>
int transferBypassing(int fd, uint64_t offset, char* bytes, uint64_t size) {
  if (size < bypassMinimum) return transferAll<Write>(fd, offset, bytes, size);
  const uint64_t head = std::min(size, (bypassAlignment - offset % bypassAlignment) % bypassAlignment);
  const uint64_t tail = head + (size - head) / bypassAlignment * bypassAlignment;
  if (const int error = transferAll<Write>(fd, offset, bytes, head); error != 0) return error;
  if (const int error = transferAll<Write>(fd, offset + tail, bytes + tail, size - tail); error != 0) return error;
  return transferPages<Write>(fd, offset + head, bytes + head, tail - head);
}

}  // namespace

int writeBypassingPageCache(int fd, uint64_t offset, const void* bytes, uint64_t size) {
  // Written from, never into: the memory is the caller's as it was.
  return transferBypassing<true>(fd, offset, const_cast<char*>(static_cast<const char*>(bytes)), size);
}

bool readBypassingPageCache(int fd, uint64_t offset, void* bytes, uint64_t size) {
  return transferBypassing<false>(fd, offset, static_cast<char*>(bytes), size) == 0;
}

}  // namespace vexal::awg
