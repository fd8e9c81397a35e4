/*
 * Treats the PID loop as a ring of five blocks, cuts it at two points into a forward and a return
 * path, and derives margins, grids and responses from the two. computeLoopResponses first uses the
 * whole ring for bandwidth and stability, then the user's chosen path for the plots. The order
 * matters, since the grids depend on the bandwidth and the responses are evaluated on the grids.
 */
#include "control/pid/LoopResponses.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/FrequencyResponse.h"
#include "control/Margins.h"

namespace vexal::pid {
namespace {

using control::TransferFn;

constexpr std::int64_t kBlocks = 5;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// The product of the blocks first .. last (indices taken round the ring), unity when empty.
TransferFn productOfBlocks(const PidModel& model, std::int64_t first, std::int64_t last) {
  // Unity in continuous time. As mult throws on differing sampling times, the blocks must be
  // continuous too.
  TransferFn result({1.0}, {1.0}, {});
  for (std::int64_t k = first; k <= last; ++k)
    result =
        control::mult(result, model.getSystemByIdx(static_cast<std::uint64_t>(((k % kBlocks) + kBlocks) % kBlocks)));
  return result;
}

std::pair<std::int64_t, std::int64_t> pathPoints(const PidModel& model, bool fullLoop) {
  // Equal points cut the ring at a single place, so the forward path is all five blocks and the
  // return path is unity.
  if (fullLoop) return {1, 1};
  return {model.params.tfInput, model.params.tfOutput};
}

std::vector<double> linspace(double start, double stop, std::size_t n) {
  std::vector<double> result(n);
  // Needs n of at least 2, as n - 1 is the divisor.
  const double step = (stop - start) / static_cast<double>(n - 1);
  for (std::size_t k = 0; k < n; ++k) result[k] = start + static_cast<double>(k) * step;
  // Removes the rounding error of the last step, so the grid ends exactly at stop.
  result.back() = stop;
  return result;
}

/// Orders a range and widens an empty one.
void normaliseRange(double& start, double& stop) {
  if (start > stop) std::swap(start, stop);
  if (start == stop) stop = 1.1 * stop;
}

}  // namespace

TransferFn forwardTransferFn(const PidModel& model, bool fullLoop) {
  const auto [a, b] = pathPoints(model, fullLoop);
  // Starts after block a and ends with block b, going past the end of the ring when b is not
  // beyond a. Points 1 and 3 give blocks 2, 3; points 3 and 1 give 4, 0, 1; points 1 and 1 give 2,
  // 3, 4, 0, 1.
  return productOfBlocks(model, a + 1, a < b ? b : b + kBlocks);
}

TransferFn feedbackTransferFn(const PidModel& model, bool fullLoop) {
  const auto [a, b] = pathPoints(model, fullLoop);
  // The complement of the forward path, so each block appears in exactly one of the two. Points 1
  // and 3 give 4, 0, 1; for 1 and 1 the range is 7 to 6, which is empty and yields unity.
  return productOfBlocks(model, b > a ? b + 1 : b + kBlocks + 1, a + kBlocks);
}

void updateDisplayGrids(const DeviceParams& deviceParams, const PidParams& params, double totalDelay,
                        double totalTimeConstant, LoopResponses& responses) {
  double freqStart = 0.0;
  double freqStop = 0.0;
  double timeStart = 0.0;
  double timeStop = 0.0;
  if (params.advancedMode) {
    freqStart = params.displayFreqStart;
    freqStop = params.displayFreqStop;
    timeStart = params.displayTimeStart;
    timeStop = params.displayTimeStop;
    normaliseRange(freqStart, freqStop);
    normaliseRange(timeStart, timeStop);
  } else {
    const double bw = responses.bandwidth;
    double settle = 10.0;
    // Without a usable bandwidth the plot covers the device's whole range, and settle keeps its 10
    // s.
    if (std::isnan(bw) || std::isinf(bw) || bw == 0.0) {
      freqStart = 0.01;
      freqStop = deviceParams.maxFrequency;
    } else {
      // The plot ends at 100 times the bandwidth, capped at the device's maximum, and spans five
      // decades: 1000 Hz gives 1 Hz to 100 kHz.
      freqStop = 100.0 * std::min(deviceParams.maxFrequency / 100.0, bw);
      freqStart = freqStop / 100000.0;
      settle = 1.0 / (control::kTwoPi * bw);
    }
    const double d = totalDelay;
    // Twenty settling times plus the delays, with the settling time capped at 60 s and the result
    // at least 30 µs. A bandwidth of 1000 Hz without delay and with a small total time constant
    // gives about 3.2 ms.
    timeStop = std::max(2.0 * d + 20.0 * (d + std::min(std::max(totalTimeConstant / 100.0, settle), 60.0)), 3e-5);
  }
  // Even spacing of the exponents makes the grid logarithmic, so both limits must be positive.
  responses.frequencyGrid = linspace(std::log10(freqStart), std::log10(freqStop), kBodePoints);
  for (auto& f : responses.frequencyGrid) f = std::pow(10.0, f);
  responses.timeGrid = linspace(timeStart, timeStop, kStepPoints);
}

void computeLoopResponses(const DeviceParams& deviceParams, const PidParams& params, const control::StopFlag* stopFlag,
                          LoopResponses& responses) {
  const PidModel model(deviceParams, params);
  const TransferFn loopGain = control::padeApprox(forwardTransferFn(model, true));
  const TransferFn loopReturn = control::padeApprox(feedbackTransferFn(model, true));
  responses.bandwidth = control::bandwidth(control::feedback(loopGain, loopReturn), true);

  // Margins are read from the open loop gain, whereas the bandwidth above belongs to the closed
  // loop.
  const control::StabilityMargins margins = control::margin(loopGain);
  // The internal PLL as device under test is allowed less margin.
  responses.stabilityThreshold = params.dutSource == 4 ? 45.0 : 60.0;
  responses.phaseMargin = margins.phaseMargins.at(0);
  responses.phaseMarginFrequency = margins.phaseMarginFreqs.at(0);
  responses.stable =
      (responses.phaseMargin == kInfinity || responses.phaseMargin >= responses.stabilityThreshold) && margins.stable;

  const TransferFn forward = forwardTransferFn(model, false);
  const TransferFn back = feedbackTransferFn(model, false);
  const TransferFn forwardPade = control::padeApprox(forward);
  const double delay = back.delay + forward.delay;
  // A delay of 1 µs gives 1e-4, so the Padé form is skipped when the total time constant exceeds
  // 0.1 ms or the target is below 10 kHz. Testing for 0 first keeps the division away from a zero
  // delay.
  const double v = 100.0 * delay;
  // Delays far below the loop's time scale are not worth the states of a Padé approximation.
  const TransferFn closedLoop = v == 0.0 || model.totalTimeConstant > v || 1.0 / v > params.targetBw
                                    ? control::feedback(forward, back)
                                    : control::feedback(forwardPade, control::padeApprox(back));
  const TransferFn& plotted = params.tfClosedLoop != 0 ? closedLoop : forwardPade;

  // An infinite target never counts as missed, and neither does any target when the bandwidth is
  // NaN.
  responses.targetFail = params.targetBw != kInfinity && params.targetBw > responses.bandwidth;
  updateDisplayGrids(deviceParams, params, delay, model.totalTimeConstant, responses);
  responses.bodeValues = control::freqresp(plotted, responses.frequencyGrid, true);
  responses.stepValues =
      control::stepResponse(control::tf2ss(plotted), responses.timeGrid.front(), responses.timeGrid.back(),
                            static_cast<unsigned>(responses.timeGrid.size()), 0.0, stopFlag);
}

}  // namespace vexal::pid
