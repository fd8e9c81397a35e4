// The factory that makes one module for an API session.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "foundation/utilities/UsageStatistics.h"
#include "session/ModuleContext.h"
#include "session/SessionModule.h"

namespace vexal {

/// Makes one module, its thread already running, in the session's context, and names the feature its
/// usage event reports.
using ModuleFactory =
    std::function<std::pair<std::shared_ptr<SessionModule>, UsageObjectType>(const ModuleContext& context)>;

/// The factory of module class T: constructs a T from the context; its usage feature is
/// T::kUsageObjectType.
template <class T>
ModuleFactory moduleFactory() {
  return [](const ModuleContext& context) {
    return std::make_pair(std::static_pointer_cast<SessionModule>(std::make_shared<T>(context)), T::kUsageObjectType);
  };
}

}  // namespace vexal
