// The memory of one flow graph: its texts and the blocks of its lists, released all at once.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace vexal::awg {

/// The memory of one flow graph: its texts and the blocks of its lists lie
/// side by side in blocks of a fixed size, in the order the graph grows, and
/// go back all at once with the graph. A long program's graph has hundreds of
/// thousands of elements and links; as separate heap blocks they were freed
/// one by one, scattered over a heap that the rest of the compilation had
/// grown. The blocks a graph gives back are kept (up to a few megabytes per
/// thread) for the next graph of the thread: a compiler made for each program
/// reuses them instead of growing the heap anew.
class FlowGraphMemory {
 public:
  FlowGraphMemory() = default;
  FlowGraphMemory(const FlowGraphMemory&) = delete;
  FlowGraphMemory& operator=(const FlowGraphMemory&) = delete;
  ~FlowGraphMemory();

  /// The size of the blocks; a larger piece gets memory of its own.
  static constexpr size_t blockSize = 64 * 1024;

  /// Room for `size` bytes at a multiple of `alignment` (a power of two, at
  /// most that of std::max_align_t).
  void* allocate(size_t size, size_t alignment);
  /// Gives a piece back: a large piece (a list's index) goes back to the heap
  /// at once; a piece within a block is kept for the next request of its
  /// size, so that a list that shrinks at an end and grows again reuses it.
  void release(void* data, size_t size) noexcept;
  /// The text, kept in this memory (nothing for an empty text).
  std::string_view keep(std::string_view text);

  /// Blocks held (in use or kept for reuse), for tests.
  size_t blockCount() const { return blocks_.size(); }

 private:
  static constexpr size_t spareCount = 8;

  std::vector<char*> blocks_;
  std::vector<void*> large_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::pair<size_t, void*> spare_[spareCount] = {};
  size_t spares_ = 0;
};

/// Allocator of a flow graph's lists, over the graph's memory.
template <typename T>
struct FlowGraphAllocator {
  using value_type = T;

  explicit FlowGraphAllocator(FlowGraphMemory& memory) : memory(&memory) {}
  template <typename U>
  FlowGraphAllocator(const FlowGraphAllocator<U>& other) : memory(other.memory) {}

  T* allocate(size_t n) { return static_cast<T*>(memory->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* data, size_t n) noexcept { memory->release(data, n * sizeof(T)); }

  template <typename U>
  bool operator==(const FlowGraphAllocator<U>& other) const {
    return memory == other.memory;
  }

  FlowGraphMemory* memory;
};

}  // namespace vexal::awg
