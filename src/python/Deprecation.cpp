// Deprecation warnings of the Python entry.
#include "python/Deprecation.h"

#include <pybind11/pybind11.h>

namespace vexal::python {

void warnDeprecated(const char* text) {
  if (PyErr_WarnEx(PyExc_DeprecationWarning, text, 1) < 0) throw pybind11::error_already_set();
}

}  // namespace vexal::python
