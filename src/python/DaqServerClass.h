// Definition of the Python class qvDAQServer.
#pragma once

#include <pybind11/pybind11.h>

#include "python/PyDaqServer.h"

namespace vexal::python {

namespace py = pybind11;

using DaqServerClass = py::class_<PyDaqServer>;

/// Defines qvDAQServer with its constructors, methods and the property `_debug`; the module factories
/// are added to the returned class later, once the module classes exist.
DaqServerClass defineDaqServer(py::module_& module);

}  // namespace vexal::python
