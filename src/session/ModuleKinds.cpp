// The process-wide list of module kinds.
#include "session/ModuleKinds.h"

#include <mutex>
#include <vector>

namespace vexal {

namespace {

struct ModuleKind {
  std::function<std::string()> name;
  ModuleFactory factory;
};

/// Kinds in the order they were registered; registrations run at load time, lookups on callers' threads.
struct Kinds {
  std::mutex mutex;
  std::vector<ModuleKind> kinds;
};

Kinds& kinds() {
  static Kinds instance;
  return instance;
}

}  // namespace

void registerModuleKind(std::function<std::string()> name, ModuleFactory factory) {
  Kinds& all = kinds();
  const std::lock_guard<std::mutex> lock(all.mutex);
  all.kinds.push_back({std::move(name), std::move(factory)});
}

std::optional<ModuleFactory> findModuleKind(const std::string& name) {
  Kinds& all = kinds();
  const std::lock_guard<std::mutex> lock(all.mutex);
  for (const ModuleKind& kind : all.kinds)
    if (kind.name() == name) return kind.factory;
  return std::nullopt;
}

}  // namespace vexal
