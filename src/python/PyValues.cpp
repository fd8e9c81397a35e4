// Python values into settings.
#include "python/PyValues.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/VectorElementType.h"
#include "python/NumpyApi.h"

namespace vexal::python {

namespace {

/// A value with a non-zero attribute "ndim" is an array, never a scalar or a text.
bool isArrayValue(py::handle value) {
  if (!PyObject_HasAttrString(value.ptr(), "ndim")) return false;
  return py::cast<int>(value.attr("ndim")) != 0;
}

bool isNumpyComplex(py::handle value) {
  PyObject* object = value.ptr();
  if (PyArray_IsScalar(object, ComplexFloating)) return true;
  return PyArray_Check(object) && PyArray_ISCOMPLEX(reinterpret_cast<PyArrayObject*>(object));
}

/// The element type of a numpy dtype: integers by width whatever their signedness and their type
/// number (a platform's C int, long and long long kinds alike), floats and complex by precision.
std::optional<QVVectorElementType_enum> elementTypeOf(const PyArray_Descr& descr) {
  if (descr.kind == 'i' || descr.kind == 'u') {
    switch (descr.elsize) {
    case 1: return QV_VECTOR_ELEMENT_TYPE_UINT8;
    case 2: return QV_VECTOR_ELEMENT_TYPE_UINT16;
    case 4: return QV_VECTOR_ELEMENT_TYPE_UINT32;
    case 8: return QV_VECTOR_ELEMENT_TYPE_UINT64;
    default: return std::nullopt;
    }
  }
  switch (descr.type_num) {
  case NPY_FLOAT32: return QV_VECTOR_ELEMENT_TYPE_FLOAT;
  case NPY_FLOAT64: return QV_VECTOR_ELEMENT_TYPE_DOUBLE;
  case NPY_COMPLEX64: return QV_VECTOR_ELEMENT_TYPE_COMPLEX_FLOAT;
  case NPY_COMPLEX128: return QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE;
  default: return std::nullopt;
  }
}

std::shared_ptr<std::vector<uint8_t>> copyBytes(const void* data, std::size_t size) {
  auto buffer = std::make_shared<std::vector<uint8_t>>(size);
  if (size != 0) std::memcpy(buffer->data(), data, size);
  return buffer;
}

/// The elements of an array whose dtype is not in the machine's byte order, converted to it: the
/// data server takes vectors in native order only, so the bytes are never sent as they are.
std::shared_ptr<std::vector<uint8_t>> nativeOrderCopy(PyArrayObject* array) {
  PyArray_Descr* native = PyArray_DescrNewByteorder(PyArray_DESCR(array), NPY_NATIVE);
  if (native == nullptr) throw py::error_already_set();
  // PyArray_CastToType takes the reference to the new descriptor.
  auto converted = py::reinterpret_steal<py::object>(PyArray_CastToType(array, native, 0));
  if (!converted) throw py::error_already_set();
  auto* convertedArray = reinterpret_cast<PyArrayObject*>(converted.ptr());
  return copyBytes(PyArray_DATA(convertedArray), static_cast<std::size_t>(PyArray_NBYTES(convertedArray)));
}

PyVectorValue arrayToVector(PyArrayObject* array, uint64_t count) {
  const auto elementType = elementTypeOf(*PyArray_DESCR(array));
  if (!elementType) VEXAL_THROW(QVException("Illegal numpy array type"));
  if (PyArray_NDIM(array) != 1) VEXAL_THROW(QVException("Illegal number of dimensions in array (ndim != 1)"));
  constexpr int kRequired = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED;
  if ((PyArray_FLAGS(array) & kRequired) != kRequired)
    VEXAL_THROW(QVException("Numpy array must be contiguous in memory"));
  PyVectorValue vector;
  vector.elementType = *elementType;
  vector.count = count;
  if (PyArray_ISBYTESWAPPED(array)) {
    vector.buffer = nativeOrderCopy(array);
    vector.data = vector.buffer->data();
  } else {
    vector.data = PyArray_DATA(array);  // borrowed: no copy of the caller's array
  }
  return vector;
}

}  // namespace

std::size_t PyVectorValue::byteSize() const { return elementTypeSize(elementType) * count; }

PyVectorValue PyVectorValue::owned() const {
  if (buffer) return *this;
  PyVectorValue copy = *this;
  copy.buffer = copyBytes(data, byteSize());
  copy.data = copy.buffer->data();
  return copy;
}

std::optional<double> pyToDouble(py::handle value) {
  // NumPy's complex scalars (and zero-dimensional complex arrays) convert to float by dropping the
  // imaginary part with only a warning; they are complex settings.
  if (isArrayValue(value) || isNumpyComplex(value)) return std::nullopt;
  const double x = PyFloat_AsDouble(value.ptr());
  if (x != -1.0 || !PyErr_Occurred()) return x;
  PyErr_Clear();
  if (!PyNumber_Check(value.ptr())) return std::nullopt;
  auto converted = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
  if (!converted) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!PyFloat_Check(converted.ptr())) return std::nullopt;
  return PyFloat_AS_DOUBLE(converted.ptr());
}

std::optional<std::complex<double>> pyToComplex(py::handle value) {
  if (isArrayValue(value)) return std::nullopt;
  const Py_complex c = PyComplex_AsCComplex(value.ptr());
  if (c.real != -1.0 || !PyErr_Occurred()) return std::complex<double>(c.real, c.imag);
  PyErr_Clear();
  return std::nullopt;
}

