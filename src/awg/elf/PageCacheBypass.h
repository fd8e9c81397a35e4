// Moving large blocks between memory and a file past the page cache.
#pragma once

#include <cstdint>

namespace vexal::awg {

/// What transfers past the page cache align their file offsets, lengths and memory to: a page, a whole
/// number of the disk's blocks wherever the file system takes such transfers.
inline constexpr uint64_t bypassAlignment = 4096;
/// What is smaller than this moves ordinarily: the page cache costs it little, and a file written
/// so is read back from there.
inline constexpr uint64_t bypassMinimum = uint64_t{1} << 20;

/// Writes `size` bytes from `bytes` at `offset` through the descriptor. From `bypassMinimum` on, the
/// whole pages of the file go past the page cache, without the copy into fresh memory that an
/// ordinary write makes (straight from the memory when the offset shares its place within a page,
/// else through a small page-aligned relay), and the parts of pages at both ends as ordinary writes;
/// all of it goes ordinarily where the file system takes no such write. The system's error number
/// (ENOSPC for a write that takes nothing), 0 when all was written.
int writeBypassingPageCache(int fd, uint64_t offset, const void* bytes, uint64_t size);
/// Reads `size` bytes at `offset` into `bytes` the same way: false when the file holds fewer or cannot
/// be read.
bool readBypassingPageCache(int fd, uint64_t offset, void* bytes, uint64_t size);

}  // namespace vexal::awg
