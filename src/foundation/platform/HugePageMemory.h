// Large buffers mapped on their own and offered to the system for huge pages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace vexal::platform {

/// The size of a huge page, and the size from which a buffer is mapped on its own.
constexpr size_t hugePageSize = 2 * 1024 * 1024;

/// `size` rounded up to whole huge pages (0 when that overflows).
constexpr size_t roundedToHugePages(size_t size) {
  return size > SIZE_MAX - (hugePageSize - 1) ? 0 : (size + hugePageSize - 1) & ~(hugePageSize - 1);
}

/// Offers the whole huge pages inside [data, data + size) to the system for huge pages; a hint that
/// changes nothing where the system has none. Large buffers filled once with fresh data fault in
/// 2 MiB at a time instead of 4 KiB: tens of megabytes written into fresh memory cost a fraction
/// of the faults, and a walk over them outruns the address cache less.
void adviseHugePages(void* data, size_t size) noexcept;

/// `size` bytes (rounded up to whole huge pages) mapped at a huge-page
/// boundary, offered to the system for huge pages; throws std::bad_alloc.
void* mapHugePages(size_t size);
/// The most bytes kept for later buffers: what the compilation of a program
/// of a hundred thousand lines uses at once.
constexpr size_t keptHugePageLimit = 512 * 1024 * 1024;

/// Stretches given back stay warm (not marked free for the system) while
/// unused for less than this, up to warmLimit bytes: a stream of polls takes
/// again every few milliseconds what its last poll gave back. A stream that
/// drains a backlog takes rooms of two sizes in turn, up to 64 MiB, of which
/// only the part its samples were written to is memory.
inline constexpr std::chrono::milliseconds warmSpan{1000};
inline constexpr size_t warmLimit = 128 * 1024 * 1024;

/// Gives back what mapHugePages returned for the same `size`. Up to
/// keptHugePageLimit bytes of what is given back are kept for later buffers
/// of the process (the next poll's or compilation's), which then skip the
/// system's clearing of fresh pages; what is kept longer than warmSpan, or
/// beyond warmLimit bytes, is marked free for the system to take back.
void unmapHugePages(void* data, size_t size) noexcept;
/// The bytes kept for later buffers.
size_t keptHugePageBytes();
/// The kept bytes not marked free, once the stretches unused for the warm span are marked.
size_t warmHugePageBytes();
/// Gives the kept bytes back to the system.
void releaseKeptHugePages();
/// Hands the free pages of the process's heap back to the system: freed buffers in the middle of the
/// heap stay with the process otherwise. For after many small buffers of a large sum were freed at once.
void returnFreeHeapPages() noexcept;

/// A standard allocator for containers that can grow to megabytes: buffers
/// of a huge page and more are mapped by mapHugePages, smaller ones come from
/// the heap.
template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    const size_t bytes = count * sizeof(T);
    if (bytes < hugePageSize) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(mapHugePages(bytes));
  }
  void deallocate(T* data, size_t count) noexcept {
    const size_t bytes = count * sizeof(T);
    if (bytes < hugePageSize)
      ::operator delete(data);
    else
      unmapHugePages(data, bytes);
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }
};

/// A list that can grow to megabytes: once a buffer of it has been given back, the next list of that
/// size takes it again instead of fresh memory, whose pages the system clears one by one as they are
/// first written (the ordinary heap hands buffers of 32 MiB and more back to the system at once).
template <typename T>
using HugePageVector = std::vector<T, HugePageAllocator<T>>;
/// A text that can grow to megabytes, in the same memory.
using HugePageString = std::basic_string<char, std::char_traits<char>, HugePageAllocator<char>>;

}  // namespace vexal::platform