std::optional<std::u16string> pyToWideString(py::handle value) {
  if (isArrayValue(value) || !PyUnicode_Check(value.ptr())) return std::nullopt;
  auto encoded = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(value.ptr(), "utf-16", nullptr));
  if (!encoded) {
    PyErr_Clear();
    return std::nullopt;
  }
  // The codec writes a byte-order mark and then the code units in the machine's order.
  const char* bytes = PyBytes_AS_STRING(encoded.ptr());
  const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr()));
  std::u16string units((size - 2) / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes + 2, units.size() * sizeof(char16_t));
  return units;
}

std::optional<std::string> pyToString(py::handle value) {
  if (isArrayValue(value)) return std::nullopt;
  if (PyUnicode_Check(value.ptr())) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (text == nullptr) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(size));
  }
  if (PyBytes_Check(value.ptr()))
    return std::string(PyBytes_AS_STRING(value.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(value.ptr())));
  return std::nullopt;
}

std::string strToUtf8(py::handle value) {
  // An ASCII str is its own UTF-8. Any other is encoded into bytes that go with this call: the UTF-8
  // form a str can be asked for stays with it as long as it lives, a second copy of a long program.
  if (PyUnicode_READY(value.ptr()) == 0 && PyUnicode_IS_ASCII(value.ptr()))
    return std::string(static_cast<const char*>(PyUnicode_DATA(value.ptr())),
                       static_cast<std::size_t>(PyUnicode_GET_LENGTH(value.ptr())));
  PyErr_Clear();
  if (auto encoded = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(value.ptr())))
    return std::string(PyBytes_AS_STRING(encoded.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.ptr())));
  PyErr_Clear();
  // Only a code point of the surrogate range has no UTF-8 form: a lone surrogate, which a str can hold
  // (from a file name the system could not decode, or an escape in the program).
  const Py_ssize_t length = PyUnicode_GetLength(value.ptr());
  for (Py_ssize_t k = 0; k < length; ++k) {
    const Py_UCS4 c = PyUnicode_ReadChar(value.ptr(), k);
    if (c < 0xD800 || c > 0xDFFF) continue;
    char code[8];
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(c));
    VEXAL_THROW(QVException("The text cannot be set: its character " + std::to_string(k) + " is U+" + code +
                            ", a lone surrogate, which has no UTF-8 form."));
  }
  VEXAL_THROW(QVException("The text cannot be set: it has no UTF-8 form."));
}

std::optional<bool> pyToBool(py::handle value) {
  if (isArrayValue(value)) return std::nullopt;
  if (value.ptr() == Py_True) return true;
  if (value.ptr() == Py_False || value.is_none()) return false;
  PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
  if (number == nullptr || number->nb_bool == nullptr) return std::nullopt;
  const int truth = number->nb_bool(value.ptr());
  if (truth < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return truth != 0;
}

PyVectorValue pyToVector(py::handle value) {
  const Py_ssize_t count = PyObject_Size(value.ptr());
  if (count < 0) throw py::error_already_set();
  const auto name = py::cast<std::string>(value.attr("__class__").attr("__name__"));
  // The class name decides, as subclasses with names of their own are refused; the type check keeps
  // an unrelated class that happens to be called "ndarray" from being read as an array.
  if (name == "ndarray" && PyArray_Check(value.ptr()))
    return arrayToVector(reinterpret_cast<PyArrayObject*>(value.ptr()), static_cast<uint64_t>(count));
  if (name == "str") {
    const std::string text = strToUtf8(value);
    PyVectorValue vector;
    vector.elementType = QV_VECTOR_ELEMENT_TYPE_ASCIIZ;
    vector.count = text.size();
    vector.buffer = copyBytes(text.data(), text.size());
    vector.data = vector.buffer->data();
    return vector;
  }
  VEXAL_THROW(QVException("Illegal type"));
}

SetValue toSetValue(py::handle value) {
  // Looked up at each decision, as a program may register its own integral types at any time.
  const py::object integral = py::module_::import("numbers").attr("Integral");
  if (py::isinstance(value, integral)) return py::cast<int64_t>(value);
  if (auto x = pyToDouble(value)) return *x;
  if (auto c = pyToComplex(value)) return *c;
  // A str that UTF-8 cannot hold (a lone surrogate) is refused with the character named.
  if (!isArrayValue(value) && PyUnicode_Check(value.ptr())) return strToUtf8(value);
  return pyToVector(value);
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t end = text.size();
  for (std::size_t i = 0; i < end; ++i) {
    const char16_t unit = text[i];
    if (unit < 0xD800 || unit > 0xDFFF) {
      appendUtf8(out, unit);
    } else if (unit <= 0xDBFF && i + 1 < end) {
      const char16_t low = text[++i];
      // A high surrogate followed by anything but a low one is skipped together with that unit.
      if (low >= 0xDC00 && low <= 0xDFFF) appendUtf8(out, 0x10000 + ((uint32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
    }
    // A lone low surrogate, or a high one at the end, is skipped.
  }
  return out;
}

std::string utf16ToUtf8UntilNul(const std::u16string& text) {
  // Cut first, then convert: a NUL after a high surrogate still ends the text.
  return utf16ToUtf8(std::u16string_view(text).substr(0, std::min(text.find(u'\0'), text.size())));
}

}  // namespace vexal::python
