// Byte vectors whose growth leaves the new bytes unwritten, for stores that a read fills at once.
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexal {

/// The standard allocator, except that a vector's growth default-initialises the new elements: for
/// bytes that leaves them unwritten instead of zeroing memory the next read overwrites anyway.
template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

/// Bytes whose `resize` does not zero what it adds.
using UnfilledBytes = std::vector<unsigned char, DefaultInitAllocator<unsigned char>>;

}  // namespace vexal
