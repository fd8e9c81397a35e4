// NumPy's C interface for the binding: one shared table of entry points, typed array creation.
#pragma once

#include <pybind11/pybind11.h>

#include <complex>
#include <cstdint>
#include <type_traits>

// Every translation unit of the binding uses the one table that importNumpy fills.
#define PY_ARRAY_UNIQUE_SYMBOL vexal_python_numpy_api
#ifndef VEXAL_NUMPY_IMPORT_UNIT
#define NO_IMPORT_ARRAY
#endif
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

namespace vexal::python {

namespace py = pybind11;

/// Loads NumPy's C interface; false, with no Python error left pending, when NumPy cannot be imported.
bool importNumpy();

/// The NumPy type number of a C++ element type, chosen by width and kind (a 64-bit integer is
/// NPY_INT64 whatever the platform's `long` is).
template <typename T>
constexpr int numpyType() {
  if constexpr (std::is_same_v<T, PyObject*>)
    return NPY_OBJECT;
  else if constexpr (std::is_same_v<T, float>)
    return NPY_FLOAT32;
  else if constexpr (std::is_same_v<T, double>)
    return NPY_FLOAT64;
  else if constexpr (std::is_same_v<T, std::complex<float>>)
    return NPY_COMPLEX64;
  else if constexpr (std::is_same_v<T, std::complex<double>>)
    return NPY_COMPLEX128;
  else {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>, "no NumPy type for this element");
    constexpr bool isSigned = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1)
      return isSigned ? NPY_INT8 : NPY_UINT8;
    else if constexpr (sizeof(T) == 2)
      return isSigned ? NPY_INT16 : NPY_UINT16;
    else if constexpr (sizeof(T) == 4)
      return isSigned ? NPY_INT32 : NPY_UINT32;
    else
      return isSigned ? NPY_INT64 : NPY_UINT64;
  }
}

/// A new C-ordered array of `ndim` (1 or 2) dimensions whose data NumPy allocates and leaves
/// unwritten; raises the error NumPy set when it cannot be made (MemoryError for no memory).
py::object newArray(int ndim, const npy_intp* dims, int typeNumber);

template <typename T>
py::object newArray(npy_intp count) {
  return newArray(1, &count, numpyType<T>());
}

template <typename T>
T* arrayData(const py::object& array) {
  return static_cast<T*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(array.ptr())));
}

/// A one-dimensional array of one element holding `value`.
template <typename T>
py::object oneElementArray(T value) {
  py::object array = newArray<T>(1);
  *arrayData<T>(array) = value;
  return array;
}

}  // namespace vexal::python
