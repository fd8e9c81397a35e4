// Sub-sample trigger alignment of scope segments: the trigger's fractional sample position and the
// linear or PCHIP values of a channel at positions shifted by it.
#pragma once

#include <cstdint>

#include "nodes/records/CoreScopeWave.h"

namespace vexal::detail {

/// Where the trigger of a segment lies between two samples.
struct TriggerAlignment {
  /// Fraction of a sample, about -0.5 to 0.5, by which the channel values are shifted.
  float frac = 0.0f;
  /// The same shift in time stamp ticks, added to the record's time stamps.
  int64_t shift = 0;
};

/// The trigger offset of `segment` (trigger time against the first sample's time, in samples).
TriggerAlignment subSampleTriggerOffset(const CoreScopeWave& segment);

enum class ResamplingMode : int32_t { Linear = 0, Pchip = 1 };

/// Writes to `out[k]`, for k below `count`, the value of the `b` samples `y` at position k + frac:
/// interpolated linearly or by shape-preserving piecewise cubic Hermite interpolation (unit spacing),
/// extrapolated from the first or last interval beyond the ends. frac 0 or fewer than two samples
/// copy the samples. Single precision throughout.
void resampleAt(const float* y, uint64_t b, float frac, ResamplingMode mode, uint64_t count, float* out);

}  // namespace vexal::detail
