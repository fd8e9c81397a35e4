// The bodies of the Python module methods: every one checks the session and the handle and calls one
// module operation of the session.
#pragma once

#include <cstdint>
#include <string>

#include <pybind11/pybind11.h>

#include "python/PyModule.h"

namespace vexal::python::module_methods {

void execute(PyModuleBase& self);
void trigger(PyModuleBase& self);
bool finished(PyModuleBase& self);
void finish(PyModuleBase& self);
/// A float64 array of one element.
py::object progress(PyModuleBase& self);
void clear(PyModuleBase& self);
/// The results and changed parameters, flat or nested; module results never carry debug fields.
py::object read(PyModuleBase& self, bool flat);
py::object get(PyModuleBase& self, const std::string& path, bool flat);
int64_t getInt(PyModuleBase& self, const std::string& path);
double getDouble(PyModuleBase& self, const std::string& path);
py::str getString(PyModuleBase& self, const std::string& path);
void subscribe(PyModuleBase& self, const std::string& path);
void unsubscribe(PyModuleBase& self, const std::string& path);
void save(PyModuleBase& self, const std::string& fileName);
/// Prints the description of the parameters below the path.
void help(PyModuleBase& self, const std::string& path);
/// The kind of the value decides the setter (integer, double, complex, text up to its first NUL,
/// vector).
void set(PyModuleBase& self, const std::string& path, const py::object& value);
/// A list of (path, value) pairs, parsed first, then applied with the interpreter lock released.
void setItems(PyModuleBase& self, const py::object& items);
py::list listNodes(PyModuleBase& self, const std::string& path, const py::args& args, const py::kwargs& kwargs);
py::str listNodesJSON(PyModuleBase& self, const std::string& path, const py::args& args, const py::kwargs& kwargs);

}  // namespace vexal::python::module_methods
