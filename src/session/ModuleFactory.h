// The factory that makes one module for an API session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "foundation/threading/ExceptionCarrier.h"
#include "foundation/utilities/UsageStatistics.h"
#include "qvAPI.h"
#include "session/SessionModule.h"

namespace vexal {

/// Makes one module, its thread already running, from (the session's exception carrier, host, port,
/// module API level, save directory, save base text), and names the feature its usage event reports.
using ModuleFactory = std::function<std::pair<std::shared_ptr<SessionModule>, UsageObjectType>(
    exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
    const std::string& directory, const std::string& saveBase)>;

/// The factory of module class T: constructs a T from the six arguments; its usage feature is
/// T::kUsageObjectType.
template <class T>
ModuleFactory moduleFactory() {
  return [](exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
            const std::string& directory, const std::string& saveBase) {
    return std::make_pair(std::static_pointer_cast<SessionModule>(
                              std::make_shared<T>(carrier, host, port, apiLevel, directory, saveBase)),
                          T::kUsageObjectType);
  };
}

}  // namespace vexal
