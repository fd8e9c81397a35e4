// Exact floating-point comparison, double truncation and time-stamp differences.
#pragma once

#include <cstdint>

namespace vexal {

/// Exact equality; false when either value is NaN, and 0.0 equals -0.0.
inline bool floatEquals(float a, float b) { return a == b; }
inline bool doubleEquals(double a, double b) { return a == b; }

/// Truncates toward zero. NaN gives 0 and values beyond the 64-bit range saturate, so the conversion
/// is always defined.
int64_t doubleToInt64(double value);

/// b - a in two's complement: positive when b lies after a, even across a wrap of the 64-bit counter.
inline int64_t timestampDifference(uint64_t a, uint64_t b) { return static_cast<int64_t>(b - a); }

}  // namespace vexal
