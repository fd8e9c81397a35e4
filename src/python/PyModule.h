// The object behind every Python module object: its session, its module handle and the session's
// alive marker, with the bodies of the module methods.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "python/PyDaqServer.h"
#include "python/PyModuleDocs.h"

namespace vexal::python {

namespace py = pybind11;

/// A module as Python holds it: the module lives in the session's registry and this object names it by
/// handle. Copies share the handle; the module is cleared when the last copy goes while the session
/// still exists. The object does not keep its session: each call takes a share of it, which keeps the
/// session (and through it the module) for as long as the call runs, also once the session's Python
/// object has gone meanwhile.
class PyModuleBase {
 public:
  PyModuleBase(std::weak_ptr<ApiSession> session, uint64_t handle, std::shared_ptr<PyDaqServerAlive> alive);
  PyModuleBase(const PyModuleBase&) = default;
  PyModuleBase(PyModuleBase&&) = default;
  PyModuleBase& operator=(const PyModuleBase&) = delete;
  /// The last holder of the handle clears the module from a live session, without the interpreter lock
  /// (the module's thread may take long to end); nothing is ever raised, and a failure the module had
  /// not named yet goes with it (another module's failure stays with that one).
  virtual ~PyModuleBase();

  /// RuntimeError "Main qvPython interface was removed. Calls to module are illegal." once the
  /// session is gone.
  void checkServerAlive() const;
  /// The module handle; RuntimeError "Illegal handle." after `clear`.
  uint64_t handle() const;
  /// A share of the session for one call, after `checkServerAlive`.
  std::shared_ptr<ApiSession> session() const;
  /// Whether this object still holds a handle (it does until `clear`).
  bool holdsHandle() const { return handle_ != nullptr; }

  /// Clears the module from the session and drops this object's share of the handle; a second clear
  /// does nothing.
  void clear();

 private:
  std::weak_ptr<ApiSession> session_;
  std::shared_ptr<uint64_t> handle_;
  std::shared_ptr<PyDaqServerAlive> alive_;
};

/// The module object of one Python module class; the tag T only tells the classes apart (the module
/// classes of the library use `PyModuleOf<K>`, a test may tag its own class with its module class).
template <class T>
class PyModule final : public PyModuleBase {
 public:
  using PyModuleBase::PyModuleBase;
};

/// The module object of the Python class K.
template <ModuleClass K>
using PyModuleOf = PyModule<std::integral_constant<ModuleClass, K>>;

/// Defines `ModuleBase` and the module classes (their methods, docstrings and argument names).
void defineModuleClasses(py::module_& m);

}  // namespace vexal::python
