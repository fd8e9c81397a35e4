// Memory for the program nodes of one compilation, handed out in the order they are made.
#pragma once

#include "awg/support/TreeArena.h"

#include <cstddef>
#include <memory>

namespace vexal::awg {

/// The arena of a compilation's program nodes: the thousands of nodes of a
/// long program lie side by side in the order they were made, so that walking
/// a node chain reads memory in order, and releasing them frees a few blocks.
/// The same bump arena as a syntax tree's.
class NodeArena : public TreeArena {};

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
