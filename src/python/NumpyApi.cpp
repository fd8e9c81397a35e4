// Loading NumPy's C interface into the binding's shared table.
#define VEXAL_NUMPY_IMPORT_UNIT
#include "python/NumpyApi.h"

#include "python/BigArrays.h"

namespace vexal::python {

bool importNumpy() {
  if (PyArray_API != nullptr) return true;
  if (_import_array() < 0) {
    // The caller reports its own message; NumPy's error would only name a submodule.
    PyErr_Clear();
    return false;
  }
  return true;
}

namespace {

PyObject* newPlainArray(int ndim, const npy_intp* dims, int typeNumber) {
  return PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(dims), typeNumber, nullptr, nullptr, 0, 0, nullptr);
}

// Whether the data of such an array are worth a mapping of their own; object arrays never are, as NumPy
// clears them itself.
bool isBig(int ndim, const npy_intp* dims, int typeNumber) {
  if (typeNumber == NPY_OBJECT) return false;
  PyArray_Descr* type = PyArray_DescrFromType(typeNumber);
  if (type == nullptr) {
    PyErr_Clear();
    return false;
  }
  double bytes = static_cast<double>(type->elsize);
  Py_DECREF(type);
  for (int d = 0; d < ndim; ++d) bytes *= static_cast<double>(dims[d]);
  return bytes >= static_cast<double>(kBigArrayBytes);
}

}  // namespace

py::object newArray(int ndim, const npy_intp* dims, int typeNumber) {
  PyObject* array = nullptr;
  if (isBig(ndim, dims, typeNumber)) {
    // The handler in force when an array is made stays the array's own, for freeing its data later.
    PyObject* previous = PyDataMem_SetHandler(bigArrayMemory());
    if (previous == nullptr) throw py::error_already_set();
    array = newPlainArray(ndim, dims, typeNumber);
    Py_XDECREF(PyDataMem_SetHandler(previous));
    Py_DECREF(previous);
  } else {
    array = newPlainArray(ndim, dims, typeNumber);
  }
  if (array == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(array);
}

}  // namespace vexal::python
