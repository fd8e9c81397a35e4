// The factory methods of qvDAQServer that create module objects, and their deprecated forms.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "modules/kinds/ModuleKinds.h"
#include "python/InterpreterLock.h"
#include "python/PyDaqServer.h"
#include "python/PyModule.h"
#include "session/ModuleFactory.h"

namespace vexal::python {

namespace py = pybind11;

/// Defines on qvDAQServer one factory method for every module kind of the library that has a Python
/// class (the list of module kinds, modules/kinds/ModuleKinds.h, in its order), then the deprecated
/// forms that still take the arguments of an older interface.
void defineModuleFactories(const py::object& daqServerClass);
/// The same for the given kinds. A kind that names a Python class qvPython does not define is a fault
/// of the library: std::logic_error, which fails the import of qvPython.
void defineModuleFactories(const py::object& daqServerClass, std::vector<ModuleKind> kinds);

/// The notice of the deprecated factory forms: a DeprecationWarning, a log record, and the same text
/// on standard error while the log is off.
void warnDeprecatedModuleArguments();

/// A new module made by the factory and registered in the session, as the Python module object of tag T.
/// The module connects to the data server: other Python threads run meanwhile.
template <class T>
PyModule<T> makePyModule(PyDaqServer& session, const ModuleFactory& factory) {
  const uint64_t handle = withoutInterpreterLock([&] { return session.makeModuleFromFactory(factory); });
  return PyModule<T>(session.shared(), handle, session.aliveMarker());
}

namespace detail {
/// "Create a <class> object. This will start a thread for\nrunning an asynchronous module.", kept for the
/// life of the process.
const char* factoryDoc(const py::handle& moduleClass);
/// Adds the callable to the class under the name, after an existing method of that name as an overload.
void addMethod(const py::object& cls, const char* name, py::cpp_function function);
}  // namespace detail

/// Defines the argument-less factory of the Python class tagged T, whose class must be defined already.
template <class T>
void defineModuleFactory(const py::object& daqServerClass, const char* name, ModuleFactory factory) {
  detail::addMethod(
      daqServerClass, name,
      py::cpp_function(
          [factory = std::move(factory)](PyDaqServer& session) { return makePyModule<T>(session, factory); },
          py::name(name), py::is_method(daqServerClass), py::sibling(py::getattr(daqServerClass, name, py::none())),
          detail::factoryDoc(py::type::of<PyModule<T>>())));
}

/// Defines the deprecated form of a factory that takes and ignores a time-out.
template <class T>
void defineDeprecatedModuleFactory(const py::object& daqServerClass, const char* name, const char* doc,
                                   ModuleFactory factory) {
  detail::addMethod(daqServerClass, name,
                    py::cpp_function(
                        [factory = std::move(factory)](PyDaqServer& session, int64_t) {
                          warnDeprecatedModuleArguments();
                          return makePyModule<T>(session, factory);
                        },
                        py::name(name), py::is_method(daqServerClass),
                        py::sibling(py::getattr(daqServerClass, name, py::none())), doc, py::arg("timeout_ms")));
}

/// The two forms for a module class T of its own (a test's module, tagged by its class).
template <class T>
void defineModuleFactory(const py::object& daqServerClass, const char* name) {
  defineModuleFactory<T>(daqServerClass, name, moduleFactory<T>());
}
template <class T>
void defineDeprecatedModuleFactory(const py::object& daqServerClass, const char* name, const char* doc) {
  defineDeprecatedModuleFactory<T>(daqServerClass, name, doc, moduleFactory<T>());
}

}  // namespace vexal::python
