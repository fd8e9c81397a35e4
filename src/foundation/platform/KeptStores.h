// Heap stores of a mid size kept warm for the next ones: sample storage and receive stores share them.
#pragma once

#include <cstddef>

#include "foundation/platform/HugePageMemory.h"

namespace vexal::platform {

/// Stores from this size up to a huge page are kept for the next stores once given back.
inline constexpr std::size_t keptStoreMinimum = std::size_t{64} << 10;

/// The store kept last that holds `bytes` without being more than twice that; null when none does.
void* takeKeptStore(std::size_t bytes) noexcept;
/// Keeps a heap store of `bytes` for the next stores; false when enough are kept already.
bool keepStore(void* data, std::size_t bytes) noexcept;

/// The huge-page allocator, except that stores of a mid size (from keptStoreMinimum up to a huge page)
/// given back are kept for the next ones of the process: a stream's stores, given back and taken again
/// every few milliseconds, are written into memory the last ones left warm instead of fresh heap
/// pages, which the system clears one by one as they are first written. The raw session's receive
/// pool keeps a few whole receive stores of its own in front of these, on purpose (the reasons are
/// at `ScatterBufferReleasing::keptStores`); the stores it lets go come here.
template <typename T>
class KeptStoreAllocator : public HugePageAllocator<T> {
 public:
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "kept stores keep the heap's alignment");

  KeptStoreAllocator() = default;
  template <typename U>
  KeptStoreAllocator(const KeptStoreAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (keptSize(count))
      if (void* kept = takeKeptStore(count * sizeof(T))) return static_cast<T*>(kept);
    return HugePageAllocator<T>::allocate(count);
  }
  void deallocate(T* data, std::size_t count) noexcept {
    if (keptSize(count) && keepStore(data, count * sizeof(T))) return;
    HugePageAllocator<T>::deallocate(data, count);
  }

  template <typename U>
  bool operator==(const KeptStoreAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static bool keptSize(std::size_t count) {
    return count >= keptStoreMinimum / sizeof(T) && count < hugePageSize / sizeof(T);
  }
};

}  // namespace vexal::platform
