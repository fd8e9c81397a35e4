/*
 * Turns a start, a stop and a point count into grid values, and a number of points into a visiting
 * order, without shared state. The range check runs before the grid is spaced, so the division by
 * count - 1 has a divisor of at least 1.
 */
#include "modules/sweeper/SweepGrid.h"

#include <algorithm>
#include <cmath>

#include "foundation/Exceptions.h"

namespace vexal {

void checkSweepRange(double start, double stop, std::uint64_t count) {
  if (start >= stop) {
    // The text names the inverted relation; callers and users know it as it is.
    VEXAL_THROW(QVAPIException("Sweep stop value is larger than start value."));
  }
  if (count < 2) {
    VEXAL_THROW(QVAPIException("At least two samples must be recorded in a sweep."));
  }
}

std::vector<double> makeSweepGrid(double start, double stop, std::uint64_t count, bool logarithmic) {
  checkSweepRange(start, stop, count);
  double a = start;
  double b = stop;
  if (logarithmic) {
    a = std::log10(std::max(start, 1e-15));
    b = std::log10(std::max(stop, 1e-12));
  }
  const double step = (b - a) / static_cast<double>(count - 1);
  std::vector<double> grid;
  grid.reserve(count);
  for (std::uint64_t m = 0; m < count; ++m) {
    const double v = static_cast<double>(m) * step + a;
    grid.push_back(logarithmic ? std::pow(10.0, v) : v);
  }
  return grid;
}

std::vector<std::uint64_t> makeScanOrder(std::size_t n, SweepScan scan) {
  std::vector<std::uint64_t> order;
  order.reserve(n);
  if (scan != SweepScan::binary) {
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
    return order;
  }
  std::vector<bool> taken(n, false);
  std::uint64_t mask = 1;
  while (mask <= n) mask = mask * 2 + 1;  // the smallest 2^k - 1 above n
  // For n = 8 the mask starts at 15, which no index matches; 7 then takes index 7, 3 takes 3, 1
  // takes 1 and 5. Mask 0 matches what is left, so the loop ends.
  while (order.size() < n) {
    for (std::size_t i = 0; i < n; ++i) {
      if ((i & mask) == mask && !taken[i]) {
        taken[i] = true;
        order.push_back(i);
      }
    }
    mask /= 2;
  }
  return order;
}

}  // namespace vexal
