// The object behind the Python class qvDiscovery, and the definition of that class.
#pragma once

#include <pybind11/pybind11.h>

#include "discovery/CoreDefaultDeviceConnectivity.h"

namespace vexal::python {

namespace py = pybind11;

/// Device discovery for Python: the connectivity service with whether this object started the
/// debug log under its tag. Python serialises the calls; no lock.
class PyDiscovery : public CoreDefaultDeviceConnectivity {
 public:
  /// Starts the debug log under the tag "qvPythonDiscovery" unless this object did so already (a
  /// failed start is tried again), then sets the overall level and both sink thresholds.
  void setDebugLevel(uint32_t severity);

 private:
  bool loggingStarted_ = false;
};

/// Defines qvDiscovery with its constructor and methods.
void defineDiscovery(py::module_& module);

}  // namespace vexal::python
