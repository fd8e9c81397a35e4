// Completing measured calibration data for the instrument: the calculation rules and each range's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "impedance/CalibRange.h"
#include "impedance/CalibTraces.h"

namespace vexal {

/// Completes the traces 0 to `count` - 1 of `data` from the ranges they were measured in: applies each
/// range's calculation rules (4T short, open, load, then 2T short and load), gives the record its
/// range's current and voltage range (one each, however often the data are completed), the input
/// channels and the amplifier's gain and offset. For an internal compensation whose load trace has
/// as many points as `internalOpenReference`, the open trace becomes that reference scaled by the load
/// trace over the load's resistance.
void completeTransferredTraces(CalibTraces& data, const std::vector<CalibRange>& ranges, std::size_t count,
                               uint32_t voltageInputSelect, uint32_t currentInputSelect,
                               const ComplexList& internalOpenReference);

}  // namespace vexal
