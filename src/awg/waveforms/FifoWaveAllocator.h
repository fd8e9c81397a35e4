// Places waveforms in wave memory for FIFO play mode.
#pragma once

#include "awg/device/DeviceConstants.h"
#include "awg/waveforms/CachePageTable.h"

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace vexal::awg {

/// One placed stretch of wave memory [start, end), or the failure to place one.
struct WaveBlock {
  uint32_t start = 0;
  uint32_t end = 0;
  bool found = false;
  bool cached = false;  ///< the block got cache pages of its own
};

/// The blocks placed so far in a region of wave memory, ordered by address,
/// with the cache pages mapped to them. Each placement looks at the gaps
/// between the blocks in address order and takes the first acceptable place.
class FifoWaveAllocator {
 public:
  FifoWaveAllocator(const DeviceConstants& constants, uint32_t regionStart);

  /// A place inside a cache page that is already mapped to that address range.
  WaveBlock placeInMappedPage(uint32_t size);
  /// A place on cache pages that are still free, mapping them; once no page is
  /// free at all, the first place that fits, without pages.
  WaveBlock placeOnFreePages(uint32_t size);
  /// A place whose pages are none of the given (fixed) cache pages; maps nothing.
  WaveBlock placeAvoiding(uint32_t size, const std::set<uint32_t>& fixedPages);

  /// The cache pages that a block of a fixed waveform holds.
  std::set<uint32_t> pagesOf(const WaveBlock& block) const;
  const std::vector<WaveBlock>& blocks() const { return blocks_; }

 private:
  /// Offers every gap to `tryGap` (gap start, gap end) in address order and
  /// keeps the first block it finds.
  WaveBlock search(const std::function<WaveBlock(uint32_t, uint32_t)>& tryGap);
  /// Walks the page-aligned candidates of a gap until `accept` takes one.
  WaveBlock walkGap(uint32_t gapStart, uint32_t gapEnd, uint32_t size, uint32_t step,
                    const std::function<bool(uint32_t, WaveBlock&)>& accept) const;

  const DeviceConstants& constants_;
  uint32_t regionStart_;
  uint32_t regionEnd_ = 0xFFFFFFFFu;
  CachePageTable pages_;
  std::vector<WaveBlock> blocks_;
};

}  // namespace vexal::awg
