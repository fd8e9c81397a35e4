// Docstrings of ModuleBase and of every module class, with the methods each class redefines.
#include "python/PyModuleDocs.h"

#include "python/DaqServerDocs.h"

#include <initializer_list>
#include <utility>

namespace vexal::python {

namespace {

using M = ModuleMethod;

// The argument fragments end without a line feed, so each stands last in its docstring and the
// text before it must end with one. They are built during static initialisation, while the tables
// below are built at their first call. That first call must therefore not come from the static
// initialiser of another source file, where these strings might not exist yet.
const std::string kFlat = "    flat: Specify which type of data structure to return.\n"
                          "          Return data either as a flat dict (True) or as a nested\n"
                          "          dict tree (False). Default = False.";
// The layout is fixed by hand: four spaces before the argument name and ten before each
// continuation line, which lines up with the text after "path: " (4 + 6 = 10). A new argument with
// a longer name needs a deeper indent for its continuation lines.
const std::string kPaths = "    path: Path string of the node. Use wild card to\n"
                           "          select all. Alternatively also a list of path\n"
                           "          strings can be specified.";
// The short form, for the getters that read a single node; the texts for several nodes use
// `kPaths`.
const std::string kPath = "    path: Path string of the node.";

/// The text without the given line (with its line feed).
std::string withoutLine(std::string text, const std::string& line) {
  // Only the first match is removed, and only when a line feed follows it: "b" taken out of
  // "a\nb\nc" leaves "a\nc", while "c" is not found because it ends the text. A line that is not
  // found leaves the text as it was, without an error, so a rewording of the session's texts must
  // be repeated in the lines passed here. The match may also start in the middle of a longer line,
  // so pass whole lines.
  if (const auto at = text.find(line + "\n"); at != std::string::npos) text.erase(at, line.size() + 1);
  return text;
}

/// The session's listing texts without the keyword that resets the flags, which modules do not take.
const char* const kAllKeywordLine = "    all: Return all nodes (resets flags if set to True).";

// The process name is put in twice and may carry a line feed of its own, which is how callers wrap
// the docstring: "sweep\nprocess" gives "After subscription the sweep", then a new line starting
// with "process can be started". A new name should be checked for where both of its breaks fall.
std::string subscribeText(const std::string& process) {
  return "Subscribe to one or several nodes. After subscription the " + process +
         " can be started with the 'execute' command. During the " + process +
         " paths can not be subscribed or unsubscribed.\n" + kPaths;
}

// Takes the same process name as `subscribeText`, with the same line feed in it, but puts it in
// only once. Both texts state the same restriction, so a change to one usually belongs in the
// other.
std::string unsubscribeText(const std::string& process) {
  return "Unsubscribe from one or several nodes. During the " + process +
         " paths can not be subscribed or unsubscribed.\n" + kPaths;
}

// A wording of its own for the classes that do not carry the ModuleBase text of this method;
// RecorderModule, SweeperModule and DataAcquisitionModule take the ModuleBase text instead. A
// change of meaning has to be made in both places.
std::string getStringUnicodeText() {
  return "Get a unicode string value from the specified node.\n"
         "The returned string is unicode encoded.\n"
         "Only relevant for Python versions older than V3.0.\n"
         "For Python versions 3.0 and later, getString can be used instead.\n" +
         kPath;
}

// `argumentLine` is only the word printed before the colon: "sweeper" and "filename" give "Save
// sweeper data to file." and, indented on the next line, "filename: File name string (without
// extension)." The keyword that Python accepts comes from the `saveArgument` of `makeClass`, so
// changing the word here does not rename the argument.
std::string saveText(const std::string& what, const std::string& argumentLine) {
  return "Save " + what + " data to file.\n    " + argumentLine + ": File name string (without extension).";
}

/// A class that redefines the listed methods: those with a text of their own, then those that carry
/// the ModuleBase text.
ModuleClassDocs makeClass(const char* name, std::initializer_list<std::pair<M, std::string>> own,
                          std::initializer_list<M> withBaseText, const char* saveArgument = "filename") {
  // The method entries start out empty, and only the two loops below mark a method as redefined.
  // The name and the save argument are kept as plain pointers, so callers must pass string
  // literals or other text that lives as long as the process.
  ModuleClassDocs docs{name, {}, saveArgument};
  // The enumerator's value is the index into the entries, so the order of the pairs in the list
  // does not matter. The text is copied, since the elements of an initializer list are constant
  // and go away after the call.
  for (const auto& [method, text] : own) docs.methods[static_cast<std::size_t>(method)] = {true, text};
  // This loop runs second, so a method named in both lists ends up with the ModuleBase text and
  // loses its own. The first use of `moduleBaseDocs` builds that table; it does not call back into
  // the class table, so building one inside the other cannot loop.
  for (const M method : withBaseText)
    docs.methods[static_cast<std::size_t>(method)] = {true, moduleBaseDocs()[static_cast<std::size_t>(method)]};
  return docs;
}

// `set` and `setItems` belong together here: both are the Python method "set", and a class that
// defined only one would hide the other form inherited from ModuleBase. The list is a named object
// at namespace scope because its elements live only as long as the list first made from them; the
// copies passed to `makeClass` refer to the same elements.
const std::initializer_list<M> kGetterSetterHelp = {M::getInt,   M::getDouble, M::getString, M::set,
                                                    M::setItems, M::help,      M::listNodes, M::listNodesJSON};

// Broken over two lines, unlike `kCommandProgressOneLine`, and used by the classes that record or
// measure: recorder, sweeper, zoom FFT and data acquisition.
const std::string kMeasurementProgress = "Reports the progress of the measurement with a number between\n0 and 1.";
// DeviceSettingsModule does not use this text: it has the same sentence with a line feed after
// "between", so a rewording must be made there too.
const std::string kCommandProgressOneLine = "Reports the progress of the command with a number between 0 and 1.";
// ScopeModule is the exception among the classes that report the progress of a command: its
// `finished` has a text that points to `progress` instead.
const std::string kCommandFinished = "Check if the command execution has finished. Returns True if finished.";
// Changes the docstring only. The method is still defined on the class and still passes the call
// on to the session, so whatever a trigger does for such a module is decided there.
const std::string kNotApplicable = "Not applicable to this module.";
const std::string kManualTrigger = "Execute a manual trigger.";

// The entries must stand in the order of the `ModuleClass` enumerators, because `moduleClassDocs`
// finds them by position alone. Two entries swapped would still compile and give each class the
// name and docstrings of the other. An entry too many fails to compile, but a missing one does
// not: it shifts those after it and leaves the last place without a class name.
std::array<ModuleClassDocs, static_cast<std::size_t>(ModuleClass::count)> makeClasses() {
  // A method left out of an entry is inherited from ModuleBase: AwgModule lists no `read`, and
  // QuantumAnalyzerModule lists nothing, so it has just its name. Listing a method with the
  // ModuleBase text, as is done for `get`, is not the same as leaving it out, since the method is
  // then defined on the class itself. DeviceSettingsModule and AwgModule pass "path" as the last
  // argument, so their `save` takes the keyword `path`; the other entries keep "filename".
  return {
      makeClass("RecorderModule",
                {{M::execute, "Start the recorder. After that command any trigger will start\nthe measurement. "
                              "Subscription or unsubscription is not possible\nuntil the recording is finished."},
                 {M::trigger, kManualTrigger},
                 {M::finished, "Check if the recording has finished. Returns True if finished."},
                 {M::finish, "Stop recording. The recording may be restarted by calling\n'execute' again."},
                 {M::progress, kMeasurementProgress},
                 {M::clear, "End the recording thread."},
                 {M::read, "Read recorded data. If the recording is still ongoing only a subset of\nrecorded data "
                           "is returned. If a huge number of triggers or huge data sets\nare recorded call this "
                           "method often to keep the memory consumption low.\n" +
                               kFlat},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, moduleBaseDocs()[static_cast<std::size_t>(M::getStringUnicode)]},
                 {M::subscribe, subscribeText("recording\nprocess")},
                 {M::unsubscribe, unsubscribeText("recording\nprocess")},
                 {M::save, saveText("trigger", "filename")}},
                kGetterSetterHelp),
      makeClass("SweeperModule",
                {{M::execute, "Start the sweeper. Subscription or unsubscription is not\npossible until the sweep is "
                              "finished."},
                 {M::trigger, kManualTrigger},
                 {M::finished, "Check if the sweep has finished. Returns True if finished."},
                 {M::finish, "Stop sweeping. The sweeping may be restarted by calling\n'execute' again."},
                 {M::progress, kMeasurementProgress},
                 {M::clear, "End the sweeper thread."},
                 {M::read, "Read sweep data. If the sweep is still ongoing only a subset of\nsweep data is "
                           "returned. If huge data sets are recorded call this method\noften to keep the memory "
                           "consumption low.\n" +
                               kFlat},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, moduleBaseDocs()[static_cast<std::size_t>(M::getStringUnicode)]},
                 {M::subscribe, subscribeText("sweep\nprocess")},
                 {M::unsubscribe, unsubscribeText("sweep\nprocess")},
                 {M::save, saveText("sweeper", "filename")}},
                kGetterSetterHelp),
      makeClass("ZoomFFTModule",
                {{M::execute, "Start the zoom FFT. Subscription or unsubscription is not\npossible until the zoom FFT "
                              "is finished."},
                 {M::trigger, kManualTrigger},
                 {M::finished, "Check if the zoom FFT has finished. Returns True if finished."},
                 {M::finish, "Stop the zoom FFT. The zoom FFT may be restarted by calling\n'execute' again."},
                 {M::progress, kMeasurementProgress},
                 {M::clear, "End the zoom FFT thread."},
                 {M::read, "Read zoom FFT data. If the zoom FFT is still ongoing only a subset of\ndata is "
                           "returned.\n" +
                               kFlat},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, subscribeText("zoom FFT\nprocess")},
                 {M::unsubscribe, unsubscribeText("zoom FFT\nprocess")},
                 {M::save, saveText("zoom FFT", "path")}},
                kGetterSetterHelp),
      makeClass("DeviceSettingsModule",
                {{M::execute, "Execute the save/load command."},
                 {M::trigger, kNotApplicable},
                 {M::finished, kCommandFinished},
                 {M::finish, "Stop the load/save command. The command may be restarted by calling\n'execute' again."},
                 {M::progress, "Reports the progress of the command with a number between\n0 and 1."},
                 {M::clear, "End the deviceSettings thread."},
                 {M::read, "Read device settings. Only relevant for the save command.\n" + kFlat},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Not relevant for the deviceSettings module."},
                 {M::unsubscribe, "Not relevant for the deviceSettings module."},
                 {M::save, "Not relevant for the deviceSettings module."}},
                kGetterSetterHelp, "path"),
      makeClass("PidAdvisorModule",
                {{M::execute, "Starts the pidAdvisor if not yet running."},
                 {M::trigger, kNotApplicable},
                 {M::finished, kCommandFinished},
                 {M::finish, "Stop the pidAdvisor."},
                 {M::progress, kCommandProgressOneLine},
                 {M::clear, "End the pidAdvisor thread."},
                 {M::read, "Read pidAdvisor data. If the simulation is still ongoing, only a subset\nof the data is "
                           "returned.\n" +
                               kFlat},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Subscribe to one or several nodes."},
                 {M::unsubscribe, "Unsubscribe from one or several nodes."},
                 {M::save, saveText("PID advisor", "filename")}},
                kGetterSetterHelp),
      makeClass("PrecompensationAdvisorModule",
                {{M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Subscribe to one or several nodes."},
                 {M::unsubscribe, "Unsubscribe from one or several nodes."}},
                kGetterSetterHelp),
      makeClass("AwgModule",
                {{M::execute, "Starts the awgModule if not yet running."},
                 {M::trigger, kNotApplicable},
                 {M::finished, kCommandFinished},
                 {M::finish, "Stop the awgModule."},
                 {M::progress, kCommandProgressOneLine},
                 {M::clear, "End the awgModule thread."},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Not relevant for the awgModule module."},
                 {M::unsubscribe, "Not relevant for the awgModule module."},
                 {M::save, "Not relevant for the awgModule module."}},
                kGetterSetterHelp, "path"),
      makeClass("ImpedanceModule",
                {{M::execute, "Starts the ImpedanceModule if not yet running."},
                 {M::trigger, kNotApplicable},
                 {M::finished, kCommandFinished},
                 {M::finish, "Stop the ImpedanceModule."},
                 {M::progress, kCommandProgressOneLine},
                 {M::clear, "End the ImpedanceModule thread."},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Not relevant for the ImpedanceModule."},
                 {M::unsubscribe, "Not relevant for the ImpedanceModule."},
                 {M::save, "Not relevant for the ImpedanceModule."}},
                kGetterSetterHelp),
      makeClass("MultiDeviceSyncModule",
                {{M::execute, "Starts the MultiDeviceSyncModule if not yet running."},
                 {M::trigger, kNotApplicable},
                 {M::finished, kCommandFinished},
                 {M::finish, "Stop the MultiDeviceSync module."},
                 {M::progress, kCommandProgressOneLine},
                 {M::clear, "End the MultiDeviceSyncModule thread."},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Not relevant for the multiDeviceSyncModule."},
                 {M::unsubscribe, "Not relevant for the multiDeviceSyncModule."},
                 {M::save, "Not relevant for the multiDeviceSyncModule."}},
                kGetterSetterHelp),
      makeClass("ScopeModule",
                {{M::execute, "Starts the ScopeModule if not yet running."},
                 {M::trigger, kNotApplicable},
                 {M::finished, "Scope module is always running, use progress instead"},
                 {M::finish, "Stop the ScopeModule module."},
                 {M::progress, kCommandProgressOneLine},
                 {M::clear, "End the ScopeModule thread."},
                 {M::read, "Read scope data. If the scope module is still running only a subset of\ndata is "
                           "returned.\n" +
                               kFlat},
                 {M::get, "Return a dict with all nodes from the specified sub-tree.\n    path: Path string of the "
                          "node. Use a wildcard to\n          select all.\n" +
                              kFlat},
                 {M::getStringUnicode, getStringUnicodeText()},
                 {M::subscribe, "Subscribe to one or several scope nodes. After subscription the scope module\ncan "
                                "be started with the 'execute' command. During the module run paths\ncan not be "
                                "subscribed or unsubscribed.\n    path: Path string of the node. Wildcards allowed.\n"
                                "          Alternatively also a list of path\n          strings can be specified."},
                 {M::unsubscribe, "Unsubscribe from one or several nodes. During the module run paths\ncan not be "
                                  "subscribed or unsubscribed.\n    path: Path string of the node. Use wildcard to\n"
                                  "          unsibscribe all. Alternatively also a list of path\n          strings "
                                  "can be specified."},
                 {M::save, saveText("scope", "filename")}},
                kGetterSetterHelp),
      makeClass("DataAcquisitionModule",
                {{M::execute, "Start the data acquisition. After that command any\ntrigger will start the measurement."
                              "\nSubscription or unsubscription is not\npossible until the acquisition is finished."},
                 {M::trigger, kManualTrigger},
                 {M::finished, "Check if the acquisition has finished. Returns True if finished."},
                 {M::finish, "Stop acquisition. The acquisition may be restarted by calling\n'execute' again."},
                 {M::progress, kMeasurementProgress},
                 {M::clear, "End the acquisition thread."},
                 {M::read, "Read acquired data. If the acquisition is still ongoing only a subset of\nacquired "
                           "data is returned. If a huge number of triggers or huge data sets\nare acquired call this "
                           "method often to keep the memory consumption low.\n" +
                               kFlat},
                 {M::get, moduleBaseDocs()[static_cast<std::size_t>(M::get)]},
                 {M::getStringUnicode, moduleBaseDocs()[static_cast<std::size_t>(M::getStringUnicode)]},
                 {M::subscribe, subscribeText("acquisition\nprocess")},
                 {M::unsubscribe, unsubscribeText("acquisition\nprocess")},
                 {M::save, saveText("trigger", "filename")}},
                kGetterSetterHelp),
      makeClass("QuantumAnalyzerModule", {}, {}),
  };
}

}  // namespace

