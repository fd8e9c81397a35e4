// The fit problem of the PID advise: a target closed-loop step response and the cost of a trial.
#pragma once

#include <cstdint>
#include <vector>

#include "control/StateSpace.h"
#include "control/pid/DeviceParams.h"
#include "control/pid/PidParams.h"

namespace vexal::pid {

/// The target step response of an advise and the cost of trial coefficients against it.
///
/// The constructor decides how fast the target may be: a target bandwidth far above the dominant
/// stage of the loop is reduced, and the target's order follows the dominant stage. Copies are
/// independent; the optimiser works on one.
class PidFitTarget {
 public:
  /// Throws what the loop model throws; a raised stop flag ends it with QVInterruptException.
  PidFitTarget(const DeviceParams& deviceParams, const PidParams& params, const control::StopFlag* abortFlag,
               bool fullLoop);

  /// The mean absolute difference between the target and the simulated closed-loop step response
  /// with the coefficients x (in mask order of params.mode), which are kept in params.
  double operator()(const std::vector<double>& x);

  /// Rule-of-thumb coefficients from the open-loop gain at the target bandwidth, into params.
  void initialGuess();

  /// The coefficients selected by params.mode; a selected D-limit time constant of 0 starts at 1e-4.
  std::vector<double> startValues();

  DeviceParams deviceParams;
  PidParams params;
  const control::StopFlag* abortFlag = nullptr;
  double simStart = 0.0;
  double simStop = 0.0;
  std::uint64_t simPoints = 250;
  std::vector<control::TimeValue> target;
  /// Delay of the forward and return paths together, s.
  double totalDelay = 0.0;
  bool fullLoop = true;
};

}  // namespace vexal::pid
