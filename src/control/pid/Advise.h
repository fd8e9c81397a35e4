// The device-free steps of the PID advise: demodulator bandwidth, loop rate, the fit and the write-back rules.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "control/NelderMead.h"
#include "control/StateSpace.h"
#include "control/pid/DeviceParams.h"
#include "control/pid/PidParams.h"

namespace vexal::pid {

/// Tolerance and iteration limit of every PID optimisation (advise and tune).
inline constexpr double kOptimiserTolerance = 2.220446049250313e-08;
inline constexpr std::uint64_t kOptimiserIterations = 100000;

/// The demodulator time constant advise chooses when "pid/autobw" is on and the PID input is a
/// demodulator output: a bandwidth of five times the target, at most that of the device's minimum
/// time constant. Nothing otherwise.
std::optional<double> autoDemodTimeConstant(const PidParams& params);

/// The lowest rate of pidRate, pidRate/2, ..., pidRate/128 that is at least 10000 times the target
/// bandwidth (pidRate itself for the ARVEL PLL).
double choosePidRate(const DeviceParams& deviceParams, double targetBw);

/// A derivative filter time constant limited to what a PID at pidRate can realise; 0 stays 0.
double clampDLimitTimeConstant(double value, double pidRate);

/// Fits the coefficients params.mode selects: builds the fit target, replaces the start values by
/// the initial guess when the model changed or a selected gain is 0 (clearing params.modelChanged),
/// and runs the optimiser. Returns the coefficients in mask order. A raised stop flag ends it with
/// QVInterruptException.
std::vector<double> fitPidCoefficients(const DeviceParams& deviceParams, PidParams& params,
                                       const control::StopFlag* abortFlag, const control::ProgressCallback& progress);

/// The fitted coefficients as advise writes them back: P, I and D rounded to the PLL's steps when
/// params models the PLL, the D-limit time constant clamped for the device's highest rate.
std::vector<std::pair<Coefficient, double>> adviseResults(const PidParams& params, const DeviceParams& deviceParams,
                                                          const std::vector<double>& x);

}  // namespace vexal::pid
