// The module kinds that sessions create by name: the library's own list, and kinds a test adds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/ModuleFactory.h"

namespace vexal {

class ApiSession;

/// One kind of module: the name a session creates it by, its factory, and the Python class that
/// presents it (none for kinds that Python users do not create).
struct ModuleKind {
  /// A function, because the recorder's name follows the process's client name.
  std::function<std::string()> name;
  ModuleFactory factory;
  /// The name of the Python class of its objects, or null: `qvDAQServer` then has no factory for it.
  const char* pythonClass = nullptr;
};

/// The kind of public module class T: `T::moduleName()` and T's factory.
template <class T>
ModuleKind moduleKindOf(const char* pythonClass) {
  return {&T::moduleName, moduleFactory<T>(), pythonClass};
}

/// Every kind the library offers, in the order of the list in ModuleKinds.cpp (which is the order of
/// the factories of `qvDAQServer`), followed by the kinds added with `addModuleKind`.
std::vector<ModuleKind> moduleKinds();

/// The kind whose name equals `name` exactly (letter case counts); none when no kind has it.
std::optional<ModuleKind> findModuleKind(const std::string& name);

/// Adds a kind that the library does not offer itself (a test's module); a name that is known already
/// keeps its kind.
void addModuleKind(ModuleKind kind);

/// Creates, starts and registers in the session a module of the named kind; ApiNotFoundException with
/// the name when no kind has it.
uint64_t makeModuleByName(ApiSession& session, const std::string& name);

}  // namespace vexal
