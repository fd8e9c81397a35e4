/*
 * Plans where waveforms lie in a memory of fixed capacity, as a list of blocks sorted by position.
 * An allocation decides between one whole block and a smaller block used in halves, rounds the
 * size, looks for a position and then inserts the block, which drops every listed block it
 * overlaps. Releasing is delayed: a release only marks a block, and a later release settles that
 * mark. Lookups compare position, size and waveform name, so a handle whose block has been
 * replaced is no longer found.
 */
#include "awg/backend/Cache.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/Waveform.h"

#include <algorithm>
#include <stdexcept>

namespace vexal::awg {
namespace {

bool locked(const Cache::Pointer& block) { return block.waveform && block.waveform->placementMark; }

// The static empty string lets a block without a waveform return a reference too; two such blocks
// count as having the same name.
const std::string& nameOf(const Cache::Pointer& block) {
  static const std::string none;
  return block.waveform ? block.waveform->name : none;
}

}  // namespace

Cache::Cache(uint32_t capacity, uint32_t granularity, bool direct)
    : capacity_(capacity),
      granularity_(granularity),
      direct_(direct) {}

Cache::PointerPtr Cache::getBestPosition(uint32_t size, bool bestFit) {
  auto block = std::make_shared<Pointer>();
  block->size = size;
  // The position stays as constructed here. A block listed at this point is taken out and put back
  // by insert, so it does not appear twice.
  if (direct_ || blocks_.empty()) {
    if (!direct_) blocks_.push_back(block);
    return block;
  }
  // Appending after the last block is tried first, and gaps are searched only when the tail is too
  // short. The sum is 64-bit so that it cannot wrap.
  if (!bestFit) {
    const Pointer& last = *blocks_.back();
    const uint64_t end = uint64_t{last.position} + last.size;
    if (end <= capacity_ && capacity_ - end >= size) {
      block->position = static_cast<uint32_t>(end);
      return block;
    }
    return getBestPosition(size, true);
  }
  uint64_t previousEnd = 0;
  uint64_t bestGap = capacity_;
  bool found = false;
  uint32_t position = 0;
  for (const auto& b : blocks_) {
    // Skipping a free block leaves previousEnd where it was, so its bytes join the gap before the
    // next counted block.
    if (b->state == Pointer::free || locked(*b)) continue;
    const int64_t gap = static_cast<int64_t>(b->position) - static_cast<int64_t>(previousEnd);
    if (gap == static_cast<int64_t>(size)) {
      block->position = static_cast<uint32_t>(previousEnd);
      return block;
    }
    // The strict comparison keeps the lowest of equal gaps. With blocks at 100 to 200 and 500 to
    // 600, a size of 80 goes to position 0, as the gap of 100 beats the one of 300.
    if (gap > static_cast<int64_t>(size) && static_cast<uint64_t>(gap) < bestGap) {
      bestGap = static_cast<uint64_t>(gap);
      position = static_cast<uint32_t>(previousEnd);
      found = true;
    }
    previousEnd = uint64_t{b->position} + b->size;
  }
  if (found) {
    block->position = position;
    return block;
  }
  // The first test keeps the unsigned subtraction from wrapping.
  if (previousEnd > capacity_ || capacity_ - previousEnd < size) throw CacheException(ErrorMessages::get(21));
  block->position = static_cast<uint32_t>(previousEnd);
  return block;
}

Cache::PointerPtr Cache::allocateBlock(uint32_t size, std::shared_ptr<Waveform> waveform, int alignmentMode) {
  const uint64_t alignment = uint64_t{granularity_} * (alignmentMode == 1 ? 2 : 1);
  uint64_t rounded = size;
  // Rounds up to the alignment: with granularity 16, 40 bytes become 48, or 64 in mode 1. A
  // granularity of zero skips the division.
  if (alignment > 0) rounded = (rounded + alignment - 1) / alignment * alignment;
  PointerPtr block = getBestPosition(static_cast<uint32_t>(rounded), false);
  block->state = Pointer::inUse;
  block->waveform = std::move(waveform);
  insert(block);
  return block;
}

Cache::PointerPtr Cache::allocate(std::shared_ptr<Waveform> waveform, uint32_t size, uint32_t width, bool whole) {
  uint32_t used = 0;
  for (const auto& b : blocks_)
    if (b->state != Pointer::free) used += b->size;
  const uint32_t freeBytes = capacity_ - used;
  if (width == 0) throw std::invalid_argument("waveform cache allocation for no path (width 0)");
  const uint32_t share = freeBytes / width;
  if (whole || size < share) return allocateBlock(size, std::move(waveform), 0);
  if (share == 0 || capacity_ < 2)
    throw std::invalid_argument("waveform cache share of " + std::to_string(freeBytes) + " free bytes over " +
                                std::to_string(width) + " paths is zero; cannot split a waveform of " +
                                std::to_string(size) + " bytes");
  // Dividing by more than size / share keeps the unrounded piece below one path's share. With
  // capacity 1024 all free, granularity 16, width 2 and size 1200, share is 512, k is 3, and 400
  // bytes round to 416; the halves are 208 and parts is 6.
  const uint32_t k = std::max(size / share + 1, size / (capacity_ / 2));
  PointerPtr block = allocateBlock(size / k, std::move(waveform), 1);
  const uint32_t half = block->size / 2;
  if (half == 0)
    throw std::invalid_argument("waveform cache block of " + std::to_string(block->size) +
                                " bytes is too small to split");
  // The mask has zeros exactly in the bits where the start addresses of the two halves differ.
  block->toggleMask = ~(block->position ^ (block->position + half));
  block->parts = size / half + 1;
  return block;
}

void Cache::insert(const PointerPtr& block) {
  const uint64_t begin = block->position, end = begin + block->size;
  blocks_.erase(std::remove_if(blocks_.begin(), blocks_.end(),
                               [&](const PointerPtr& b) {
                                 const uint64_t bBegin = b->position, bEnd = bBegin + b->size;
                                 // Ranges are half-open, so blocks that merely touch both stay.
                                 return b == block || (bBegin < end && begin < bEnd);
                               }),
                blocks_.end());
  auto at =
      std::find_if(blocks_.begin(), blocks_.end(), [&](const PointerPtr& b) { return b->position > block->position; });
  // Position order must hold, since getBestPosition takes the last block as the tail and measures
  // gaps between neighbours.
  blocks_.insert(at, block);
}

void Cache::release(const PointerPtr& block, int32_t mode) {
  if (!block) throw CacheException(ErrorMessages::get(22));
  // Settles at most one earlier mark, and must run before the new mark is set, or that mark could
  // be settled at once.
  for (const auto& b : blocks_)
    if (b->state == Pointer::freeAtNextRelease || b->state == Pointer::keepAtNextRelease) {
      b->state = b->state == Pointer::freeAtNextRelease ? Pointer::free : Pointer::inUse;
      break;
    }
  for (const auto& b : blocks_)
    if (b->position == block->position && b->size == block->size) {
      b->state = mode == 3 ? Pointer::freeAtNextRelease : Pointer::keepAtNextRelease;
      break;
    }
}

Cache::PointerPtr Cache::findSame(const PointerPtr& block) const {
  if (!block) return nullptr;
  for (const auto& b : blocks_)
    if (b->position == block->position && b->size == block->size && nameOf(*b) == nameOf(*block)) return b;
  return nullptr;
}

// Cancels a pending free, or revives a free block that no later allocation has overlapped; an
// unknown or null handle changes nothing.
void Cache::refresh(const PointerPtr& block) {
  if (PointerPtr same = findSame(block)) same->state = Pointer::inUse;
}

bool Cache::contains(const PointerPtr& block) const { return findSame(block) != nullptr; }

}  // namespace vexal::awg
