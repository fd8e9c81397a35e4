#include "awg/support/Arena.h"

#include "awg/support/CompileBudget.h"
#include "awg/support/ThreadStore.h"

#include <algorithm>
#include <cstdlib>

namespace vexal::awg {
namespace {

void deleteBlock(char* block) noexcept { ::operator delete(block); }

/// The pool blocks that the arenas of one thread gave back: four megabytes,
/// the flow graph and variables of a program of about ten thousand lines.
constexpr size_t poolBlocks = 64;
using BlockPool = ThreadStore<char, poolBlocks, deleteBlock>;

}  // namespace

void BlockCharge::chargeTo(CompileBudget& budget, Holding what, uint64_t alreadyTaken) {
  budget.hold(alreadyTaken, what);
  release(held_);
  budget_ = &budget;
  account_ = budget.account();
  what_ = what;
  held_ = alreadyTaken;
}

void BlockCharge::holdCharged(uint64_t bytes) {
  budget_->hold(bytes, what_);
  held_ += bytes;
}

void BlockCharge::releaseCharged(uint64_t bytes) noexcept {
  bytes = std::min(bytes, held_);
  account_->remove(bytes, what_);
  held_ -= bytes;
}

ArenaBlock GrowingBlocks::make(size_t size) {
  if (size < hugePageSize) {
    void* data = std::malloc(size);
    if (!data) throw std::bad_alloc();
    return {static_cast<char*>(data), size};
  }
  return {static_cast<char*>(mapHugePages(size)), roundedToHugePages(size)};
}

ArenaBlock GrowingBlocks::take(size_t /*held*/) {
  const ArenaBlock block = make(nextBlockSize_);
  if (nextBlockSize_ < largestBlockSize) nextBlockSize_ *= 2;
  return block;
}

void GrowingBlocks::give(ArenaBlock block) noexcept {
  // Blocks of a huge page and more were mapped (see make).
  if (block.size >= hugePageSize)
    unmapHugePages(block.data, block.size);
  else
    std::free(block.data);
}

ArenaBlock PooledBlocks::take(size_t held) {
  // Blocks beyond the pool's share are a huge page each.
  if (held >= poolBlocks) return {static_cast<char*>(mapHugePages(hugePageSize)), hugePageSize};
  char* block = BlockPool::take();
  return {block ? block : static_cast<char*>(::operator new(blockSize)), blockSize};
}

ArenaBlock PooledBlocks::takeLarge(size_t size, size_t /*alignment*/) {
  return {static_cast<char*>(::operator new(size)), size};
}

void PooledBlocks::give(ArenaBlock block) noexcept {
  if (block.size != blockSize) {
    unmapHugePages(block.data, block.size);
    return;
  }
  BlockPool::give(block.data);
}

void PooledBlocks::giveLarge(ArenaBlock block) noexcept { ::operator delete(block.data); }

}  // namespace vexal::awg
