#include "awg/backend/FlowGraphMemory.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <new>

namespace vexal::awg {
namespace {

/// The blocks that the flow graphs of one thread gave back.
class BlockPool {
 public:
  /// Four megabytes: the whole graph of a program of about ten thousand lines.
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

  char* take() {
    if (free_.empty()) return static_cast<char*>(::operator new(FlowGraphMemory::blockSize));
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

  /// Whether this thread's pool is yet to be made, exists, or is gone: graphs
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

char* takeBlock() {
  if (BlockPool::state == BlockPool::State::gone) return static_cast<char*>(::operator new(FlowGraphMemory::blockSize));
  return pool().take();
}

void giveBlock(char* block) {
  if (BlockPool::state != BlockPool::State::alive || !pool().give(block)) ::operator delete(block);
}

}  // namespace

FlowGraphMemory::~FlowGraphMemory() {
  for (void* piece : large_) ::operator delete(piece);
  // The pool hands blocks out last in, first out: the next graph starts in
  // the block this one filled last, the one most likely still in the cache.
  for (char* block : blocks_) giveBlock(block);
}

void* FlowGraphMemory::allocate(size_t size, size_t alignment) {
  auto aligned = [alignment](char* at) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(at) + alignment - 1) & ~(alignment - 1));
  };
  // A spare list block first: the list that gave it back is growing again at that end.
  if (spares_ > 0)
    for (auto& [spareSize, data] : spare_)
      if (data && spareSize == size && reinterpret_cast<uintptr_t>(data) % alignment == 0) {
        --spares_;
        return std::exchange(data, nullptr);
      }
  if (char* at = aligned(next_); next_ && at + size <= end_) {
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
  char* block = takeBlock();
  blocks_.push_back(block);
  next_ = block;
  end_ = block + blockSize;
  return allocate(size, alignment);
}

void FlowGraphMemory::release(void* data, size_t size) noexcept {
  if (size > blockSize / 4) {
    // Found from the end: a list's index grows by doubling and gives back the one made last.
    auto found = std::find(large_.rbegin(), large_.rend(), data);
    if (found != large_.rend()) {
      ::operator delete(data);
      large_.erase(std::next(found).base());
    }
    return;
  }
  for (auto& spare : spare_)
    if (!spare.second) {
      spare = {size, data};
      ++spares_;
      return;
    }
  // Otherwise the piece stays unused until the graph goes.
}

std::string_view FlowGraphMemory::keep(std::string_view text) {
  if (text.empty()) return {};
  char* data = static_cast<char*>(allocate(text.size(), 1));
  std::copy(text.begin(), text.end(), data);
  return {data, text.size()};
}

}  // namespace vexal::awg
