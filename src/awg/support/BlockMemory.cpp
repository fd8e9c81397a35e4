#include "awg/support/BlockMemory.h"

#include "awg/support/Alignment.h"
#include "awg/support/HugePageMemory.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

namespace vexal::awg {
namespace {

/// The pool blocks that the lists of one thread gave back.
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
  size_t size() const { return free_.size(); }

  /// Whether this thread's pool is yet to be made, exists, or is gone: lists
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

char* takePoolBlock() {
  char* block = BlockPool::state == BlockPool::State::gone ? nullptr : pool().take();
  return block ? block : static_cast<char*>(::operator new(BlockMemory::blockSize));
}

void givePoolBlock(char* block) {
  if (BlockPool::state != BlockPool::State::alive || !pool().give(block)) ::operator delete(block);
}

/// Blocks beyond the pool's share are a huge page each.
constexpr size_t poolShare = BlockPool::capacity;

}  // namespace

BlockMemory::~BlockMemory() {
  for (void* piece : large_) ::operator delete(piece);
  // The pool hands blocks out last in, first out: the next lists start in
  // the block these filled last, the one most likely still in the cache.
  for (const Block& block : blocks_) {
    if (block.size == blockSize)
      givePoolBlock(block.data);
    else
      unmapHugePages(block.data, block.size);
  }
}

void* BlockMemory::allocate(size_t size, size_t alignment) {
  for (FreeList& list : free_)
    if (list.size == size && list.first && reinterpret_cast<uintptr_t>(list.first) % alignment == 0) {
      void* piece = list.first;
      list.first = *static_cast<void**>(piece);
      return piece;
    }
  if (char* at = alignedUp(next_, alignment); next_ && at + size <= end_) {
    next_ = at + size;
    return at;
  }
  if (size > blockSize / 4) {
    // A large piece gets memory of its own, and the block being filled stays current.
    large_.reserve(large_.size() + 1);  // so that a throw below leaves nothing unowned
    void* piece = ::operator new(size);
    large_.push_back(piece);
    return piece;
  }
  blocks_.reserve(blocks_.size() + 1);
  const Block block = blocks_.size() < poolShare ? Block{takePoolBlock(), blockSize}
                                                 : Block{static_cast<char*>(mapHugePages(hugePageSize)), hugePageSize};
  blocks_.push_back(block);
  next_ = block.data;
  end_ = block.data + block.size;
  return allocate(size, alignment);
}

void BlockMemory::release(void* data, size_t size) noexcept {
  if (closed_) return;
  if (size > blockSize / 4) {
    // Found from the end: a list's index grows by doubling and gives back the one made last.
    auto found = std::find(large_.rbegin(), large_.rend(), data);
    if (found != large_.rend()) {
      ::operator delete(data);
      large_.erase(std::next(found).base());
    }
    return;
  }
  // A piece too small or too loosely aligned to be linked stays unused until the memory goes.
  if (size < sizeof(void*) || reinterpret_cast<uintptr_t>(data) % alignof(void*) != 0) return;
  auto list = std::find_if(free_.begin(), free_.end(), [size](const FreeList& l) { return l.size == size; });
  if (list == free_.end()) {
    try {
      free_.push_back({size, nullptr});
    } catch (const std::bad_alloc&) {
      return;  // unused until the memory goes: nothing is lost but the room
    }
    list = std::prev(free_.end());
  }
  *static_cast<void**>(data) = list->first;
  list->first = data;
}

std::string_view BlockMemory::keep(std::string_view text) {
  if (text.empty()) return {};
  char* data = static_cast<char*>(allocate(text.size(), 1));
  std::copy(text.begin(), text.end(), data);
  return {data, text.size()};
}

}  // namespace vexal::awg
