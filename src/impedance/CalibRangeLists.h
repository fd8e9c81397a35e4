// The calibration range lists of the instrument families the impedance compensation serves.
#pragma once

#include <vector>

#include "impedance/CalibRange.h"

namespace vexal {

/// The range lists: per family the ranges of the internal compensation, of the user compensation
/// (standard) and, on CIMRA instruments, of the user compensation with a high-impedance second load.
enum class CalibRangeList { ArvelInternal, ArvelStandard, CimraInternal, CimraStandard, CimraHighImpedance };

/// The ranges of a list, in order, with their rules (ARVEL ranges carry their four-terminal rules for
/// two-terminal traces as well).
std::vector<CalibRange> calibRangeList(CalibRangeList list);

}  // namespace vexal
