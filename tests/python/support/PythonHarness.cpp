// Test helper: the embedded interpreter and readers of the binding's records.
#include "python/support/PythonHarness.h"

#include <pybind11/embed.h>

extern "C" PyObject* PyInit_qvPython();

namespace vexal::testing {

void ensureInterpreter() {
  static std::unique_ptr<py::scoped_interpreter> interpreter;
  if (interpreter) return;
  // Registered before start-up, as the package's import would find it on disk.
  PyImport_AppendInittab("qvPython", PyInit_qvPython);
  interpreter = std::make_unique<py::scoped_interpreter>();
  py::module_::import("qvPython");
}

std::vector<std::string> keysOf(py::handle dict) {
  std::vector<std::string> keys;
  for (auto item : py::reinterpret_borrow<py::dict>(dict)) keys.push_back(item.first.cast<std::string>());
  return keys;
}

std::string typeOf(py::handle value) {
  if (py::hasattr(value, "dtype") && py::hasattr(value, "shape"))
    return py::str(value.attr("dtype")).cast<std::string>();
  return py::str(value.get_type().attr("__name__")).cast<std::string>();
}

std::vector<int64_t> shapeOf(py::handle array) { return array.attr("shape").cast<std::vector<int64_t>>(); }

std::string reprOf(py::handle value) { return py::repr(value).cast<std::string>(); }

std::vector<KeyType> layoutOf(py::handle record) {
  std::vector<KeyType> layout;
  for (auto item : py::reinterpret_borrow<py::dict>(record))
    layout.push_back({item.first.cast<std::string>(), typeOf(item.second)});
  return layout;
}

std::shared_ptr<ChunkHeader> gridHeader(uint32_t rows, uint32_t cols, bool valid) {
  auto header = std::make_shared<ChunkHeader>();
  header->grid_rows = rows;
  header->grid_columns = cols;
  header->setFlag(ChunkHeader::kHeaderValid, valid);
  return header;
}

std::string pythonErrorOf(const py::error_already_set& e) {
  return py::str(e.type().attr("__name__")).cast<std::string>() + ": " + py::str(e.value()).cast<std::string>();
}

}  // namespace vexal::testing

// Under LeakSanitizer: the interpreter and NumPy's extension keep allocations past Py_Finalize
// (extension modules are never unloaded), and pybind11 makes its module-local registry anew while
// it finalizes the embedded interpreter and never frees it. Leaks of the library itself are still
// reported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libpython3.11\nleak:_multiarray_umath\nleak:pybind11::detail::get_local_internals\n";
}

// Under AddressSanitizer: an allocation too large for memory fails as malloc does, so the tests see
// NumPy's MemoryError instead of the sanitizer stopping the program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
