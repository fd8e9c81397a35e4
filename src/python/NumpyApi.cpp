// Loading NumPy's C interface into the binding's shared table.
#define VEXAL_NUMPY_IMPORT_UNIT
#include "python/NumpyApi.h"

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

py::object newArray(int ndim, const npy_intp* dims, int typeNumber) {
  PyObject* array =
      PyArray_New(&PyArray_Type, ndim, const_cast<npy_intp*>(dims), typeNumber, nullptr, nullptr, 0, 0, nullptr);
  if (array == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(array);
}

}  // namespace vexal::python
