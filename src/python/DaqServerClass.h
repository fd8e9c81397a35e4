// Definition of the Python class qvDAQServer.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "python/PyDaqServer.h"

namespace vexal::python {

namespace py = pybind11;

/// Held by a share of the session (see `PyDaqServer::open`): the calls of its module objects hold theirs.
using DaqServerClass = py::class_<PyDaqServer, std::shared_ptr<PyDaqServer>>;

/// Defines qvDAQServer with its constructors, methods and the property `_debug`; the module factories
/// are added to the returned class later, once the module classes exist.
DaqServerClass defineDaqServer(py::module_& module);

}  // namespace vexal::python
