// Wave memory allocation of the wavetable: fixed addresses or FIFO play mode.
#include "awg/waveforms/Wavetable.h"

#include "awg/waveforms/CachePageTable.h"
#include "awg/waveforms/FifoWaveAllocator.h"
#include "awg/waveforms/WaveformExceptions.h"

namespace vexal::awg {
namespace {

uint32_t roundUp(uint32_t x, uint32_t step) { return (x + step - 1) / step * step; }

/// Room of the wave table header that precedes the waveform data in the
/// absolute layout: a fixed part and one entry per waveform.
constexpr uint32_t headerBase = 84;
constexpr uint32_t headerEntry = 32;

}  // namespace

void Wavetable::allocate(bool fifo, bool mappedLayout) {
  if (fifo)
    allocateWaveformsForFifo();
  else
    allocateWaveforms(mappedLayout);
}

void Wavetable::allocateWaveforms(bool mappedLayout) {
  const uint32_t pageSize = constants_->cachePageSize;
  uint32_t offset = 0;
  uint32_t count = 0;
  uint32_t previousSize = 0;
  forEachWaveform(
      [&](const WaveformPtr& waveform) {
        if (cancelled()) return;
        requireLoad(*waveform);
        loadSamples(waveform);
        uint32_t size = roundUp(waveform->getMemorySize(), 64);
        uint32_t aligned = roundUp(offset, pageSize);
        // A waveform follows the previous one directly only when both fit in
        // the page the previous one ends in; every other one starts a page.
        if (count == 0 || previousSize > pageSize || uint64_t{offset} + size > aligned) {
          offset = aligned;
          waveform->alignment = pageSize;
        }
        waveform->address = nextAddress_ + offset;
        offset += size;
        ++count;
        previousSize = size;
      },
      mappedLayout ? Order::List : Order::Index);

  uint32_t base = mappedLayout ? 0 : roundUp(headerBase + headerEntry * count, pageSize);
  CachePageTable pages(constants_->cacheSize, pageSize, constants_->maxWavePages);
  for (const auto& waveform : used_) {
    waveform->address += base;
    if (pages.place(waveform->address, waveform->getMemorySize()) != 0) waveform->cached = true;
  }
  dataStart_ += base;
  nextAddress_ += base + offset;
}

void Wavetable::allocateWaveformsForFifo() {
  const uint32_t pageSize = constants_->cachePageSize;
  FifoWaveAllocator allocator(*constants_, nextAddress_);
  auto placeMappedOrFree = [&](uint32_t size) {
    WaveBlock block;
    if (size < pageSize) block = allocator.placeInMappedPage(size);
    if (!block.found) block = allocator.placeOnFreePages(size);
    return block;
  };

  // Waveforms that need cache pages of their own go first; the others may
  // then share pages or, failing that, take any place off the fixed pages.
  std::set<uint32_t> fixedPages;
  for (bool fixedPass : {true, false})
    for (const auto& waveform : used_) {
      uint32_t size = waveform->allocationSize;
      if (size == 0 || waveform->fixedAllocation != fixedPass) continue;
      WaveBlock block = placeMappedOrFree(size);
      if (!block.found && fixedPass)
        throw WavetableException(
            "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size");
      if (!block.found) block = allocator.placeAvoiding(size, fixedPages);
      if (!block.found) throw WavetableException("Waveform allocation error: Out of memory");
      if (fixedPass) {
        std::set<uint32_t> pages = allocator.pagesOf(block);
        fixedPages.insert(pages.begin(), pages.end());
      }
      waveform->address = block.start;
      waveform->cached = block.cached;
    }

  if (!allocator.blocks().empty()) nextAddress_ = allocator.blocks().back().end;
}

}  // namespace vexal::awg
