// Memory for the long lists of one compilation: side by side in large blocks, released all at once.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace vexal::awg {

/// Memory for the lists of one compilation that grow with the program (the
/// flow graph's elements, links and texts, the variables of the scopes): the
/// pieces lie side by side in large blocks, in the order they are made, and
/// go back all at once. A long program has hundreds of thousands of them; as
/// separate heap blocks they were fetched and freed one by one, scattered over
/// a heap that the rest of the compilation had grown.
/// The first blocks come from a pool of the thread (a few megabytes, the
/// blocks that the thread's last lists gave back), so that a compiler made for
/// each program reuses memory that is already there; further blocks are
/// mapped on their own, on huge pages where the system offers them.
class BlockMemory {
 public:
  BlockMemory() = default;
  BlockMemory(const BlockMemory&) = delete;
  BlockMemory& operator=(const BlockMemory&) = delete;
  ~BlockMemory();

  /// The size of the blocks from the pool; a piece of more than a quarter of
  /// it gets memory of its own.
  static constexpr size_t blockSize = 64 * 1024;

  /// Room for `size` bytes at a multiple of `alignment` (a power of two, at
  /// most that of std::max_align_t).
  void* allocate(size_t size, size_t alignment);
  /// Gives a piece back: a large piece (a list's index) goes back at once; a
  /// smaller one is reused by the next request of its size, so that lists
  /// that shrink, or are dropped and made anew, take no more memory.
  void release(void* data, size_t size) noexcept;
  /// The text, kept in this memory (nothing for an empty text).
  std::string_view keep(std::string_view text);
  /// Everything still held goes back with the memory: the lists over it,
  /// destroyed next, skip giving back their blocks one by one.
  void close() noexcept { closed_ = true; }
  bool closed() const { return closed_; }

  /// Blocks held, for tests.
  size_t blockCount() const { return blocks_.size(); }

 private:
  struct Block {
    char* data;
    size_t size;
  };
  /// A list of pieces given back, all of one size, linked through their first bytes.
  struct FreeList {
    size_t size;
    void* first;
  };

  std::vector<Block> blocks_;
  std::vector<void*> large_;
  std::vector<FreeList> free_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  bool closed_ = false;
};

/// Standard allocator over a BlockMemory.
template <typename T>
struct BlockAllocator {
  using value_type = T;

  explicit BlockAllocator(BlockMemory& memory) : memory(&memory) {}
  template <typename U>
  BlockAllocator(const BlockAllocator<U>& other) : memory(other.memory) {}

  T* allocate(size_t n) { return static_cast<T*>(memory->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* data, size_t n) noexcept {
    if (!memory->closed()) memory->release(data, n * sizeof(T));
  }

  template <typename U>
  bool operator==(const BlockAllocator<U>& other) const {
    return memory == other.memory;
  }

  BlockMemory* memory;
};

}  // namespace vexal::awg
