// Bodies of the qvDAQServer methods that do more than forward to one session operation.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>

#include "python/Deprecation.h"
#include "python/PyDaqServer.h"

namespace vexal::python {

namespace py = pybind11;

// Construction

/// The constructor without an API level: warns, then opens at level 6 over the binary message protocol.
std::shared_ptr<PyDaqServer> makeDaqServer(const std::string& host, uint16_t port);
/// The constructor with an API level; the keyword "capnp" with a true value selects Cap'n Proto.
std::shared_ptr<PyDaqServer> makeDaqServer(const std::string& host, uint16_t port, uint32_t apiLevel,
                                           const py::kwargs& kwargs);

// Reading values

py::str getString(PyDaqServer& session, const std::string& path);
/// The byte array's bytes as a str (not bytes).
py::str getByte(PyDaqServer& session, const std::string& path);
py::dict getSample(PyDaqServer& session, const std::string& path);
py::dict getDIO(PyDaqServer& session, const std::string& path);
py::dict getAuxInSample(PyDaqServer& session, const std::string& path);
/// get(paths, [flat_, [flags]], **kwargs): the nodes of the paths, flat or nested.
py::object get(PyDaqServer& session, const std::string& paths, const py::args& args, const py::kwargs& kwargs);
py::list getList(PyDaqServer& session, const std::string& path, uint32_t flags);

// Writing values

/// The kind of the value decides the setter.
void set(PyDaqServer& session, const std::string& path, const py::object& value);
/// One pair without a transaction; two or more in one transaction.
void set(PyDaqServer& session, const py::object& items);
void setDeprecated(PyDaqServer& session, const py::object& items);
void setVector(PyDaqServer& session, const std::string& path, const py::object& value);
/// A str as UTF-8 (one holding a lone surrogate refused, as `strToUtf8` does) or bytes byte for byte; anything
/// else raises the binding's cast error.
std::string textOf(const py::handle& value);

// Streaming

void subscribe(PyDaqServer& session, const py::object& paths);
void unsubscribe(PyDaqServer& session, const py::object& paths);
py::dict pollEvent(PyDaqServer& session, uint32_t timeoutMs);
py::object poll(PyDaqServer& session, double recordingTimeS, uint32_t timeoutMs, uint32_t flags, bool flat);

// Listing and help

py::list listNodes(PyDaqServer& session, const std::string& path, const py::args& args, const py::kwargs& kwargs);
py::str listNodesJSON(PyDaqServer& session, const std::string& path, const py::args& args, const py::kwargs& kwargs);
/// Prints the help text of the nodes.
void help(PyDaqServer& session, const std::string& path);

}  // namespace vexal::python
