// Rounding addresses and sizes up to a boundary, for the compiler's own memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexal::awg {

/// `value` rounded up to a multiple of `alignment` (a power of two).
constexpr uintptr_t alignedUp(uintptr_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

/// The first address at or after `at` that is a multiple of `alignment` (a power of two).
template <typename T>
T* alignedUp(T* at, size_t alignment) {
  return reinterpret_cast<T*>(alignedUp(reinterpret_cast<uintptr_t>(at), alignment));
}

}  // namespace vexal::awg
