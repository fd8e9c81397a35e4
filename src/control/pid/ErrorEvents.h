// The samples of the PID error stream in polled events, as the tuner gathers them.
#pragma once

#include <cstdint>
#include <string_view>

#include "control/pid/ErrorStatistics.h"
#include "qvAPIEvents.h"
#include "qvAPITypes.h"

namespace vexal::pid {

/// Adds the error values of one polled event to statistics until it holds `wanted` samples; the
/// rest of the event is dropped. Only events of `errorPath` (compared without regard to case) with
/// a value type and values count: value type 1 holds plain doubles, every other type records of a
/// time stamp and a double. Never reads past the event's data, whatever its count says.
void addErrorSamples(const QVEvent& event, std::string_view errorPath, std::uint64_t wanted,
                     ErrorStatistics& statistics);

}  // namespace vexal::pid
