// The page table of the waveform cache, used while wave memory is allocated.
#pragma once

#include <cstdint>
#include <vector>

namespace vexal::awg {

/// Which cache pages are mapped to which wave memory addresses: one tag per
/// page, the page-aligned address it holds, or `freeTag`.
class CachePageTable {
 public:
  static constexpr uint32_t freeTag = 0xFFFFFFFFu;

  /// A table of capacity / pageSize free pages; a waveform may take at most
  /// maxPages of them.
  CachePageTable(uint32_t capacity, uint32_t pageSize, uint32_t maxPages);

  /// Maps the pages of a waveform at the address, its size cut to maxPages
  /// pages; returns the placed size, 0 when the size is 0 or the pages run past
  /// the capacity or are taken.
  uint32_t place(uint32_t address, uint32_t size);
  /// Whether the page of the address is already mapped to that part of the
  /// address space.
  bool isMapped(uint32_t address) const;
  /// The page of the cache that the address falls on.
  uint32_t pageNumber(uint32_t address) const { return address % capacity_ / pageSize_; }
  uint32_t freePages() const { return freePages_; }
  uint32_t pageSize() const { return pageSize_; }

 private:
  uint32_t capacity_;
  uint32_t pageSize_;
  uint32_t maxPages_;
  std::vector<uint32_t> tags_;
  uint32_t freePages_;
};

}  // namespace vexal::awg
