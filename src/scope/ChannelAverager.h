// The running exponential average of one scope channel over the samples of a record.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/records/AlignedAllocator.h"

namespace vexal::detail {

/// Exponential moving average per sample index of a record, shared by the averaging and FFT scope
/// processors. A weight of 1 or below leaves values unaveraged.
class ChannelAverager {
 public:
  /// Takes a new weight: on a change the averages are emptied and the smoothing factor recomputed.
  void setWeight(int64_t weight);
  /// Makes room for a record of `length` values, releasing the averages when the length changed or
  /// `restart` is set.
  void prepare(uint64_t length, bool restart);
  /// `setWeight`, then `prepare`.
  void update(int64_t weight, uint64_t length, bool restart) {
    setWeight(weight);
    prepare(length, restart);
  }
  /// Merges `value` at sample index `index` and returns the average there (the value itself when
  /// averaging is off).
  float merge(float value, uint64_t index);

  bool active() const { return active_; }
  float alpha() const { return alpha_; }
  const std::vector<float, AlignedAllocator<float, 16>>& values() const { return values_; }

 private:
  int64_t weight_ = 0;
  bool active_ = false;
  float alpha_ = 1.0f;
  std::vector<float, AlignedAllocator<float, 16>> values_;
};

}  // namespace vexal::detail
