/*
 * Keeps a direct-mapped page table in which an address can fall on one page only, its remainder by
 * the capacity, and a stored tag tells which address range holds that page.
 */
#include "awg/waveforms/CachePageTable.h"

#include <algorithm>

namespace vexal::awg {

// freePages_ reads tags_.size(), so tags_ must stay declared before it in the class.
CachePageTable::CachePageTable(uint32_t capacity, uint32_t pageSize, uint32_t maxPages)
    : capacity_(capacity),
      pageSize_(pageSize),
      maxPages_(maxPages),
      tags_(capacity / pageSize, freeTag),
      freePages_(static_cast<uint32_t>(tags_.size())) {}

uint32_t CachePageTable::place(uint32_t address, uint32_t size) {
  if (size == 0) return 0;
  uint32_t cut = static_cast<uint32_t>(std::min<uint64_t>(size, uint64_t{pageSize_} * maxPages_));
  uint64_t offset = address % capacity_;
  if (offset + cut > capacity_) return 0;
  uint64_t first = offset / pageSize_;
  uint64_t last = (offset + cut - 1) / pageSize_;
  // The whole range is checked before any tag is written, so a refused placement leaves the table
  // unchanged.
  for (uint64_t page = first; page <= last; ++page)
    if (tags_[page] != freeTag) return 0;
  uint32_t tag = address - address % pageSize_;
  for (uint64_t page = first; page <= last; ++page, tag += pageSize_) tags_[page] = tag;
  uint32_t mapped = static_cast<uint32_t>(last - first + 1);
  freePages_ = freePages_ > mapped ? freePages_ - mapped : 0;
  return cut;
}

bool CachePageTable::isMapped(uint32_t address) const {
  return tags_[pageNumber(address)] == address - address % pageSize_;
}

}  // namespace vexal::awg
