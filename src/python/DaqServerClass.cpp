// The class qvDAQServer: every method with its argument names, defaults and docstring, in the order
// of definition, each bound to the session operation or body it reaches.
#include "python/DaqServerClass.h"

#include <pybind11/complex.h>
#include <pybind11/stl.h>

#include "foundation/logging/LogRecord.h"
#include "foundation/logging/LogStartup.h"
#include "python/DaqServerDocs.h"
#include "python/DaqServerMethods.h"
#include "python/InterpreterLock.h"
#include "session/ClientSession.h"
#include "session/LibraryVersion.h"

namespace vexal::python {

namespace {

using Path = const std::string&;
using logging::Severity;
/// For a method that waits for the server and takes and returns only values of the library: its
/// arguments are converted before the interpreter lock is released, its result after it is taken back.
using Unlocked = py::call_guard<ReleasedInterpreterLock>;

/// A setter of a text value that takes any object and converts it as the binding converts text.
template <void (ApiSession::*Setter)(const std::string&, const std::string&)>
void setText(PyDaqServer& s, Path path, const py::object& value) {
  // The conversion touches a Python object and so has to finish while the interpreter lock is
  // held. That is why these setters cannot take `Unlocked`, which would release the lock around
  // the whole body, `textOf` included. After this line only C++ strings are used.
  const std::string text = textOf(value);
  withoutInterpreterLock([&] { (s.*Setter)(path, text); });
}

/// A debug-level method: starts the session's debug log if needed, then sets one level.
template <void (*SetLevel)(Severity)>
void setDebugLevel(PyDaqServer& s, uint32_t severity) {
  // This comes before the level is set, so that the level applies to a log that has been started.
  s.ensureLogging();
  // The number from Python is taken as the enumerator's value: 4 selects what the docstring calls
  // warning, so `Severity` and the docstring must keep the same numbering.
  SetLevel(static_cast<Severity>(severity));
}

// Only the three level setters go through `ensureLogging`. The path methods and `writeDebugLog`
// ignore the session object and act on the logging functions directly, so calling them on one
// server object or on another makes no difference.
void defineDebugLog(DaqServerClass& c) {
  c.def("setDebugLevel", &setDebugLevel<&logging::setLogLevel>, py::arg("severity"), docs::kSetDebugLevel)
      .def("setDebugLevelConsole", &setDebugLevel<&logging::setConsoleLogLevel>, py::arg("severity"),
           docs::kSetDebugLevelConsole)
      .def("setDebugLevelFile", &setDebugLevel<&logging::setFileLogLevel>, py::arg("severity"),
           docs::kSetDebugLevelFile)
      .def(
          "setDebugLogpath", [](PyDaqServer&, Path path) { logging::setLogDirectory(path); }, py::arg("path"),
          docs::kSetDebugLogpath)
      .def(
          "getDebugLogpath", [](PyDaqServer&) { return logging::logDirectory(); }, docs::kGetDebugLogpath)
      .def(
          "writeDebugLog",
          [](PyDaqServer&, uint32_t severity, Path message) {
            // A record that tests false takes no text: the message is then dropped without an
            // error to the caller.
            logging::LogRecord record(static_cast<Severity>(severity));
            if (record) record.stream() << message;
          },
          py::arg("severity"), py::arg("message"), docs::kWriteDebugLog);
}

// The command log belongs to the session, but `version` and `revision` ignore it and answer for
// the client library, whatever server is connected.
void defineCommandLogAndVersion(DaqServerClass& c) {
  c.def(
       "logOn",
       [](PyDaqServer& s, uint32_t flags, Path filename, uint32_t style) {
         // Called without a style, this passes the default 2, which the docstring lists as the
         // Python style; default and docstring have to change together.
         s.logOn(flags, filename, static_cast<int32_t>(style));
       },
       py::arg("flags"), py::arg("filename"), py::arg("style") = 2, docs::kLogOn)
      .def(
          "logOff", [](PyDaqServer& s) { s.clientSession()->disableLogging(); }, docs::kLogOff)
      .def(
          "version", [](PyDaqServer&) { return getApiVersion(); }, docs::kVersion)
      .def(
          "revision", [](PyDaqServer&) { return getApiRevision(); }, docs::kRevision);
}

// Members of `ApiSession` can be bound here because pybind11 adapts a base class's member pointer
// to the bound class. Entries without `Unlocked` enter their function with the interpreter lock
// held; a function that handles Python objects must stay that way, or release the lock itself
// around the part that waits. `getString` and `getStringUnicode` are two names for one function.
void defineReads(DaqServerClass& c) {
  c.def("listNodes", &listNodes, py::arg("path"), docs::kListNodes)
      .def("listNodesJSON", &listNodesJSON, py::arg("path"), docs::kListNodesJSON)
      .def("help", &help, py::arg("path"), docs::kHelp)
      .def("getDouble", &ApiSession::getDouble, py::arg("path"), docs::kGetDouble, Unlocked())
      .def("getComplex", &ApiSession::getComplex, py::arg("path"), docs::kGetComplex, Unlocked())
      .def("getInt", &ApiSession::getInt, py::arg("path"), docs::kGetInt, Unlocked())
      .def("getByte", &getByte, py::arg("path"), docs::kGetByte)
      .def("getString", &getString, py::arg("path"), docs::kGetString)
      .def("getStringUnicode", &getString, py::arg("path"), docs::kGetStringUnicode)
      .def("subscribe", &subscribe, py::arg("path"), docs::kSubscribe)
      .def("unsubscribe", &unsubscribe, py::arg("path"), docs::kUnsubscribe)
      .def("getAsEvent", &ApiSession::getAsEvent, py::arg("path"), docs::kGetAsEvent, Unlocked());
}

// Numeric setters bind the session's members directly, since pybind11 has turned their arguments
// into C++ values before the guard releases the lock. Text setters take the object as it is and go
// through `setText`.
void defineWrites(DaqServerClass& c) {
  c.def("syncSetDouble", &ApiSession::syncSetDouble, py::arg("path"), py::arg("value"), docs::kPathValue, Unlocked())
      .def("syncSetInt", &ApiSession::syncSetInt, py::arg("path"), py::arg("value"), docs::kPathValue, Unlocked())
      .def("syncSetString", &setText<&ApiSession::syncSetString>, py::arg("path"), py::arg("value"), docs::kPathValue)
      .def("asyncSetDouble", &ApiSession::asyncSetDouble, py::arg("path"), py::arg("value"), docs::kAsyncSet,
           Unlocked())
      .def("asyncSetInt", &ApiSession::asyncSetInt, py::arg("path"), py::arg("value"), docs::kAsyncSet, Unlocked())
      .def("asyncSetString", &setText<&ApiSession::asyncSetString>, py::arg("path"), py::arg("value"), docs::kAsyncSet)
      .def("setDouble", &ApiSession::setDouble, py::arg("path"), py::arg("value"), docs::kPathValue, Unlocked())
      .def("setComplex", &ApiSession::setComplex, py::arg("path"), py::arg("value"), docs::kPathValue, Unlocked())
      .def("setInt", &ApiSession::setInt, py::arg("path"), py::arg("value"), docs::kPathValue, Unlocked())
      .def(
          "setByte",
          [](PyDaqServer& s, Path path, const py::object& value) {
            // The length is taken from the string and not from a terminator, so a zero byte within
            // it is copied like the others: the three bytes 97, 0, 98 give a vector of three
            // elements.
            const std::string bytes = textOf(value);
            // The vector is built from the C++ string alone, which is why this may happen without
            // the interpreter lock.
            withoutInterpreterLock([&] { s.setByte(path, std::vector<uint8_t>(bytes.begin(), bytes.end())); });
          },
          py::arg("path"), py::arg("value"), docs::kPathValue)
      .def("setString", &setText<&ApiSession::setString>, py::arg("path"), py::arg("value"), docs::kPathValue)
      .def("setVector", &setVector, py::arg("path"), py::arg("value"), docs::kSetVector)
      .def("setDeprecated", &setDeprecated, py::arg("items"), docs::kSetDeprecated)
      // The list overload comes first: a call with one argument binds it, one with two the other.
      .def("set", py::overload_cast<PyDaqServer&, const py::object&>(&set), py::arg("items"), docs::kSetItems)
      .def("set", py::overload_cast<PyDaqServer&, Path, const py::object&>(&set), py::arg("path"), py::arg("value"),
           docs::kSetPathValue);
}

// `flush` and `sync` bind the same member, so they cannot drift apart. The default flags 8 of
// `getList` are the settings-only value 0x08 of its docstring.
void defineTreesAndStreams(DaqServerClass& c) {
  c.def("get", &get, py::arg("paths"), docs::kGet)
      .def("getList", &getList, py::arg("path"), py::arg("flags") = 8, docs::kGetList)
      .def("flush", &ApiSession::sync, docs::kFlush, Unlocked())
      .def("echoDevice", &ApiSession::echoDevice, py::arg("dev"), docs::kEchoDevice, Unlocked())
      .def("sync", &ApiSession::sync, docs::kSync, Unlocked())
      .def("getSample", &getSample, py::arg("path"), docs::kGetSample)
      .def("getDIO", &getDIO, py::arg("path"), docs::kGetDIO)
      .def("getAuxInSample", &getAuxInSample, py::arg("path"), docs::kGetAuxInSample)
      .def("pollEvent", &pollEvent, py::arg("timeout_ms"), docs::kPollEvent)
      .def("poll", &poll, py::arg("recording_time_s"), py::arg("timeout_ms"), py::arg("flags") = 0,
           py::arg("flat") = false, docs::kPoll);
}

// `connectDevice` with two arguments passes an empty `params`. `programRT` is a lambda, yet may
// take `Unlocked`, because it handles only C++ strings. The cast in `getConnectionAPILevel` makes
// the result a plain Python int, whatever type the session uses.
void defineConnectionAndDevices(DaqServerClass& c) {
  c.def("connect", &ApiSession::connect, Unlocked())
      .def(
          "getConnectionAPILevel", [](PyDaqServer& s) { return static_cast<int32_t>(s.getConnectionAPILevel()); },
          docs::kGetConnectionAPILevel)
      // Waits for the modules' threads to end: the other Python threads run meanwhile.
      .def("disconnect", &ApiSession::disconnect, Unlocked())
      .def("update", &ApiSession::updateDevices, docs::kUpdate, Unlocked())
      .def("connectDevice", &ApiSession::connectDevice, py::arg("dev"), py::arg("interface"), py::arg("params") = "",
           docs::kConnectDevice, Unlocked())
      .def("disconnectDevice", &ApiSession::disconnectDevice, py::arg("dev"), docs::kDisconnectDevice, Unlocked())
      .def(
          "programRT", [](PyDaqServer& s, Path dev, Path filename) { s.clientSession()->programRt(dev, filename); },
          py::arg("dev"), py::arg("filename"), docs::kProgramRT, Unlocked())
      .def_property("_debug", &PyDaqServer::debug, &PyDaqServer::setDebug, docs::kDebugProperty);
}

}  // namespace

// The groups may be defined in another order without changing which function a call reaches: only
// the constructor and `set` have several forms, and each keeps its forms together within one
// function.
DaqServerClass defineDaqServer(py::module_& module) {
  // The type has to exist before anything is added to it. The constructors that follow convert the
  // port to 16 bits, so 70000 matches neither and raises a TypeError. Extra keywords are accepted
  // only along with an API level: host, port and one unknown keyword match neither form either.
  DaqServerClass c(module, "qvDAQServer", docs::kClass);
  // The form without an API level is tried first: two arguments bind it, three the other.
  c.def(py::init(py::overload_cast<Path, uint16_t>(&makeDaqServer)), py::arg("host"), py::arg("port"),
        docs::kInitHostPort)
      .def(py::init(py::overload_cast<Path, uint16_t, uint32_t, const py::kwargs&>(&makeDaqServer)), py::arg("host"),
           py::arg("port"), py::arg("api_level"), docs::kInitApiLevel);
  defineDebugLog(c);
  defineCommandLogAndVersion(c);
  defineReads(c);
  defineWrites(c);
  defineTreesAndStreams(c);
  defineConnectionAndDevices(c);
  // The returned object is a counted reference to the Python type, not a copy of it, so methods
  // added through it later appear on the same class.
  return c;
}

}  // namespace vexal::python
