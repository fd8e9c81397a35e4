// Single samples read directly from a node, and the discovery record of a device, as dictionaries.
#pragma once

#include <pybind11/pybind11.h>

#include "qvAPI.h"

namespace vexal {
struct CoreDiscoveryProperty;
}

namespace vexal::python {

namespace py = pybind11;

/// Nine one-element arrays: "timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1".
py::dict demodSampleToDict(const QVDemodSample& sample);
/// "timestamp", "ch0", "ch1", each a one-element array.
py::dict auxInSampleToDict(const QVAuxInSample& sample);
/// "timestamp", "dio", each a one-element array.
py::dict dioSampleToDict(const QVDIOSample& sample);
/// The 18 discovery properties as plain Python values.
py::dict discoveryPropertyToDict(const CoreDiscoveryProperty& properties);

}  // namespace vexal::python
