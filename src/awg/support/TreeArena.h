// The memory of one syntax tree: nodes, child arrays and texts side by side.
#pragma once

#include "awg/support/Alignment.h"
#include "awg/support/HugePageMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexal::awg {

/// Hands out memory that lives as long as the arena, by bumping a pointer
/// through blocks that double in size; everything is released at once. A
/// tree's nodes, their child arrays and their texts lie in the order the
/// parser made them, so that a walk over the tree reads memory forwards.
/// Blocks of a long program come from huge pages where the system offers
/// them: a fresh 4 KiB page costs a fault, and the faults, not the parsing,
/// grew fastest with the length of the program.
class TreeArena {
 public:
  TreeArena() = default;
  TreeArena(const TreeArena&) = delete;
  TreeArena& operator=(const TreeArena&) = delete;
  ~TreeArena();

  /// Room for `size` bytes at a multiple of `alignment` (a power of two).
  void* allocate(size_t size, size_t alignment) {
    const uintptr_t at = alignedUp(reinterpret_cast<uintptr_t>(next_), alignment);
    if (next_ && at + size <= reinterpret_cast<uintptr_t>(end_)) {
      next_ = reinterpret_cast<char*>(at + size);
      return reinterpret_cast<void*>(at);
    }
    return allocateInNewBlock(size, alignment);
  }

  /// Whether the bytes lie in the part of the current block handed out so
  /// far, or in the latest block of a large piece.
  bool holdsRecent(const char* data, size_t size) const {
    return (data >= current_ && data + size <= next_) || (data >= largeFirst_ && data + size <= largeEnd_);
  }

 private:
  struct Block {
    char* data;
    size_t size;
    bool mapped;  ///< mapped for the arena alone, else from the heap
  };

  static constexpr size_t firstBlockSize = 16 * 1024;
  static constexpr size_t largestBlockSize = 4 * hugePageSize;

  void* allocateInNewBlock(size_t size, size_t alignment);
  /// A block of `size` bytes: from the heap below the size of a huge page,
  /// else mapped at a huge-page boundary and offered to the system for huge pages.
  Block makeBlock(size_t size);

  std::vector<Block> blocks_;
  char* current_ = nullptr;  ///< start of the block being filled
  char* next_ = nullptr;
  char* end_ = nullptr;
  const char* largeFirst_ = nullptr;  ///< the latest large piece
  const char* largeEnd_ = nullptr;
  size_t nextBlockSize_ = firstBlockSize;
};

}  // namespace vexal::awg
