// The docstrings of the Python module classes: the texts of ModuleBase and each class's own wording.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace vexal::python {

/// The methods of ModuleBase, in definition order (both `set` forms are one entry each).
enum class ModuleMethod : std::size_t {
  execute,
  trigger,
  finished,
  finish,
  progress,
  clear,
  read,
  get,
  getInt,
  getDouble,
  getString,
  getStringUnicode,
  set,
  setItems,
  subscribe,
  unsubscribe,
  save,
  help,
  listNodes,
  listNodesJSON,
  count
};

constexpr std::size_t kModuleMethodCount = static_cast<std::size_t>(ModuleMethod::count);

/// The Python classes of the module kinds, in the order they are defined.
enum class ModuleClass : std::size_t {
  recorder,
  sweeper,
  zoomFFT,
  deviceSettings,
  pidAdvisor,
  precompensationAdvisor,
  awg,
  impedance,
  multiDeviceSync,
  scope,
  dataAcquisition,
  quantumAnalyzer,
  count
};

/// How one class presents a method: whether it redefines it, and its docstring when it does.
struct ModuleMethodDoc {
  bool redefined = false;
  std::string text;
};

/// What a module class shows of itself.
struct ModuleClassDocs {
  const char* name;
  std::array<ModuleMethodDoc, kModuleMethodCount> methods;
  /// The keyword of `save`'s argument ("filename", or "path" in two classes).
  const char* saveArgument;
};

/// The docstrings of ModuleBase's methods.
const std::array<std::string, kModuleMethodCount>& moduleBaseDocs();
/// The class's name, the methods it redefines with their docstrings, and its `save` keyword.
const ModuleClassDocs& moduleClassDocs(ModuleClass kind);

}  // namespace vexal::python
