// Small conversions of library values into Python objects.
#include "python/ValueHelpers.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "foundation/utilities/Utf8Text.h"
#include "python/NumpyApi.h"

namespace vexal::python {

py::str stringToPython(const std::string& text) { return stringToPython(text.data(), text.size()); }

// The C API call hands back a new reference, or null with a Python error pending. The reference
// passes to the returned `py::str` without another increment, and the pending error is cleared
// before the C++ exception replaces it.
py::str stringToPython(const char* data, std::size_t size) {
  PyObject* str = PyUnicode_FromStringAndSize(data, static_cast<Py_ssize_t>(size));
  if (str == nullptr) {
    // A decode error and an allocation failure read alike to the caller.
    PyErr_Clear();
    throw std::runtime_error("Could not allocate string object!");
  }
  return py::reinterpret_steal<py::str>(str);
}

py::list stringListToPython(const std::vector<std::string>& texts) {
  py::list list(texts.size());
  // `PyList_SET_ITEM` takes over the reference it is given, hence the `release()`, and it frees no
  // earlier item, which is fine only because the list is new and its slots are empty.
  for (std::size_t i = 0; i < texts.size(); ++i)
    PyList_SET_ITEM(list.ptr(), i, stringToPython(texts[i]).release().ptr());
  return list;
}

py::str decodeUtf8(std::string_view text) {
  // Valid text is decoded as it stands; only otherwise is an escaped copy built, in which a stray
  // byte 0xff becomes the four characters \xff.
  if (firstInvalidUtf8(text) == std::string::npos) return py::str(text.data(), text.size());
  const std::string escaped = escapeInvalidUtf8(text);
  return py::str(escaped.data(), escaped.size());
}

std::string noUtf8Text(const std::string& what, std::string_view text, std::size_t offset) {
  char hex[8];
  // Without the cast a signed `char` such as 0xe9 would be widened to a negative int and printed
  // as ffffffe9. `offset` must lie inside `text`.
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(text[offset]));
  return "The data server's " + what + " is no UTF-8 text (byte 0x" + hex + " at offset " + std::to_string(offset) +
         ").";
}

py::str serverTextToPython(const std::string& text, const char* what) {
  const std::size_t bad = firstInvalidUtf8(text);
  if (bad != std::string::npos) throw std::runtime_error(noUtf8Text(what, text, bad));
  return decodeUtf8(text);
}

py::object doublesToArray(const std::vector<double>& values) {
  py::object array = newArray<double>(static_cast<npy_intp>(values.size()));
  // An empty vector may have a null `data()`, so nothing is copied then and the array of length 0
  // is returned.
  if (!values.empty()) std::memcpy(arrayData<double>(array), values.data(), values.size() * sizeof(double));
  return array;
}

py::object scalarToArray(double value) { return oneElementArray(value); }

}  // namespace vexal::python
