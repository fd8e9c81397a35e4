// Byte vectors whose growth leaves the new bytes unwritten, for stores that a read fills at once.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/platform/HugePageMemory.h"

namespace vexal {

/// The huge-page allocator (stores of 2 MiB and more kept for the next ones once given back, the rest
/// from the heap), except that a vector's growth default-initialises the new elements: for bytes
/// that leaves them unwritten instead of zeroing memory the next read overwrites anyway.
template <typename T>
class DefaultInitAllocator : public platform::HugePageAllocator<T> {
 public:
  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }

  template <typename U>
  bool operator==(const DefaultInitAllocator<U>&) const noexcept {
    return true;
  }
};

/// Bytes whose `resize` does not zero what it adds.
using UnfilledBytes = std::vector<unsigned char, DefaultInitAllocator<unsigned char>>;

}  // namespace vexal
