/*
 * Picks the processor class for a new scope path. The value type is tested first, so a path of the
 * Fenwy vector type gets its processor whatever the mode says; the mode decides for the rest.
 */
#include "scope/ScopeProcessorFactory.h"

#include "foundation/Exceptions.h"
#include "qvAPI.h"
#include "scope/FenwyScopeData.h"
#include "scope/MovingAverageScopeProcessor.h"
#include "scope/RealFftScopeProcessor.h"

namespace vexal::detail {

std::unique_ptr<ScopeProcessor> makeScopeProcessor(ScopeSettings& settings, std::shared_ptr<ScopeNode> result,
                                                   HistoryNameSource names, std::shared_ptr<TimeTracker> clock,
                                                   uint32_t valueType) {
  if (valueType == QV_VALUE_TYPE_FENWY_SCOPE_VECTOR)
    return std::make_unique<FenwyScopeProcessor>(settings, std::move(result), std::move(names), std::move(clock));
  // The mode is read only here: changing it later does not change the class of a processor already
  // built.
  switch (settings.mode) {
  case 0:
  case 2:
    return std::make_unique<PassThroughScopeProcessor>(settings, std::move(result), std::move(names), std::move(clock));
  case 1:
    return std::make_unique<MovingAverageScopeProcessor>(settings, std::move(result), std::move(names),
                                                         std::move(clock));
  case 3:
    return std::make_unique<RealFftScopeProcessor>(settings, std::move(result), std::move(names), std::move(clock));
  // Reached for 4 or -1, for example, with no processor built.
  default: VEXAL_THROW(QVException("Unsupported scope module mode."));
  }
}

}  // namespace vexal::detail
