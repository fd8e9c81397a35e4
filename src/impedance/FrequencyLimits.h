// Lowering the frequency limits of the smallest current ranges where measured load traces lose bandwidth.
#pragma once

#include <vector>

#include "impedance/CalibTraces.h"

namespace vexal {

/// The frequency at which a load trace starts to fall: the last point before its smoothed magnitude
/// drops below 99.96 % of its maximum up to `defaultLimit`. `defaultLimit` when the trace is unusable,
/// covers less than a decade below the limit, never falls, or has no point at or below the limit.
double computeFreqLimitsMinRange(const ComplexList& trace, const std::vector<double>& frequencies, double defaultLimit);

/// Lowers the limits of `calib.freqLimit2T` (twoTerminal) or `calib.freqLimit4T` where the load
/// traces of the matching current ranges fall earlier; `freqStop` is the compensation's stop
/// frequency. Changes the table only when it returns true.
bool findFreqLimitsMinRange(CalibTraces& calib, bool twoTerminal, double freqStop);

}  // namespace vexal
