#include "impedance/MovingAverageFilter.h"

#include <algorithm>

#include "foundation/logging/Logging.h"

namespace vexal {

void MovingAverageFilter::apply(const ComplexList& x, ComplexList& y) const {
  const std::size_t n = x.size();
  if (n < order) {
    VEXAL_LOG(error) << "Filter.hpp: Vector x is smaller than the order of Moving Average Filter.";
    y = x;
    return;
  }
  y.resize(n);
  // The window [low, high) of the running sum; it grows at its front and shrinks at its back.
  std::complex<double> sum = 0.0;
  std::size_t low = 0;
  std::size_t high = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t half = std::min({after, i, n - 1 - i});
    while (high < i + half + 1) sum += x[high++];
    while (low < i - half) sum -= x[low++];
    y[i] = sum / static_cast<double>(2 * half + 1);
  }
}

}  // namespace vexal
