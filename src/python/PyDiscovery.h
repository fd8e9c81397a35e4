// The object behind the Python class qvDiscovery, and the definition of that class.
#pragma once

#include <pybind11/pybind11.h>

#include <mutex>
#include <string>
#include <vector>

#include "discovery/CoreDefaultDeviceConnectivity.h"

namespace vexal::python {

namespace py = pybind11;

/// Device discovery for Python: the connectivity service with whether this object started the
/// debug log under its tag. A search listens for seconds without the interpreter lock, so that other
/// Python threads go on; the object's own lock lets one call at a time use its records.
class PyDiscovery : public CoreDefaultDeviceConnectivity {
 public:
  /// `find` and `findAll` of the service, each run without the interpreter lock.
  std::string findUnlocked(const std::string& address);
  std::vector<std::string> findAllUnlocked();
  /// `get` of the service, in turn with the searches.
  CoreDiscoveryProperty getInTurn(const std::string& deviceId);
  /// Starts the debug log under the tag "qvPythonDiscovery" unless this object did so already (a
  /// failed start is tried again), then sets the overall level and both sink thresholds.
  void setDebugLevel(uint32_t severity);

 private:
  bool loggingStarted_ = false;
  std::mutex turn_;
};

/// Defines qvDiscovery with its constructor and methods.
void defineDiscovery(py::module_& module);

}  // namespace vexal::python
