// The choice of a scope record processor by value type and processing mode.
#pragma once

#include <cstdint>
#include <memory>

#include "scope/ScopeProcessor.h"

namespace vexal::detail {

/// The processor of a new scope path: the quantum-analyzer processor for value type 71, else by the
/// settings' mode (0 and 2 pass-through, 1 moving average, 3 FFT); QVException "Unsupported scope
/// module mode." for any other mode.
std::unique_ptr<ScopeProcessor> makeScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> result,
                                                   HistoryNameSource names, std::shared_ptr<TimeTracker> clock,
                                                   uint32_t valueType);

}  // namespace vexal::detail
