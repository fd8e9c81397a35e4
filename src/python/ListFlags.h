// Node-listing flags from Python: the keyword arguments of the listing methods and the enumeration
// qvListEnum.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace vexal::python {

namespace py = pybind11;

/// Every listing flag bit.
constexpr uint32_t kAllListFlags = 0xFFFFFFFF;

/// The keyword bits a JSON listing takes: not recursive, absolute or leaves only, which it enforces.
constexpr uint32_t kJsonListKeywordBits = 0xFFFFFFF8;

/// What tells the listing methods of sessions and modules apart: the flags without arguments, the
/// bits keywords may name, and the TypeError text for more than one extra positional argument.
struct ListingForm {
  uint32_t startFlags;
  uint32_t allowedKeywordBits;
  const char* tooManyArguments;
};

/// The flags of a listing call (path, *args, **kwargs): one positional flags value, then the keywords.
uint32_t listingFlags(const ListingForm& form, const py::args& args, const py::kwargs& kwargs);

/// The flags `start` changed by keyword arguments: "all" (applied first) resets them to 0 when true;
/// every other keyword names a bit ("recursive", "leavesonly", "settingsonly", ...) that is set when
/// its value is true and cleared when false. A keyword that names no bit or a bit outside `allowed`
/// raises TypeError "got an unexpected flag '<keyword>'"; a value without a truth value raises the
/// binding's cast error.
uint32_t listFlagsFromKeywords(uint32_t start, const py::dict& keywords, uint32_t allowed);

/// Defines the arithmetic enumeration qvListEnum of the listing flags in the module.
void defineListEnum(py::module_& module);

}  // namespace vexal::python
