// Lists whose buffers a compilation holds against its budget for as long as they hold them.
#pragma once

#include "awg/support/Holding.h"

#include <cstddef>
#include <new>

namespace vexal::awg::heldlist {

/// A buffer of `bytes` for a list, held as `what` against the budget of the
/// compilation that charges on this thread (CompileBudget::Charging) until it
/// is given back; past the limit this throws, as CompileBudget::hold does.
/// Buffers of a huge page and more are mapped as HugePageAllocator maps them.
void* take(size_t bytes, Holding what);
/// Gives back, on any thread, what take returned for the same `bytes`, and
/// its hold to the account it was held in.
void give(void* data, size_t bytes, Holding what) noexcept;

}  // namespace vexal::awg::heldlist

namespace vexal::awg {

/// A standard allocator for a compilation's lists: each buffer is held
/// against the budget of the compilation that allocates it, as `what`, from
/// when the list takes it until it gives it back, wherever the list goes
/// meanwhile, as an arena holds its blocks. Nothing to remember where a list
/// is made, grown, joined or dropped.
template <typename T, Holding what>
class HeldListAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = HeldListAllocator<U, what>;
  };

  HeldListAllocator() = default;
  template <typename U>
  HeldListAllocator(const HeldListAllocator<U, what>&) noexcept {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / 2 / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(heldlist::take(count * sizeof(T), what));
  }
  void deallocate(T* data, size_t count) noexcept { heldlist::give(data, count * sizeof(T), what); }

  template <typename U>
  bool operator==(const HeldListAllocator<U, what>&) const noexcept {
    return true;
  }
};

}  // namespace vexal::awg
