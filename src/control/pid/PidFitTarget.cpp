/*
 * Scores PID coefficients by how far the loop's simulated step response lies from a desired one.
 * The constructor fixes the time window and the desired response once, from the model and target
 * bandwidth; each call then rebuilds the model with trial coefficients and simulates it over that
 * window. initialGuess and startValues supply the starting point and must run before the
 * optimiser, because every call overwrites the selected coefficients in params.
 */
#include "control/pid/PidFitTarget.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "control/FrequencyResponse.h"
#include "control/pid/LoopResponses.h"
#include "control/pid/PidModel.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/DemodulatorFilter.h"

namespace vexal::pid {
namespace {

using control::TransferFn;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

/// The time constant of a filter of the given order with this 3 dB bandwidth, or the reverse.
double convert3dB(std::int64_t order, double value) {
  return DemodulatorFilter(order).timeConstantToBandwidth3dB(value);
}

}  // namespace

PidFitTarget::PidFitTarget(const DeviceParams& deviceParamsIn, const PidParams& paramsIn,
                           const control::StopFlag* abortFlagIn, bool fullLoopIn)
    : deviceParams(deviceParamsIn),
      params(paramsIn),
      abortFlag(abortFlagIn),
      fullLoop(fullLoopIn) {
  const PidModel model(deviceParams, params);
  const TransferFn forward = forwardTransferFn(model, fullLoop);
  const TransferFn back = feedbackTransferFn(model, fullLoop);
  totalDelay = forward.delay + back.delay;
  const std::int64_t integrators = model.integratorCount;
  const std::int64_t dominantOrder = model.dominantOrder;
  const double totalTimeConstant = model.totalTimeConstant;

  // Without a finite, nonzero target bandwidth the desired response is first order with the
  // system's own total time constant.
  double tau = totalTimeConstant;
  std::int64_t order = 1;
  if (params.targetBw != kInfinity && params.targetBw != 0.0) {
    const double dominantBw = convert3dB(dominantOrder, model.dominantTimeConstant);
    VEXAL_LOG(status) << "Target BW: " << params.targetBw << ", dominant: " << dominantBw
                      << ", order: " << dominantOrder;
    params.effectiveTargetBw = params.targetBw;
    // A target well above the dominant bandwidth meets the filter's full roll-off. With a dominant
    // bandwidth of 1 kHz, order 4 and no integrator, a 2 kHz target gives order 1 and a 3 kHz
    // target order 4.
    order = params.targetBw < 2.1 * dominantBw ? integrators + 1 : integrators + dominantOrder;
    if (params.targetBw > 100.0 * dominantBw) {
      VEXAL_LOG(warning) << "Reducing target BW to " << 100.0 * dominantBw
                         << " Hz because it is too far above dominant BW in the system.";
      params.effectiveTargetBw = 100.0 * dominantBw;
    }
    VEXAL_LOG(status) << "Using PID fit with dominant order " << order << ".";
    // Shaped for 5 % more than the target: 1000 Hz is treated as 1050 Hz.
    tau = convert3dB(std::min<std::int64_t>(order, 8), 1.05 * params.effectiveTargetBw);
  }

  const bool slowDut = params.dutSource == 1 || params.dutSource == 3 || params.dutSource == 6;
  // For the sources in slowDut the total time constant counts only a hundredth, so it stretches
  // the simulated time far less.
  const double window = std::max(slowDut ? totalTimeConstant / 100.0 : totalTimeConstant, tau);
  simStart = 2.0 * totalDelay;
  // A delay of 1 µs and a window of 10 µs simulate from 2 µs to 222 µs.
  simStop = (totalDelay + window) * 20.0 + simStart;
  // The negated comparison also replaces a NaN by the minimum.
  if (!(simStop > 3e-5)) simStop = 3e-5;

  if (tau > 0.0 && simStart >= totalDelay) {
    TransferFn shape({1.0}, {tau, 1.0}, {});
    shape.power(static_cast<unsigned>(std::max<std::int64_t>(order, 0)));
    // The shape has no delay, so it is sampled earlier by totalDelay. The loop is thus not
    // penalised for a delay that no gain can remove.
    target = control::stepResponse(control::tf2ss(shape), simStart - totalDelay, simStop - totalDelay,
                                   static_cast<unsigned>(simPoints), 0.0, abortFlag);
    if (integrators == 1) {
      // An integrating loop overshoots: ask for a little more early on.
      const auto n = static_cast<double>(target.size());
      // The factor falls linearly from 1.01 at the first point through 1.005 halfway to almost 1
      // at the last.
      for (std::size_t i = 0; i < target.size(); ++i) target[i].second *= 1.0 + (n - static_cast<double>(i)) * 0.01 / n;
    }
  } else {
    const double spacing = (simStop - simStart) / static_cast<double>(simPoints + 1);
    target.clear();
    // With no usable time constant the target is an ideal step, 1 at every point.
    for (std::uint64_t j = 0; j < simPoints; ++j) target.emplace_back(simStart + static_cast<double>(j) * spacing, 1.0);
  }
}

double PidFitTarget::operator()(const std::vector<double>& x) {
  // Leaves the last trial in params, which need not be the best one; the optimiser's return value
  // is the result.
  assignSelectedCoefficients(params, params.mode, x);
  const PidModel model(deviceParams, params);
  const TransferFn forward = forwardTransferFn(model, fullLoop);
  const TransferFn back = feedbackTransferFn(model, fullLoop);
  // The lower bound keeps 1 / scale finite when there is no delay. A delay of 1 µs gives 1e-4, so
  // Padé is skipped only if the total time constant exceeds 0.1 ms and the target is below 10 kHz.
  const double scale = std::max(100.0 * totalDelay, 1e-8);
  const TransferFn closedLoop = model.totalTimeConstant > scale && 1.0 / scale > params.effectiveTargetBw
                                    ? control::feedback(forward, back)
                                    : control::feedback(control::padeApprox(forward), control::padeApprox(back));
  const auto simulated = control::stepResponse(control::tf2ss(closedLoop), simStart, simStop,
                                               static_cast<unsigned>(simPoints), 0.0, abortFlag);
  double sum = 0.0;
  // Points are matched by index, not by time, so target must hold at least as many points as the
  // simulation.
  for (std::size_t i = 0; i < simulated.size(); ++i) sum += std::abs(target[i].second - simulated[i].second);
  return sum / static_cast<double>(simulated.size());
}

void PidFitTarget::initialGuess() {
  // A gain of 1 with the other terms off makes the measured magnitude the factor by which P scales
  // the loop.
  PidParams proportional = params;
  proportional.p = 1.0;
  proportional.i = 0.0;
  proportional.d = 0.0;
  proportional.dLimitTimeConstant = 0.0;
  const PidModel model(deviceParams, proportional);
  const TransferFn loop = forwardTransferFn(model, fullLoop);
  const double w = params.effectiveTargetBw;
  const double magnitude = control::bode(loop, {w}, true).magnitude.at(0);
  // A loop with negative gain gets a negative P, so the product of the two stays positive.
  const double sign = control::zpk(loop).gain < 0.0 ? -1.0 : 1.0;
  // Guards both divisions; otherwise the coefficients keep their values. A magnitude of 3 at 1000
  // Hz gives P 0.2, I 400 and D 6.25e-6, where P is set even if the mode does not select it.
  if (magnitude != 0.0 && w != 0.0) {
    // A loop gain of 0.6 at the target bandwidth, the integral corner at a third of it.
    params.p = sign * 0.6 / magnitude;
    if (isSelected(params.mode, Coefficient::i)) params.i = 2.0 * params.p * w;
    if (isSelected(params.mode, Coefficient::d)) params.d = params.p * 0.03125 / w;
  }
}

std::vector<double> PidFitTarget::startValues() {
  // A selected filter time constant of 0 starts at 0.1 ms instead, as the guess does not set one.
  if (isSelected(params.mode, Coefficient::dLimitTimeConstant) && params.dLimitTimeConstant == 0.0)
    params.dLimitTimeConstant = 0.0001;
  return selectedCoefficients(params, params.mode);
}

}  // namespace vexal::pid
