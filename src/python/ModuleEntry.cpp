// What runs when the interpreter imports vexal.qvPython: the version check, NumPy, the module's
// attributes, the translation of library exceptions and the definition of the classes.
#include <pybind11/pybind11.h>

#include <cstring>

#include "foundation/Exceptions.h"
#include "foundation/utilities/VersionInfo.h"
#include "python/DaqServerClass.h"
#include "python/InterpreterLock.h"
#include "python/InterpreterVersion.h"
#include "python/ListFlags.h"
#include "python/NumpyApi.h"
#include "python/PyDiscovery.h"
#include "python/PyModule.h"
#include "python/PyModuleFactories.h"
#include "session/ClientName.h"
#include "session/LibraryVersion.h"

namespace py = pybind11;

namespace vexal::python {

namespace {

/// Raises the exception type with the message; a byte of the message that is no part of UTF-8 (a file's
/// text quoted in it) becomes an escape, so that the message never goes missing.
void raiseWithMessage(PyObject* type, const char* message) {
  PyObject* text = PyUnicode_DecodeUTF8(message, static_cast<Py_ssize_t>(std::strlen(message)), "backslashreplace");
  if (text == nullptr) return;  // the decoder's own error (memory) stands
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

void translateLibraryException(std::exception_ptr thrown) {
  try {
    if (thrown) std::rethrow_exception(thrown);
  } catch (const QVAPISampleLoss& e) {
    // Sample loss derives from the general library exception, so it is tested first.
    raiseWithMessage(PyExc_EOFError, e.what());
  } catch (const QVException& e) {
    raiseWithMessage(PyExc_RuntimeError, e.what());
  }
}

void defineModule(py::module_& m) {
  if (!importNumpy()) throw std::runtime_error("Failed to import numpy. Is it installed?");
  m.doc() = "Tessaline Quorvel Python API Driver.";
  // Two-digit year and month of the release, then the build's revision number.
  m.attr("__version__") = py::str(getApiVersion() + "." + std::to_string(currentVersionInfo().revision));
  m.attr("__commit_hash__") = py::str(getCommitHash());
  py::register_exception_translator(translateLibraryException);
  endWaitsAtInterpreterExit();
  setClientName("Python");
  defineDiscovery(m);
  DaqServerClass daqServer = defineDaqServer(m);
  // The module classes and the module factories of qvDAQServer (which name those classes in their
  // docstrings) come before the listing enumeration, which comes last.
  defineModuleClasses(m);
  defineModuleFactories(daqServer);
  defineListEnum(m);
}

}  // namespace

}  // namespace vexal::python

// The module keeps its state in process globals and is made once per process.
extern "C" PYBIND11_EXPORT PyObject* PyInit_qvPython() {
  static constexpr const char* kCompiledVersion =
      PYBIND11_TOSTRING(PY_MAJOR_VERSION) "." PYBIND11_TOSTRING(PY_MINOR_VERSION);
  if (auto mismatch = vexal::python::interpreterVersionMismatch(kCompiledVersion, Py_GetVersion())) {
    PyErr_SetString(PyExc_ImportError, mismatch->c_str());
    return nullptr;
  }
  PYBIND11_ENSURE_INTERNALS_READY
  static py::module_::module_def definition;
  auto m = py::module_::create_extension_module("qvPython", nullptr, &definition);
  try {
    vexal::python::defineModule(m);
    return m.ptr();
  }
  PYBIND11_CATCH_INIT_EXCEPTIONS
}
