// Resolution of a trigger source ("path.signal") into a signal index and a hardware-trigger bit mask.
#pragma once

#include <cstdint>

namespace vexal {

class PathSignalPair;

/// Signal index of a source in the samples of its node: 0 x/realz, 1 y/imagz, 2 r/absz,
/// 3 theta/phasez, 4 frequency, 5 phase, 6 and 7 the auxiliary inputs or parameters, 8 the DIO bits,
/// 9 a counter value, 254 the hardware trigger bits. Throws QVAPIException "Illegal source
/// path/signal for trigger: <path>.<signal>." for a path or signal no detector can read.
std::uint64_t signalIndexFromNode(const PathSignalPair& source);

/// Bit mask of the hardware trigger line a source names (for sources whose signal index is 254).
/// Throws QVAPIException "Illegal source path/signal for HW trigger: <path>.<signal>." otherwise.
std::uint64_t hwTriggerIndexFromNode(const PathSignalPair& source);

/// Signal index of the hardware trigger bits.
inline constexpr std::uint64_t kHardwareTriggerSource = 254;

}  // namespace vexal
