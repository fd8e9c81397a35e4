// Large buffers of the compiler, mapped on their own and offered to the system for huge pages.
#pragma once

#include "awg/support/Alignment.h"

#include <cstddef>
#include <new>

namespace vexal::awg {

/// The size of a huge page, and the size from which a buffer is mapped on its own.
constexpr size_t hugePageSize = 2 * 1024 * 1024;

/// `size` rounded up to whole huge pages (0 when that overflows).
constexpr size_t roundedToHugePages(size_t size) { return alignedUp(size, hugePageSize); }

/// `size` bytes (rounded up to whole huge pages) mapped at a huge-page
/// boundary, offered to the system for huge pages; throws std::bad_alloc.
/// A long program's lists are written once into fresh memory and then walked
/// many times: with 4 KiB pages each page costs a fault when first written,
/// and a walk over tens of megabytes outruns the address cache.
void* mapHugePages(size_t size);
/// The most bytes kept for later buffers: what the compilation of a program
/// of a hundred thousand lines uses at once.
constexpr size_t keptHugePageLimit = 512 * 1024 * 1024;

/// Gives back what mapHugePages returned for the same `size`. Up to
/// keptHugePageLimit bytes of what is given back are kept for later buffers
/// of the process (the next compilation's), which then skip the system's
/// clearing of fresh pages.
void unmapHugePages(void* data, size_t size) noexcept;
/// The bytes kept for later buffers.
size_t keptHugePageBytes();
/// Gives the kept bytes back to the system.
void releaseKeptHugePages();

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

}  // namespace vexal::awg
