// The factory methods of qvDAQServer that create module objects, and their deprecated forms.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "python/PyDaqServer.h"
#include "python/PyModule.h"

namespace vexal::python {

namespace py = pybind11;

/// Defines on qvDAQServer one factory method per module kind of the library, then the deprecated
/// forms that still take the arguments of an older interface.
void defineModuleFactories(const py::object& daqServerClass);

/// The notice of the deprecated factory forms: a DeprecationWarning, a log record, and the same text
/// on standard error while the log is off.
void warnDeprecatedModuleArguments();

/// A new module of class T registered in the session, as its Python module object.
template <class T>
PyModule<T> makePyModule(PyDaqServer& session) {
  const uint64_t handle = session.makeModule<T>();
  return PyModule<T>(session, handle, session.aliveMarker());
}

namespace detail {
/// "Create a <class> object. This will start a thread for\nrunning an asynchronous module.", kept for the
/// life of the process.
const char* factoryDoc(const py::handle& moduleClass);
/// Adds the callable to the class under the name, after an existing method of that name as an overload.
void addMethod(const py::object& cls, const char* name, py::cpp_function function);
}  // namespace detail

/// Defines the argument-less factory of module class T, whose Python class must be defined already.
template <class T>
void defineModuleFactory(const py::object& daqServerClass, const char* name) {
  detail::addMethod(daqServerClass, name,
                    py::cpp_function(&makePyModule<T>, py::name(name), py::is_method(daqServerClass),
                                     py::sibling(py::getattr(daqServerClass, name, py::none())),
                                     detail::factoryDoc(py::type::of<PyModule<T>>())));
}

/// Defines the deprecated form of T's factory that takes and ignores a time-out.
template <class T>
void defineDeprecatedModuleFactory(const py::object& daqServerClass, const char* name, const char* doc) {
  detail::addMethod(daqServerClass, name,
                    py::cpp_function(
                        [](PyDaqServer& session, int64_t) {
                          warnDeprecatedModuleArguments();
                          return makePyModule<T>(session);
                        },
                        py::name(name), py::is_method(daqServerClass),
                        py::sibling(py::getattr(daqServerClass, name, py::none())), doc, py::arg("timeout_ms")));
}

}  // namespace vexal::python
