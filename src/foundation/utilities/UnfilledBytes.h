// Byte vectors whose growth leaves the new bytes unwritten, for stores that a read fills at once.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/platform/KeptStores.h"

namespace vexal {

/// The kept-store allocator (stores of 2 MiB and more kept for the next ones once given back, as are a
/// few of 64 KiB and more, the rest from the heap), except that a vector's growth default-initialises
/// the new elements: for bytes that leaves them unwritten instead of zeroing memory the next read
/// overwrites anyway. Receive stores live here, so a store given back and taken again by the next
/// receive is the memory the stream's samples and receives left warm.
template <typename T>
class DefaultInitAllocator : public platform::KeptStoreAllocator<T> {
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
