// The instrument's frequency-limit tables: reading its own, writing the ones it is to use.
#pragma once

#include "impedance/CalibTraces.h"
#include "modules/impedance/DeviceNodes.h"

namespace vexal {

/// Fills both tables of `limits` with the instrument's own limits, 8 rows each (indices 0 to 7; per
/// index the 4T frequency and range, then the 2T ones).
void readOriginalFrequencyLimits(DeviceNodes& nodes, CalibTraces& limits);

/// Writes both 8-row tables of `limits` to the limits the instrument is to use, index by index.
void writeFrequencyLimits(DeviceNodes& nodes, const CalibTraces& limits);

/// The limits of the open step: the small current ranges opened up to their measurable band.
CalibTraces openStepFrequencyLimits();

}  // namespace vexal
