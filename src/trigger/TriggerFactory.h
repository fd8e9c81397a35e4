// The choice of a trigger detector for the data of a trigger source and the configured trigger kind.
#pragma once

#include <cstdint>
#include <memory>

#include "trigger/qvTrigger.h"

namespace vexal {

/// Which module's table chooses the detector: the two differ only for complex values and trigger
/// samples, which the data acquisition module reads (as nothing and with the hardware detector)
/// and the recorder refuses.
enum class TriggerSelection { dataAcquisition, recorder };

/// The detector for events of `valueType` and the trigger kind `settings->type`: the detector of
/// that kind when it reads such data, else the base `qvTrigger`, which detects nothing. Value types
/// no detector knows throw QVException "Unknown event type.".
std::shared_ptr<qvTrigger> makeTrigger(TriggerSelection selection, std::uint32_t valueType, double timeBase,
                                       const TriggerSettings* settings);

}  // namespace vexal
