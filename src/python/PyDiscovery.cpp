// qvDiscovery: finding instruments on the network from Python.
#include "python/PyDiscovery.h"

#include "foundation/logging/LogStartup.h"
#include "python/InterpreterLock.h"
#include "python/SingleSamplesToPython.h"
#include "python/ValueHelpers.h"

namespace vexal::python {

namespace {
constexpr const char* kLogTag = "qvPythonDiscovery";
}  // namespace

std::string PyDiscovery::findUnlocked(const std::string& address) {
  // The interpreter lock goes first and `turn_` is taken second, so on return `turn_` is let go
  // before the interpreter lock is taken back. The other way round, a finished search would hold
  // `turn_` while waiting for the interpreter lock, and a thread holding that lock could be
  // waiting for `turn_`: a deadlock.
  const ReleasedInterpreterLock unlocked;
  const std::lock_guard lock(turn_);
  return find(address);
}

std::vector<std::string> PyDiscovery::findAllUnlocked() {
  const ReleasedInterpreterLock unlocked;
  const std::lock_guard lock(turn_);
  return findAll();
}

CoreDiscoveryProperty PyDiscovery::getInTurn(const std::string& deviceId) {
  const ReleasedInterpreterLock unlocked;
  const std::lock_guard lock(turn_);
  // The returned property is made before the two guards end, so the service's records are read
  // while `turn_` is still held.
  return get(deviceId);
}

void PyDiscovery::setDebugLevel(uint32_t severity) {
  // This call takes no turn, so it does not wait for a running search. The level below is set even
  // when the start returned false.
  if (!loggingStarted_) loggingStarted_ = logging::startLogging(kLogTag);
  logging::setLogLevel(static_cast<logging::Severity>(severity));
}

void defineDiscovery(py::module_& module) {
  py::class_<PyDiscovery>(module, "qvDiscovery", "Class to find devices and get their connectivity properties.")
      .def(py::init<>())
      .def(
          "findAll",
          [](PyDiscovery& d) -> py::object {
            py::list ids;
            for (const std::string& id : d.findAllUnlocked()) ids.append(decodeUtf8(id));
            return ids;
          },
          "Return a list of all discoverable devices.\n")
      .def(
          "find", [](PyDiscovery& d, const std::string& dev) { return decodeUtf8(d.findUnlocked(dev)); },
          py::arg("dev"),
          "Return the device id for a given device address.\n    dev: Device address string e.g. BRALO-DEV2000.")
      .def(
          "get",
          [](PyDiscovery& d, const std::string& dev) -> py::object {
            // The dict is built after `getInTurn` has returned, when the interpreter lock is held
            // again, as making Python objects requires.
            return discoveryPropertyToDict(d.getInTurn(dev));
          },
          py::arg("dev"),
          "Return the device properties for a given device id.\n    dev: Device id string e.g. DEV2000.")
      .def("setDebugLevel", &PyDiscovery::setDebugLevel, py::arg("severity"),
           "Set debug level.\n    severity: debug level.");
}

}  // namespace vexal::python
