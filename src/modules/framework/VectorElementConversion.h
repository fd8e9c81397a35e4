// Conversion of one vector element into another element type, defined for every value.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace vexal::detail {

/// The element converted by value: into floating-point targets as it is; into integer targets
/// floating-point values truncated toward zero (through a 32-bit integer for 8- and 16-bit targets)
/// and integers keeping their low-order bits. NaN gives 0 and values beyond the 64-bit range saturate,
/// where a plain cast would be undefined.
template <class Target, class Source>
Target convertElement(Source value) {
  if constexpr (std::is_floating_point_v<Target> || !std::is_floating_point_v<Source>) {
    return static_cast<Target>(value);
  } else {
    const double v = static_cast<double>(value);
    if (std::isnan(v)) return 0;
    if constexpr (sizeof(Target) <= 2) {
      const double bounded = std::fmax(std::fmin(v, 2147483647.0), -2147483648.0);
      return static_cast<Target>(static_cast<int32_t>(bounded));
    } else if (v >= 0) {
      return v >= 18446744073709551616.0 ? std::numeric_limits<Target>::max()
                                         : static_cast<Target>(static_cast<uint64_t>(v));
    } else {
      return v < -9223372036854775808.0 ? static_cast<Target>(std::numeric_limits<int64_t>::min())
                                        : static_cast<Target>(static_cast<int64_t>(v));
    }
  }
}

}  // namespace vexal::detail
