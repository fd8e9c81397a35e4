/*
 * Derives a demodulator time constant and a loop rate from the target bandwidth, fits the selected
 * coefficients, and rounds or clamps the fitted values. The fit returns a bare vector ordered by
 * the mode mask, and adviseResults pairs its entries with their coefficients again, so both need
 * the same params.mode.
 */
#include "control/pid/Advise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/pid/PidFitTarget.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal::pid {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Time constants of the derivative filter a PID can realise, in samples of its rate.
constexpr double kShortestDLimit = 1.4426950408889;
constexpr double kLongestDLimit = 32767.499997457;

}  // namespace

std::optional<double> autoDemodTimeConstant(const PidParams& params) {
  if (params.autoBw == 0 || params.inputIndex > 3) return std::nullopt;
  const DemodulatorFilter filter(params.demodOrder);
  const double maxBw = filter.timeConstantToBandwidth3dB(params.minTimeConstant);
  const double bw = params.targetBw == kInfinity ? maxBw : std::min(5.0 * params.targetBw, maxBw);
  // The same conversion runs in both directions, so this turns the chosen bandwidth back into a
  // time constant.
  return filter.timeConstantToBandwidth3dB(bw);
}

double choosePidRate(const DeviceParams& deviceParams, double targetBw) {
  const double maxRate = deviceParams.pidRate;
  if (equalsIgnoringCase(deviceParams.deviceType, kArvelPllType)) return maxRate;
  // With a rate of 14062500 and a target of 100 Hz the ratio is 14.06, its log2 is 3.8, and three
  // halvings give 1757812.5, still above 1000000. An infinite target gives minus infinity, which
  // the clamp turns into the full rate; a target of 0 gives the full seven halvings.
  const double halvings = std::floor(std::log2(maxRate / (10000.0 * targetBw)));
  const int n = std::isnan(halvings) ? 0 : static_cast<int>(std::clamp(halvings, 0.0, 7.0));
  return maxRate / std::ldexp(1.0, n);
}

double clampDLimitTimeConstant(double value, double pidRate) {
  if (value == 0.0) return 0.0;
  return std::min(std::max(kShortestDLimit / pidRate, value), kLongestDLimit / pidRate);
}

std::vector<double> fitPidCoefficients(const DeviceParams& deviceParams, PidParams& params,
                                       const control::StopFlag* abortFlag, const control::ProgressCallback& progress) {
  // The target works on its own copy of params, so the fitted values reach the caller only through
  // the return value.
  PidFitTarget fitTarget(deviceParams, params, abortFlag, true);
  bool zeroGain = false;
  for (const Coefficient c : {Coefficient::p, Coefficient::i, Coefficient::d})
    zeroGain = zeroGain || (isSelected(params.mode, c) && coefficientField(params, c) == 0.0);
  if (params.modelChanged || zeroGain) {
    // Must come before startValues, which reads the guess out of the fit target.
    fitTarget.initialGuess();
    params.modelChanged = false;
  }
  const std::vector<double> start = fitTarget.startValues();
  return control::nelderMead(fitTarget, start, kOptimiserTolerance, {}, kOptimiserIterations, progress);
}

std::vector<std::pair<Coefficient, double>> adviseResults(const PidParams& params, const DeviceParams& deviceParams,
                                                          const std::vector<double>& x) {
  std::vector<std::pair<Coefficient, double>> results;
  std::size_t next = 0;
  for (const Coefficient c : kCoefficients) {
    // Only selected coefficients consume an entry: with just P and D selected, x[0] is P and x[1]
    // is D.
    if (!isSelected(params.mode, c) || next >= x.size()) continue;
    double value = x[next++];
    switch (c) {
    case Coefficient::p:
      if (params.isPll()) quantizePllP(value);
      break;
    case Coefficient::i:
      if (params.isPll()) quantizePllI(value);
      break;
    case Coefficient::d:
      if (params.isPll()) quantizePllD(value);
      break;
    case Coefficient::dLimitTimeConstant: value = clampDLimitTimeConstant(value, deviceParams.pidRate); break;
    }
    results.emplace_back(c, value);
  }
  return results;
}

}  // namespace vexal::pid
