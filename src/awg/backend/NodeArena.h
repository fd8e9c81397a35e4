// Memory for the program nodes of one compilation, handed out in the order they are made.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace vexal::awg {

/// Hands out memory from large blocks, one after the other, and frees it all
/// at once with the arena: the thousands of program nodes of a long program
/// then lie side by side in the order they were made, so that walking a node
/// chain reads memory in order, and releasing them frees a few blocks.
class NodeArena {
 public:
  NodeArena() = default;
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  void* allocate(size_t bytes, size_t alignment) {
    void* at = next_;
    size_t space = left_;
    if (!at || !std::align(alignment, bytes, at, space)) {
      const size_t size = std::max(blockSize, bytes + alignment);
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
      at = blocks_.back().get();
      space = size;
      std::align(alignment, bytes, at, space);
    }
    next_ = static_cast<std::byte*>(at) + bytes;
    left_ = space - bytes;
    return at;
  }

 private:
  static constexpr size_t blockSize = 64 * 1024;

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  void* next_ = nullptr;
  size_t left_ = 0;
};

/// Allocator over a shared NodeArena, for std::allocate_shared: every object
/// made with it holds the arena, which lives until the last of them is gone.
/// Freeing returns nothing to the arena.
template <typename T>
struct NodeArenaAllocator {
  using value_type = T;

  explicit NodeArenaAllocator(std::shared_ptr<NodeArena> arena) : arena(std::move(arena)) {}
  template <typename U>
  NodeArenaAllocator(const NodeArenaAllocator<U>& other) : arena(other.arena) {}

  T* allocate(size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) noexcept {}

  template <typename U>
  bool operator==(const NodeArenaAllocator<U>& other) const {
    return arena == other.arena;
  }

  std::shared_ptr<NodeArena> arena;
};

}  // namespace vexal::awg
