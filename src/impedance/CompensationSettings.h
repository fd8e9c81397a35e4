// The steps a compensation mode requires and the plausibility check of the reference loads.
#pragma once

#include <array>
#include <cstdint>

#include "impedance/CalibMessages.h"
#include "impedance/ImpedanceCalibMode.h"

namespace vexal {

/// A reference load: resistance in Ohm and parallel capacitance in F.
struct ReferenceLoad {
  double r = 0.0;
  double c = 0.0;
};
using ReferenceLoads = std::array<ReferenceLoad, 4>;

/// The mode actually compensated: with the open step added, S becomes SO, L OL and SL SOL.
ImpedanceCalibMode_enum effectiveCalibMode(int64_t mode, bool openStep);

/// The status bits of the steps a mode requires (bit n = step n); with the high-impedance load a
/// mode with a load step also needs step 3.
int64_t expectedStatusBits(ImpedanceCalibMode_enum mode, bool highImpedanceLoad);

/// What the reference loads must satisfy before a compensation of `mode` starts: the second load of
/// the high-impedance case at least 98 kOhm; the loads of mode LLL (or of a high-impedance case that
/// does not apply) away from short and open and from each other by a factor of 10, unless one of them
/// has more than 100 pF. Every objection is added as an info message; false when there was one.
bool checkLoads(const ReferenceLoads& loads, ImpedanceCalibMode_enum mode, bool highImpedanceLoad, bool currentOnAux,
                CalibMessages& messages);

}  // namespace vexal
