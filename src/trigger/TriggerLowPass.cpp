/*
 * Computes the filter design that TriggerLowPass::step asks for once it has seen a steady sample
 * interval. The result depends on the arguments alone; the caller stores it and primes the filter
 * state.
 */
#include "trigger/TriggerLowPass.h"

#include <algorithm>
#include <cmath>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumericHelpers.h"

namespace vexal {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kMaxNormalisedBandwidth = 0.8;
constexpr std::uint64_t kMinSettleCount = 5;

std::uint64_t truncatedCount(double value) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(doubleToInt64(value), 0));
}

}  // namespace

TriggerLowPass::Design TriggerLowPass::designFor(std::uint64_t sampleInterval, double bandwidth, double timeBase) {
  // Bandwidth relative to the Nyquist frequency of the observed sample interval.
  double fn = 2 * static_cast<double>(sampleInterval) * bandwidth * timeBase;
  if (fn >= kMaxNormalisedBandwidth) {
    VEXAL_LOG(warning) << "Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid instabilities."
                       << "Will clamp the value.";
    fn = kMaxNormalisedBandwidth;
  }
  Design d{};
  d.settleSamples = truncatedCount(1 / fn);
  // Bilinear transform with pre-warping of a second-order Butterworth low-pass.
  const double c = 1 / std::tan(fn * kPi / 2);
  const double s = std::sqrt(2.0) * c;
  const double den = c * c + s + 1;
  d.coefficients.b0 = 1 / den;
  d.coefficients.b1 = 2 / den;
  d.coefficients.b2 = d.coefficients.b0;
  d.coefficients.a0 = 1;
  d.coefficients.a1 = 2 * (1 - c * c) / den;
  d.coefficients.a2 = (c * c - s + 1) / den;
  // At the clamp, fn = 0.8, 1/fn is 1.25, so the minimum of 5 applies.
  d.settleCount = std::max({kDesignAt, d.settleSamples, kMinSettleCount});
  // At fn = 0.8, 0.25/fn floors to 0 and is raised to 1, making every input a point; fn = 0.1
  // gives 2.
  d.decimation = std::max<std::uint64_t>(1, truncatedCount(std::floor(0.25 / fn)));
  return d;
}

}  // namespace vexal
