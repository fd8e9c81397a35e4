/*
 * Finds room for waveforms by first fit and keeps the placed blocks in a list sorted by address.
 * The placement methods differ in the test they hand to search, which offers them gaps in address
 * order; two of them step through a gap page by page with walkGap. They share the block list and
 * the cache page table, so the order of the calls shapes the layout.
 */
#include "awg/waveforms/FifoWaveAllocator.h"

#include <algorithm>

namespace vexal::awg {
namespace {

/// x rounded up to a multiple of the step, in 32-bit arithmetic (it may wrap).
uint32_t roundUp(uint32_t x, uint32_t step) { return (x + step - 1) / step * step; }

WaveBlock blockAt(uint32_t start, uint32_t size, bool cached) { return {start, start + size, true, cached}; }

}  // namespace

// The constants are held by reference and must outlive the allocator.
FifoWaveAllocator::FifoWaveAllocator(const DeviceConstants& constants, uint32_t regionStart)
    : constants_(constants),
      regionStart_(regionStart),
      pages_(constants.cacheSize, constants.cachePageSize, constants.maxFifoWavePages) {}

WaveBlock FifoWaveAllocator::search(const std::function<WaveBlock(uint32_t, uint32_t)>& tryGap) {
  WaveBlock block;
  for (size_t i = 0; i + 1 < blocks_.size() && !block.found; ++i) block = tryGap(blocks_[i].end, blocks_[i + 1].start);
  if (!block.found) block = tryGap(blocks_.empty() ? regionStart_ : blocks_.back().end, regionEnd_);
  if (block.found) {
    // Kept sorted by start, since the next search reads each gap from neighbours in the list.
    auto at = std::upper_bound(blocks_.begin(), blocks_.end(), block,
                               [](const WaveBlock& a, const WaveBlock& b) { return a.start < b.start; });
    blocks_.insert(at, block);
  }
  return block;
}

WaveBlock FifoWaveAllocator::walkGap(uint32_t gapStart, uint32_t gapEnd, uint32_t size, uint32_t step,
                                     const std::function<bool(uint32_t, WaveBlock&)>& accept) const {
  const uint32_t pageSize = constants_.cachePageSize;
  WaveBlock block;
  // The step aligns only the first candidate; later ones advance by one page. With pages of 4096,
  // a step of 16384 and a gap from 5000, they are 16384, 20480 and so on.
  uint32_t c = roundUp(gapStart, step);
  if (c < gapStart)  // rounding wrapped past the top of the address space
    return block;
  while (c < gapEnd && gapEnd - c >= size) {
    if (accept(c, block)) return block;
    if (gapEnd - c < pageSize || c + pageSize < c) break;
    c += pageSize;
  }
  return block;
}

WaveBlock FifoWaveAllocator::placeInMappedPage(uint32_t size) {
  const uint32_t pageSize = constants_.cachePageSize;
  return search([&](uint32_t gapStart, uint32_t gapEnd) {
    uint32_t c = roundUp(gapStart, constants_.waveAlignment);
    // A candidate beyond the gap end would overlap the next block.
    if (c < gapStart || c > gapEnd || gapEnd - c < size || !pages_.isMapped(c)) return WaveBlock{};
    // 64 bits, as the topmost page may end at 2^32. With pages of 4096 and c at 5120 this gives
    // 8192, leaving 3072 for the block.
    uint64_t pageEnd = uint64_t{c} - c % pageSize + pageSize;
    if (pageEnd >= gapEnd || pageSize - c % pageSize >= size) return blockAt(c, size, false);
    return WaveBlock{};
  });
}

WaveBlock FifoWaveAllocator::placeOnFreePages(uint32_t size) {
  const uint32_t pageSize = constants_.cachePageSize;
  uint32_t step = size > pageSize ? pageSize * constants_.maxFifoWavePages : pageSize;
  return search([&](uint32_t gapStart, uint32_t gapEnd) {
    return walkGap(gapStart, gapEnd, size, step, [&](uint32_t c, WaveBlock& block) {
      // With no page free, the first candidate is taken uncached; otherwise the walk goes on until
      // the page table accepts one.
      if (pages_.freePages() == 0) {
        block = blockAt(c, size, false);
        return true;
      }
      if (pages_.place(c, size) == 0) return false;
      block = blockAt(c, size, true);
      return true;
    });
  });
}

WaveBlock FifoWaveAllocator::placeAvoiding(uint32_t size, const std::set<uint32_t>& fixedPages) {
  const uint32_t pageSize = constants_.cachePageSize;
  return search([&](uint32_t gapStart, uint32_t gapEnd) {
    return walkGap(gapStart, gapEnd, size, pageSize, [&](uint32_t c, WaveBlock& block) {
      // Looks at up to maxFifoWavePages pages as far as the gap's end, which may lie beyond the
      // block's own.
      for (uint64_t k = 0, a = c; k < constants_.maxFifoWavePages && a < gapEnd; ++k, a += pageSize)
        if (fixedPages.count(pages_.pageNumber(static_cast<uint32_t>(a)))) return false;
      block = blockAt(c, size, false);
      return true;
    });
  });
}

std::set<uint32_t> FifoWaveAllocator::pagesOf(const WaveBlock& block) const {
  std::set<uint32_t> pages;
  const uint32_t pageSize = constants_.cachePageSize;
  // Whole-page steps from the start suffice, because a block placed with pages starts on a page
  // boundary and one in a mapped page stays inside it.
  for (uint64_t k = 0, a = block.start; k < constants_.maxFifoWavePages && a < block.end; ++k, a += pageSize)
    pages.insert(pages_.pageNumber(static_cast<uint32_t>(a)));
  return pages;
}

}  // namespace vexal::awg
