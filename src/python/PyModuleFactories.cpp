// The module factories of qvDAQServer and the notice of their deprecated forms.
#include "python/PyModuleFactories.h"

#include <deque>
#include <iostream>

#include "foundation/logging/Logging.h"
#include "modules/sweeper/SweeperModule.h"
#include "python/Deprecation.h"

namespace vexal::python {

namespace {

constexpr const char* kDeprecatedArguments =
    "Use of arguments during module creation is deprecated, timeout value ignored.";

constexpr const char* kDeprecatedSweepDoc =
    "DEPRECATED, use sweep() without arguments.\nCreate a sweeper class. This will start a thread for asynchronous\n"
    "sweeping.\n    timeout_ms: Timeout in [ms]. Recommended value is 500ms.\n          DEPRECATED, ignored";

}  // namespace

void warnDeprecatedModuleArguments() {
  const std::string notice = std::string("Warning: ") + kDeprecatedArguments;
  warnDeprecated(notice.c_str());
  VEXAL_LOG(warning) << kDeprecatedArguments;
  if (!logging::isLoggingEnabled()) std::cerr << notice << std::endl;
}

namespace detail {

const char* factoryDoc(const py::handle& moduleClass) {
  // pybind11 keeps the docstring by address; the texts live as long as the module.
  static std::deque<std::string> texts;
  texts.push_back("Create a " + py::str(moduleClass.attr("__name__")).cast<std::string>() +
                  " object. This will start a thread for\nrunning an asynchronous module.");
  return texts.back().c_str();
}

void addMethod(const py::object& cls, const char* name, py::cpp_function function) { py::setattr(cls, name, function); }

}  // namespace detail

void defineModuleFactories(const py::object& daqServerClass) {
  // A module kind joins here once its module class exists, in the order sweep, zoomFFT, the recorder
  // (named by RecorderModule::moduleName), pidAdvisor, precompensationAdvisor, deviceSettings,
  // awgModule, impedanceModule, multiDeviceSyncModule, scopeModule, dataAcquisitionModule,
  // quantumAnalyzerModule, followed by the deprecated forms (record, sweep, zoomFFT, deviceSettings,
  // pidAdvisor).
  defineModuleFactory<SweeperModule>(daqServerClass, "sweep");
  defineDeprecatedModuleFactory<SweeperModule>(daqServerClass, "sweep", kDeprecatedSweepDoc);
}

}  // namespace vexal::python
