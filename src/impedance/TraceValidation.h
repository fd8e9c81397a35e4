// The plausibility check of a measured compensation trace against its declared reference.
#pragma once

#include <cstdint>
#include <vector>

#include "impedance/CalibMessages.h"
#include "impedance/CalibTrace.h"
#include "impedance/ImpedanceCalibMode.h"

namespace vexal {

/// What a validation needs to know about the compensation that measured the trace.
struct TraceValidationContext {
  ImpedanceCalibMode_enum effectiveMode = ImpedanceCalibMode_enum::NONE;
  int64_t step = 0;
  float appliedCurrentRange = 0.0F;  ///< shown in the texts of the internal compensation
  float appliedVoltageRange = 0.0F;
};

/// Evaluates a measured trace as a parallel R||C (reference above 100 Ohm) or a series R + L, adds the
/// estimate as an info message and, with `check`, throws `QVException` when the trace cannot belong
/// to the reference (R, C): an open terminal, a load off by more than 5 %, an open below 950 kOhm or a
/// short above 10.5 Ohm. References of 10 pF or more (or NaN) are not evaluated.
void validateTrace(const TraceValidationContext& context, const std::vector<double>& frequencies,
                   const std::vector<double>& realz, const std::vector<double>& imagz, const ReferencePair& target,
                   const std::vector<uint64_t>& flags, bool twoTerminal, bool check, CalibMessages& messages);

}  // namespace vexal
