// Python values into settings: scalar and text conversions, vectors from numpy arrays and str, and
// the kind of setting a value denotes.
#pragma once

#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qvAPI.h"

namespace vexal::python {

namespace py = pybind11;

/// The vector argument of a setter: elements exactly as the Python object holds them (native byte
/// order), either borrowed from a numpy array or owned by `buffer`.
struct PyVectorValue {
  const void* data = nullptr;
  QVVectorElementType_enum elementType = QV_VECTOR_ELEMENT_TYPE_UINT8;
  uint64_t count = 0;
  /// Owns the bytes when they were made here (a str, a byte-swapped array); empty when they belong
  /// to the Python object, which must then stay alive and the interpreter lock held while they are used.
  std::shared_ptr<std::vector<uint8_t>> buffer;

  std::size_t byteSize() const;
  /// The same vector with bytes of its own, so that it outlives the Python object.
  PyVectorValue owned() const;
};

// Each conversion returns nothing when the value is not of its kind; objects with a non-zero
// attribute "ndim" (numpy arrays) are never taken as scalars or text.

std::optional<double> pyToDouble(py::handle value);
std::optional<std::complex<double>> pyToComplex(py::handle value);
/// A str as UTF-16 code units (NUL characters kept); nothing for other objects and lone surrogates.
std::optional<std::u16string> pyToWideString(py::handle value);
/// A str as UTF-8 or a bytes object byte for byte.
std::optional<std::string> pyToString(py::handle value);
/// A str (which the caller has checked) as UTF-8, of which the str keeps nothing; one holding a lone
/// surrogate, which UTF-8 cannot hold, raises QVException naming the character.
std::string strToUtf8(py::handle value);
/// True, False and None, or the value's numeric truth.
std::optional<bool> pyToBool(py::handle value);
/// A one-dimensional contiguous numpy array or a str (an "asciiz" vector of its UTF-8 bytes);
/// throws QVException for anything else.
PyVectorValue pyToVector(py::handle value);

/// A Python value as one setting, of the first kind that takes it: integer, double, complex, text
/// (UTF-8, NUL characters kept), vector. A str goes into UTF-8 once, without a wider form between: a
/// program text may be tens of megabytes.
using SetValue = std::variant<int64_t, double, std::complex<double>, std::string, PyVectorValue>;
SetValue toSetValue(py::handle value);

/// UTF-16 code units as UTF-8, NUL units included; invalid surrogates are skipped.
std::string utf16ToUtf8(std::u16string_view text);
/// The same up to the first NUL unit.
std::string utf16ToUtf8UntilNul(const std::u16string& text);

}  // namespace vexal::python
