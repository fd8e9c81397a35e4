// The module kinds an API session can create by name, and the factory that makes one module of a kind.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

/// Adds a kind under the name that `name` gives when a session looks it up (a function, because the
/// recorder's name follows the process's client name). Module implementations register their kinds
/// once, when the library is loaded; a name registered twice keeps its first kind.
void registerModuleKind(std::function<std::string()> name, ModuleFactory factory);

/// The factory of the kind whose name equals `name` exactly (letter case counts); none when no kind has it.
std::optional<ModuleFactory> findModuleKind(const std::string& name);

/// Registers one module kind when the library is loaded: `static const ModuleKindRegistration kind{...};`.
struct ModuleKindRegistration {
  ModuleKindRegistration(std::function<std::string()> name, ModuleFactory factory) {
    registerModuleKind(std::move(name), std::move(factory));
  }
};

}  // namespace vexal
