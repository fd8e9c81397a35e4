// The module factories of qvDAQServer and the notice of their deprecated forms.
#include "python/PyModuleFactories.h"

#include <array>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/logging/Logging.h"
#include "modules/kinds/ModuleKinds.h"
#include "modules/recorder/RecorderModule.h"
#include "python/Deprecation.h"

namespace vexal::python {

namespace {

// Puts the factory methods that create module objects onto the Python server class, in three
// steps: the argument-less factories from the list of module kinds, the deprecated forms that
// accept a time-out, and the deprecated recorder form. A kind names its Python class by text; that
// text is looked up as a ModuleClass, whose number indexes two tables of template instantiations,
// so a runtime value selects code typed at compile time. Methods of the same name become overloads
// by passing the existing attribute as sibling, which makes the order of definition the order of
// the overloads. The deprecated forms give their notice first and then create the module like the
// others.
constexpr const char* kDeprecatedArguments =
    "Use of arguments during module creation is deprecated, timeout value ignored.";

/// The deprecated forms with a time-out, in the order they are defined, with their docstrings.
struct DeprecatedForm {
  // Used twice: it selects the offered kinds the form applies to and the table slot that defines
  // it.
  ModuleClass moduleClass;
  const char* doc;
};
// The array's size is deduced from the entries, and the loop over it needs no count. An entry
// takes effect only if an offered kind has the same Python class.
constexpr std::array kDeprecatedForms{
    DeprecatedForm{ModuleClass::sweeper,
                   "DEPRECATED, use sweep() without arguments.\nCreate a sweeper class. This will start a thread for "
                   "asynchronous\nsweeping.\n    timeout_ms: Timeout in [ms]. Recommended value is 500ms.\n          "
                   "DEPRECATED, ignored"},
    DeprecatedForm{ModuleClass::zoomFFT,
                   "DEPRECATED, use zoomFFT() without arguments.\nCreate a ZoomFFTModule class. This will start a "
                   "thread for running an\nasynchronous ZoomFFTModule.\n    timeout_ms: Timeout in [ms]. Recommended "
                   "value is 500ms.\n          DEPRECATED, ignored"},
    DeprecatedForm{ModuleClass::deviceSettings,
                   "DEPRECATED, use deviceSettings() without arguments.\nCreate a DeviceSettingsModule class. This "
                   "will start a thread for running\nan asynchronous DeviceSettingsModule.\n    timeout_ms: Timeout in "
                   "[ms]. Recommended value is 500ms.\n          DEPRECATED, ignored"},
    DeprecatedForm{ModuleClass::pidAdvisor,
                   "DEPRECATED, use pidAdvisor() without arguments.\nCreate a PidAdvisorModule class. This will start "
                   "a thread for running an\nasynchronous PidAdvisorModule.\n    timeout_ms: Timeout in [ms]. "
                   "Recommended value is 500ms.\n          DEPRECATED, ignored"},
};

constexpr const char* kRecordDoc = "DEPRECATED, use record() without arguments.\n"
                                   "    duration_s: Maximum recording time for single triggers in [s].\n"
                                   "           DEPRECATED, set 'buffersize' param instead.\n"
                                   "    timeout_ms: Timeout in [ms]. Recommended value is 500ms.\n"
                                   "           DEPRECATED, ignored.\n"
                                   "    flags: Record flags.\n"
                                   "           DEPRECATED, set 'flags' param instead.\n"
                                   "           FILL  = 0x0001 : Fill holes.\n"
                                   "           ALIGN = 0x0002 : Align data that contains a\n"
                                   "                            timestamp.\n"
                                   "           THROW = 0x0004 : Throw EOFError exception if\n"
                                   "                            sample loss is detected.\n"
                                   "           DETECT = 0x0008: Detect data loss holes.\n";
// Goes to the log as a record of its own and to standard error as a second line; the Python
// warning does not carry it.
constexpr const char* kRecordArguments =
    "For duration and flags set 'buffersize' and 'flags' params on the created module.";

using RecorderTag = std::integral_constant<ModuleClass, ModuleClass::recorder>;

/// The deprecated recorder factory with duration, time-out and flags; it joins the argument-less
/// `record` while the client name is "Python" and is a method of its own otherwise.
void defineDeprecatedRecord(const py::object& daqServerClass) {
  constexpr const char* name = "record";
  // With record(10.0, 500) the duration is 10.0, the 500 is dropped because its parameter is
  // unnamed, and flags is 1, which the docstring calls FILL.
  detail::addMethod(daqServerClass, name,
                    py::cpp_function(
                        [](PyDaqServer& session, double duration, int64_t, int32_t flags) {
                          const std::string notice = std::string("Warning: ") + kDeprecatedArguments;
                          warnDeprecated(notice.c_str());
                          VEXAL_LOG(warning) << kDeprecatedArguments;
                          VEXAL_LOG(warning) << kRecordArguments;
                          if (!logging::isLoggingEnabled())
                            std::cerr << notice << "\n         " << kRecordArguments << std::endl;
                          // The factory is built anew for this call because it carries the
                          // caller's duration and flags, whereas the other forms reuse the one
                          // stored with their kind.
                          return makePyModule<RecorderTag>(session, recorderModuleFactory(duration, flags));
                        },
                        py::name(name), py::is_method(daqServerClass),
                        py::sibling(py::getattr(daqServerClass, name, py::none())), kRecordDoc, py::arg("duration_s"),
                        py::arg("timeout_ms"), py::arg("flags") = 1));
}

constexpr std::size_t kClassCount = static_cast<std::size_t>(ModuleClass::count);

/// Per Python class, the definers of its factory and of its deprecated form (the class is a template
/// argument: the factories return objects of that class).
using Definer = void (*)(const py::object&, const char*, ModuleFactory);
using DeprecatedDefiner = void (*)(const py::object&, const char*, const char*, ModuleFactory);

template <std::size_t... K>
constexpr std::array<Definer, kClassCount> definers(std::index_sequence<K...>) {
  // Slot K holds the instantiation for the class numbered K, for example slot 2 for zoomFFT, so
  // the enumerator can serve as index. The cast picks the three-argument overload; the header also
  // has one that takes no factory.
  return {
      static_cast<Definer>(&defineModuleFactory<std::integral_constant<ModuleClass, static_cast<ModuleClass>(K)>>)...};
}
template <std::size_t... K>
constexpr std::array<DeprecatedDefiner, kClassCount> deprecatedDefiners(std::index_sequence<K...>) {
  // Same layout as the table above; here the cast picks the four-argument overload, the one that
  // receives a factory.
  return {static_cast<DeprecatedDefiner>(
      &defineDeprecatedModuleFactory<std::integral_constant<ModuleClass, static_cast<ModuleClass>(K)>>)...};
}

/// The Python class of that name.
std::optional<ModuleClass> moduleClassNamed(const char* name) {
  // The comparison is exact, including case, and the name must not be null, which the caller
  // checks beforehand.
  for (std::size_t k = 0; k < kClassCount; ++k)
    if (std::strcmp(moduleClassDocs(static_cast<ModuleClass>(k)).name, name) == 0) return static_cast<ModuleClass>(k);
  return std::nullopt;
}

}  // namespace

void warnDeprecatedModuleArguments() {
  // The prefix is for the Python warning and standard error; the log record goes without it, as it
  // has its own severity.
  const std::string notice = std::string("Warning: ") + kDeprecatedArguments;
  warnDeprecated(notice.c_str());
  VEXAL_LOG(warning) << kDeprecatedArguments;
  if (!logging::isLoggingEnabled()) std::cerr << notice << std::endl;
}

namespace detail {

const char* factoryDoc(const py::handle& moduleClass) {
  // pybind11 keeps the docstring by address; the texts live as long as the module.
  static std::deque<std::string> texts;
  // A deque leaves its existing elements in place when it grows at the end, so pointers returned
  // earlier stay valid; a vector could move the strings. Every call adds a text, even for a class
  // seen before.
  texts.push_back("Create a " + py::str(moduleClass.attr("__name__")).cast<std::string>() +
                  " object. This will start a thread for\nrunning an asynchronous module.");
  return texts.back().c_str();
}

// Setting the attribute by itself replaces what was there. Overloads survive because the callers
// build the function with the old attribute as sibling, so they must read it before this call.
void addMethod(const py::object& cls, const char* name, py::cpp_function function) { py::setattr(cls, name, function); }

}  // namespace detail

void defineModuleFactories(const py::object& daqServerClass) { defineModuleFactories(daqServerClass, moduleKinds()); }

// The list is taken by value so that its kinds can be moved out. Kinds are checked one at a time
// as they are defined: when one throws, the factories of those before it are already on the class.
void defineModuleFactories(const py::object& daqServerClass, std::vector<ModuleKind> kinds) {
  constexpr auto kDefiners = definers(std::make_index_sequence<kClassCount>());
  constexpr auto kDeprecatedDefiners = deprecatedDefiners(std::make_index_sequence<kClassCount>());
  // A kind's name is read now: the recorder's follows the client name, fixed before the factories.
  std::vector<std::pair<ModuleClass, ModuleKind>> offered;
  for (ModuleKind& kind : kinds) {
    // A kind without a Python class gets no factory. This test must come before the lookup, which
    // would compare against a null pointer.
    if (kind.pythonClass == nullptr) continue;
    const std::optional<ModuleClass> moduleClass = moduleClassNamed(kind.pythonClass);
    if (!moduleClass)
      throw std::logic_error("The module kind " + kind.name() + " names the Python class " + kind.pythonClass +
                             ", which qvPython does not define.");
    // The factory is copied here because the kind is still needed for the deprecated forms; it is
    // moved into the list only afterwards.
    kDefiners[static_cast<std::size_t>(*moduleClass)](daqServerClass, kind.name().c_str(), kind.factory);
    offered.emplace_back(*moduleClass, std::move(kind));
  }
  // The outer loop runs over the forms, so the deprecated methods follow the table's order and not
  // that of the kinds. A form whose class was not offered defines nothing.
  for (const DeprecatedForm& form : kDeprecatedForms) {
    for (const auto& [moduleClass, kind] : offered) {
      if (moduleClass != form.moduleClass) continue;
      // The name is the one the argument-less factory already has, so both share it: a call
      // without arguments reaches that one, a call with 500 reaches this form.
      kDeprecatedDefiners[static_cast<std::size_t>(moduleClass)](daqServerClass, kind.name().c_str(), form.doc,
                                                                 kind.factory);
    }
  }
  // Comes last so that an argument-less record, if a kind supplied one, is already on the class to
  // be found as sibling. It is defined whatever kinds were given, even for an empty list.
  defineDeprecatedRecord(daqServerClass);
}

}  // namespace vexal::python
