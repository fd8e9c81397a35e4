// Cutting the PID loop into forward and return paths, and the responses, margins and plot grids of the loop.
#pragma once

#include <complex>
#include <vector>

#include "control/StateSpace.h"
#include "control/TransferFn.h"
#include "control/pid/PidModel.h"

namespace vexal::pid {

/// The transfer function from the start point to the end point of the plotted path ("tf/input"
/// and "tf/output"; both the demodulator output when fullLoop). Equal points give the open-loop
/// gain once round the ring.
control::TransferFn forwardTransferFn(const PidModel& model, bool fullLoop);
/// The transfer function from the end point back to the start point (unity for equal points).
control::TransferFn feedbackTransferFn(const PidModel& model, bool fullLoop);

/// Points of the Bode and step results.
inline constexpr std::size_t kBodePoints = 500;
inline constexpr std::size_t kStepPoints = 250;

/// What the advisor publishes about its loop.
struct LoopResponses {
  /// Closed-loop -3 dB bandwidth, Hz.
  double bandwidth = 0.0;
  bool targetFail = false;
  /// Degrees.
  double phaseMargin = 0.0;
  /// The phase margin the stability verdict requires, degrees.
  double stabilityThreshold = 60.0;
  /// rad/s, as the margin computation gives it.
  double phaseMarginFrequency = 0.0;
  bool stable = false;
  /// Hz.
  std::vector<double> frequencyGrid;
  /// Seconds.
  std::vector<double> timeGrid;
  std::vector<std::complex<double>> bodeValues;
  std::vector<control::TimeValue> stepValues;
};

/// Computes the bandwidth, margins, stability verdict, grids and the Bode and step responses of
/// the loop into responses, in that order; members written before an exception keep their values.
/// A raised stop flag ends the step simulation with QVInterruptException.
void computeLoopResponses(const DeviceParams& deviceParams, const PidParams& params, const control::StopFlag* stopFlag,
                          LoopResponses& responses);

/// The frequency and time grids of the plots: the display ranges in advanced mode, otherwise
/// ranges from the bandwidth, the loop delay and the total time constant.
void updateDisplayGrids(const DeviceParams& deviceParams, const PidParams& params, double totalDelay,
                        double totalTimeConstant, LoopResponses& responses);

}  // namespace vexal::pid
