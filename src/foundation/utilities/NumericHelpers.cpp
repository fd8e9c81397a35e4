// Defined truncation of doubles to 64-bit integers.
#include "foundation/utilities/NumericHelpers.h"

#include <cmath>
#include <limits>

namespace vexal {

int64_t doubleToInt64(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exactly representable; anything at or beyond it does not fit.
  constexpr double limit = 9223372036854775808.0;
  if (value >= limit) {
    return std::numeric_limits<int64_t>::max();
  }
  if (value < -limit) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(value);
}

}  // namespace vexal
