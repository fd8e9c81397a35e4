// Node-listing flags from Python: the keyword arguments of the listing methods and the enumeration
// qvListEnum.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace vexal::python {

namespace py = pybind11;

/// Every listing flag bit.
constexpr uint32_t kAllListFlags = 0xFFFFFFFF;

/// The flags `start` changed by keyword arguments: "all" (applied first) resets them to 0 when true;
/// every other keyword names a bit ("recursive", "leavesonly", "settingsonly", ...) that is set when
/// its value is true and cleared when false. A keyword that names no bit or a bit outside `allowed`
/// raises TypeError "got an unexpected flag '<keyword>'"; a value without a truth value raises the
/// binding's cast error.
uint32_t listFlagsFromKeywords(uint32_t start, const py::dict& keywords, uint32_t allowed);

/// Defines the arithmetic enumeration qvListEnum of the listing flags in the module.
void defineListEnum(py::module_& module);

}  // namespace vexal::python
