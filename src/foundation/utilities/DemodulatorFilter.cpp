/*
 * Converts filter time constants to bandwidths and looks up settling times in tables indexed by
 * filter order. The constructor accepts any order; each table access goes through `checkedOrder`,
 * so a bad order throws on use, also in the conversions built on the two factor getters. The free
 * function at the end needs no order and shares nothing with the class.
 */
#include "foundation/utilities/DemodulatorFilter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>

#include "foundation/Exceptions.h"

namespace vexal {
namespace {

constexpr std::size_t kOrders = 9;
constexpr double kPi = 3.141592653589793;
// Lower limit that keeps the bandwidth divisions finite when a time constant is zero or negative.
constexpr double kMinTimeConstant = 1e-15;

// Tabulated constants of the instruments' filters, kept as given rather than
// recomputed, so that every client reports the same numbers.
constexpr std::array<double, kOrders> kFactor3dB{1,
                                                 1,
                                                 0.643594252905583,
                                                 0.509824528533959,
                                                 0.434979442046082,
                                                 0.385614256734674,
                                                 0.349945779099238,
                                                 0.322629065141088,
                                                 0.300845030979835};

constexpr std::array<double, kOrders> kFactorNEBW{1,
                                                  1.570796326794897,
                                                  0.785398163397448,
                                                  0.589048622548086,
                                                  0.490873852123405,
                                                  0.429512264413489,
                                                  0.386562922927733,
                                                  0.354349660176354,
                                                  0.329039104803442};

// Settling accuracies as -ln(relative inaccuracy), and per order the settling
// times in time constants at each of them. Order 0 settles like order 1.
constexpr std::array<double, 8> kSettlingKeys{0.5, 1, 2, 4, 8, 16, 20, 30};
constexpr std::array<std::array<double, 8>, kOrders> kSettlingTimes{{
    {0.5, 1, 2, 4, 8, 16, 20, 30},
    {0.5, 1, 2, 4, 8, 16, 20, 30},
    {1.358, 2.147, 3.505, 5.937, 10.44, 19.0, 23.19, 33.5},
    {2.261, 3.259, 4.878, 7.631, 12.52, 21.54, 25.89, 36.58},
    {3.182, 4.352, 6.187, 9.208, 14.43, 23.85, 28.35, 39.31},
    {4.114, 5.434, 7.457, 10.71, 16.23, 26.02, 30.65, 41.7},
    {5.054, 6.509, 8.698, 12.17, 17.95, 28.08, 32.83, 44.34},
    {5.999, 7.576, 9.919, 13.58, 19.62, 30.05, 34.92, 46.77},
    {6.948, 8.639, 11.12, 14.97, 21.24, 31.97, 36.95, 48.85},
}};

// Compares while the order is still signed, since a negative value cast to `std::size_t` would
// become a huge index.
std::size_t checkedOrder(std::int64_t order) {
  if (order < 0 || order >= static_cast<std::int64_t>(kOrders)) {
    VEXAL_THROW(QVAPIException("Illegal order for demodulator."));
  }
  return static_cast<std::size_t>(order);
}

}  // namespace

double DemodulatorFilter::factor3dB() const { return kFactor3dB[checkedOrder(order_)]; }

double DemodulatorFilter::factorNEBW() const { return kFactorNEBW[checkedOrder(order_)]; }

double DemodulatorFilter::timeConstantToBandwidth3dB(double timeConstant) const {
  // Bandwidth is factor / (2 * pi * time constant): order 1 with 0.001 gives about 159.15.
  return factor3dB() / ((2 * std::max(timeConstant, kMinTimeConstant)) * kPi);
}

double DemodulatorFilter::timeConstantToBandwidthNEBW(double timeConstant) const {
  return factorNEBW() / ((2 * std::max(timeConstant, kMinTimeConstant)) * kPi);
}

double DemodulatorFilter::bandwidth3dBToNEBW(double bandwidth3dB) const {
  // The time constant cancels out, leaving the ratio of the factors: order 1 turns 100 into about
  // 157.08.
  return (factorNEBW() * bandwidth3dB) / factor3dB();
}

double DemodulatorFilter::settlingTimeConstants(double inaccuracy) const {
  const auto& row = kSettlingTimes[checkedOrder(order_)];
  // The limit keeps the logarithm finite for an inaccuracy of 0 or less; it yields about 34.5,
  // beyond the last key.
  const double v = -std::log(std::max(inaccuracy, 1e-15));
  // Finds the first key strictly above `v`, so `v` of 30 or more gives the end and `v` below 0.5
  // the beginning. Both cases return the row's outer value instead of extrapolating.
  const auto upper = std::upper_bound(kSettlingKeys.begin(), kSettlingKeys.end(), v);
  if (upper == kSettlingKeys.end()) {
    return row.back();
  }
  if (upper == kSettlingKeys.begin()) {
    return row.front();
  }
  const std::size_t k = static_cast<std::size_t>(upper - kSettlingKeys.begin());
  const double k1 = kSettlingKeys[k - 1];
  const double k2 = kSettlingKeys[k];
  // Weight of the lower key, 1 at `k1` and 0 at `k2`. For order 2 and inaccuracy 0.01, `v` is
  // about 4.605 between keys 4 and 8, so `c` is about 0.849 and the result about 6.618.
  const double c = (v - k2) / (k1 - k2);
  return (row[k - 1] - row[k]) * c + row[k];
}

bool spansThousandTimeConstants(double timeConstant, double duration) {
  // Also catches zero and negative time constants before the division below.
  if (timeConstant < 2e-7) {
    return true;
  }
  // Truncated to a whole count; out-of-range products saturate instead of overflowing.
  const double periods = (1 / timeConstant) * duration;
  std::uint64_t n = 0;
  // The bound is 2^64; converting a double that large to the integer type would be undefined. A
  // product below 1 or NaN leaves `n` at 0, and 999.9 truncates to 999, which is not enough.
  if (periods >= 18446744073709551616.0) {
    n = std::numeric_limits<std::uint64_t>::max();
  } else if (periods >= 1) {
    n = static_cast<std::uint64_t>(periods);
  }
  return std::max<std::uint64_t>(n, 1) >= 1000;
}

}  // namespace vexal