// Position is the only link between a text and its method: text i documents the `ModuleMethod` of
// value i. The text for reading the output data stands seventh, so `read` must have the value 6,
// and `get` after it the value 7. A new method needs its enumerator and its text at the same
// place.
const std::array<std::string, kModuleMethodCount>& moduleBaseDocs() {
  // Mind the commas: neighbouring literals are joined, so a comma lost between two texts merges
  // them and moves every later text up by one method, and the array still compiles with an empty
  // last entry. The two listing texts are derived from the session's own; the JSON one passes
  // through `withoutLine` twice, to drop the line on device support and the one on the `all`
  // keyword.
  static const std::array<std::string, kModuleMethodCount> docs = {
      "Start the module execution. Subscription or unsubscription is not\npossible until the execution is finished.",
      "Execute a manual trigger, if applicable.",
      "Check if the execution has finished. Returns True if finished.",
      "Stop the execution. The execution may be restarted by calling\n'execute' again.",
      "Reports the progress of the execution with a number between\n0 and 1.",
      "End the module thread.",
      "Read the module output data. If the module execution is still ongoing\nonly a subset of data is returned. If "
      "huge data sets are produced call\nthis method often to keep the memory consumption low.\n" +
          kFlat,
      "Return a dict with all nodes from the specified sub-tree.\n    path: Path string of the node. Use wild card "
      "to\n          select all.\n" +
          kFlat,
      "Return the integer value for the specified path.\n" + kPath,
      "Return the floating point double value for the specified path.\n" + kPath,
      "Return the string value for the specified path.\n" + kPath,
      "Return the unicode encoded string value for the specified path.\nOnly relevant for Python versions older than "
      "V3.0.\nFor Python versions 3.0 and later, getString can be used instead.\n" +
          kPath,
      "Set the specified module parameter value. Use 'help' to learn more\nabout available parameters.\n    path:  "
      "Path string of the node.\n    value: Value of the node.",
      "    items: A list of path/value pairs.",
      "Subscribe to one or several nodes. After subscription the module\nexecution can be started with the 'execute' "
      "command. During the module\nexecution paths can not be subscribed or unsubscribed.\n" +
          kPaths,
      "Unsubscribe from one or several nodes. During the module\nexecution paths can not be subscribed or "
      "unsubscribed.\n" +
          kPaths,
      "Save measured data to file.\n    filename: File name string (without extension).",
      "Returns a well-formatted description of a module parameter.\n    path: Path for which the nodes should be "
      "listed. The path may\n          contain wildcards so that the returned nodes do not\n          necessarily "
      "have to have the same parents.",
      withoutLine(docs::kListNodes, kAllKeywordLine),
      withoutLine(withoutLine(docs::kListNodesJSON, "ARVEL devices do not support this functionality."),
                  kAllKeywordLine),
  };
  return docs;
}

// `kind` must be a real class, below `ModuleClass::count`: the index is not checked. The reference
// stays valid until the process ends, so callers may keep pointers into its texts.
const ModuleClassDocs& moduleClassDocs(ModuleClass kind) {
  // The first call builds the entries of all classes at once, whichever class it asks for, and
  // later calls only index into them. The language makes this initialisation run once even when
  // several threads arrive together.
  static const auto classes = makeClasses();
  // The value 0 gives the first entry of `makeClasses`, RecorderModule, the value 1 SweeperModule,
  // and so on down the list.
  return classes[static_cast<std::size_t>(kind)];
}

}  // namespace vexal::python
