// Hands out the wave indices of one compilation.
#pragma once

#include <cstdint>
#include <set>

namespace vexal::awg {

/// The wave indices in use and the lowest one that may still be free; indices
/// run from 0 to below the device's wave index count.
class WaveIndexAllocator {
 public:
  explicit WaveIndexAllocator(int32_t indexCount) : indexCount_(indexCount) {}

  /// Takes the index; one already in use fails with message 241, one not below
  /// the index count with message 242 (both WavetableException).
  int32_t allocate(int32_t index);
  /// Moves the cursor past the indices in use and returns it.
  int32_t nextFree();

  int32_t cursor() const { return cursor_; }
  void setCursor(int32_t cursor) { cursor_ = cursor; }
  bool isUsed(int32_t index) const { return used_.count(index) != 0; }
  bool empty() const { return used_.empty(); }
  /// The largest index in use; only meaningful when not empty.
  int32_t largestUsed() const { return *used_.rbegin(); }

 private:
  int32_t indexCount_;
  std::set<int32_t> used_;
  int32_t cursor_ = 0;
};

}  // namespace vexal::awg
