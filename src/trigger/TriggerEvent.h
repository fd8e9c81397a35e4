// One accepted software trigger and the list the detectors append them to.
#pragma once

#include <cstdint>
#include <deque>

namespace vexal {

/// A trigger accepted by a detector: when it happened and which hardware trigger bits the sample carried.
struct TriggerEvent {
  /// Device time in timestamp ticks; for level detectors the interpolated crossing.
  std::uint64_t timestamp = 0;
  /// Hardware trigger field of the sample that fired; 0 for samples without one.
  std::uint32_t bits = 0;

  bool operator==(const TriggerEvent&) const = default;
};

/// The trigger list a module owns and its detectors append to.
using TriggerList = std::deque<TriggerEvent>;

}  // namespace vexal
