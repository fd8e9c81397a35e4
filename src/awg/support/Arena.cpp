#include "awg/support/Arena.h"

#include <cstdlib>

namespace vexal::awg {
namespace {

/// The pool blocks that the arenas of one thread gave back.
class BlockPool {
 public:
  /// Four megabytes: the flow graph and variables of a program of about ten
  /// thousand lines.
  static constexpr size_t capacity = 64;

  BlockPool() {
    free_.reserve(capacity);
    state = State::alive;
  }
  ~BlockPool() {
    state = State::gone;
    for (char* block : free_) ::operator delete(block);
  }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  /// A block; null when the pool has none left.
  char* take() {
    if (free_.empty()) return nullptr;
    char* block = free_.back();
    free_.pop_back();
    return block;
  }
  /// False when the pool is full; the caller frees the block.
  bool give(char* block) {
    if (free_.size() == capacity) return false;
    free_.push_back(block);
    return true;
  }

  /// Whether this thread's pool is yet to be made, exists, or is gone: arenas
  /// that live on while the thread ends, after its pool is gone, take and
  /// free their blocks without it.
  enum class State { unborn, alive, gone };
  static thread_local State state;

 private:
  std::vector<char*> free_;
};

thread_local BlockPool::State BlockPool::state = BlockPool::State::unborn;

BlockPool& pool() {
  thread_local BlockPool instance;
  return instance;
}

}  // namespace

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
  if (held >= BlockPool::capacity) return {static_cast<char*>(mapHugePages(hugePageSize)), hugePageSize};
  char* block = BlockPool::state == BlockPool::State::gone ? nullptr : pool().take();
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
  if (BlockPool::state != BlockPool::State::alive || !pool().give(block.data)) ::operator delete(block.data);
}

void PooledBlocks::giveLarge(ArenaBlock block) noexcept { ::operator delete(block.data); }

}  // namespace vexal::awg
