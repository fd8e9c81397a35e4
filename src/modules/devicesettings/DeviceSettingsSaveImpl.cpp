// The device settings module's parameters, commands and error reporting.
#include "modules/devicesettings/DeviceSettingsSave.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <unordered_set>

#include <boost/algorithm/string/trim.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/CharacterReferences.h"
#include "foundation/utilities/DurableFolders.h"
#include "foundation/utilities/ExitGuard.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/QVFolder.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/ConnectionLoss.h"
#include "session/DeviceFeatures.h"
#include "settingsfile/SettingsDocument.h"
#include "settingsfile/SettingsLoad.h"
#include "settingsfile/SettingsSave.h"

namespace vexal {
namespace detail {

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(10);

/// Values of "throwonerror".
enum ThrowOnError : int64_t { logOnly = 0, throwException = 1, textOnly = 2 };

bool holdsElement(const SettingsTree& document) {
  return std::any_of(document.begin(), document.end(), [](const auto& child) { return !child.first.starts_with('<'); });
}

/// Most device types a message names.
constexpr size_t kNamedTypes = 8;

/// What the file holds for a device of `type` that finds no settings of its type in it: the types it
/// has, each once and quoted as written, so that one that differs only in a letter's case or a space
/// shows.
std::string typesOfTheFile(const SettingsTree& document, const std::string& type) {
  const auto settings = document.get_child_optional("settings");
  std::unordered_set<std::string> seen;
  std::string named;
  for (const auto& [key, child] : settings ? *settings : document) {
    if (key != "deviceSettings") continue;
    const std::string saved = child.get<std::string>("<xmlattr>.deviceType", "");
    if (!seen.insert(saved).second || seen.size() > kNamedTypes) continue;
    named += (named.empty() ? " '" : ", '") + saved + "'";
  }
  if (seen.empty()) return "the file holds no device settings";
  std::string text = "the device is of type '" + type + "', the file holds device settings of type";
  if (seen.size() > 1) text += "s";
  text += named;
  if (seen.size() > kNamedTypes) text += " and " + std::to_string(seen.size() - kNamedTypes) + " more";
  return text;
}

/// The device whose settings an element holds, as a message names it.
std::string deviceOf(const SettingsTree& element) {
  const auto serial = element.get_optional<std::string>("<xmlattr>.deviceSerial");
  return serial ? "device " + *serial : "a device without serial";
}

/// Where a name holds character 0, the system would take the text before it for the whole name.
std::optional<std::string> unusablePath(const std::filesystem::path& file) {
  std::string shown = file.string();
  if (shown.find('\0') == std::string::npos) return std::nullopt;
  for (size_t at; (at = shown.find('\0')) != std::string::npos;) shown.replace(at, 1, "\\0");
  return "Settings file " + shown + " cannot be used: its path holds character 0 (shown as \\0).";
}

}  // namespace

std::string getDefaultSettingsDirectory() {
  const QVFolder folder("WebServer");
  return folder.composePath(folder.getQVFolder(QVFolder::DirectoryType::UserSettings), "setting").string();
}

DeviceSettingsSaveImpl::DeviceSettingsSaveImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) {
  try {
    settingsDirectory_ = getDefaultSettingsDirectory();
  } catch (const QVException& e) {
    VEXAL_LOG(error) << "No settings folder: " << e.what();
  }
  ModuleParameterRegistry& p = parameters();
  const auto fileChanged = [this] { updateSettingsFile(); };
  deviceParam_ = p.bound("device", deviceList_, {.onChange = [this] { onChangeDevice(); }});
  finishedParam_ = p.unbound<int64_t>("finished", 0, {.limits = {0, 1}, .flags = kParamReadOnly});
  p.bound("path", settingsDirectory_, {.onChange = fileChanged});
  p.bound("filename", fileName_, {.onChange = fileChanged});
  p.bound("command", command_);
  throwOnErrorParam_ = p.unbound<int64_t>("throwonerror", throwException, {.limits = {0, 2}});
  errorTextParam_ = p.unbound<std::string>("errortext", "", {.flags = kParamReadOnly});
  // The file of the defaults, so that save and load work before "path" or "filename" is set.
  updateSettingsFile();
}

void DeviceSettingsSaveImpl::onThreadStart() { setPriorityOfCurrentThread(Priority::Normal); }

bool DeviceSettingsSaveImpl::hasNewData(uint64_t& lastTimestamp) { return checkNewData(lastTimestamp, resultCount_); }

void DeviceSettingsSaveImpl::readSpecifics(CoreNodeTree& tree) {
  if (!finished()) return;
  const std::lock_guard<std::mutex> lock(valuesMutex_);
  if (&tree == &values_) return;
  tree.clear();
  std::swap(tree.nodes(), values_.nodes());
}

void DeviceSettingsSaveImpl::resetState() {
  if (deviceParam_.value().empty()) {
    VEXAL_THROW(QVAPIException("Device has not been set. The parameter " + deviceParam_->path() +
                               " must be set to a device ID in order for the device settings module to work."));
  }
  finishedParam_.set(0);
}

std::filesystem::path DeviceSettingsSaveImpl::settingsFile() const {
  const std::lock_guard<std::mutex> lock(fileMutex_);
  return settingsFile_;
}

void DeviceSettingsSaveImpl::updateSettingsFile() {
  // A name from outside never leaves the folder: references are decoded before the separators go.
  std::string name = fileName_ + ".xml";
  decodeNumericCharRefs(name);
  escapeXml(name);
  sanitizeFileName(name);
  std::filesystem::path file(settingsDirectory_);
  if (!name.empty()) file /= name;
  const std::lock_guard<std::mutex> lock(fileMutex_);
  settingsFile_ = file;
}

void DeviceSettingsSaveImpl::onChangeDevice() {
  if (!isDeviceIdList(deviceList_)) {
    const std::string refused = deviceList_;
    deviceParam_.setSilent(acceptedDeviceList_);
    VEXAL_THROW(QVAPIException("One or more device serials in device list '" + refused + "' is ill formed"));
  }
  acceptedDeviceList_ = deviceList_;
}

std::vector<std::string> DeviceSettingsSaveImpl::deviceIds() const {
  const std::string list = boost::algorithm::trim_copy(lowerCase(deviceList_));
  std::vector<std::string> ids;
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    ids.push_back(boost::algorithm::trim_copy(list.substr(start, comma - start)));
    if (comma == std::string::npos) return ids;
    start = comma + 1;
  }
}

void DeviceSettingsSaveImpl::step() {
  if (!finished()) {
    const ExitGuard finish([this] {
      setFinished(true);
      ++resultCount_;
      finishedParam_.set(1);
    });
    runCommand(deviceIds());
  }
  rest(kIdleSleep);
}

void DeviceSettingsSaveImpl::runCommand(const std::vector<std::string>& devices) {
  if (command_ == "read") {
    readSettings(devices);
  } else if (command_ == "save") {
    saveSettings(devices);
  } else if (command_ == "load") {
    loadSettings(devices);
  }
}

void DeviceSettingsSaveImpl::readSettings(const std::vector<std::string>& devices) {
  try {
    for (const std::string& device : devices) {
      VEXAL_LOG(status) << "Getting device settings of /" << device;
      {
        const std::lock_guard<std::mutex> lock(valuesMutex_);
        readDeviceSettingsNodes(session(), values_, device);
      }
      setErrorText("");
      if (interruptRequested()) break;
    }
  } catch (const QVException& e) {
    rethrowConnectionLoss();
    reportError("Error during device settings read-out", e);
  }
}

void DeviceSettingsSaveImpl::saveSettings(const std::vector<std::string>& devices) {
  const std::filesystem::path file = settingsFile();
  if (const auto refusal = unusablePath(file)) {
    setErrorText(*refusal);
    errorOrException(*refusal);
    return;
  }
  try {
    SettingsTree document = readSettingsFile(file);
    if (!document.empty() && isOldFormatSettings(document)) {
      // A web page saved in its place is no settings of the suite either, and is left as it is too.
      const std::string message =
          isHtmlDocument(document)
              ? "Settings file " + file.string() + " is an HTML document, no settings file."
              : "Settings file " + file.string() + " is an old format file containing only ui settings.";
      setErrorText(message);
      errorOrException(message);
      return;
    }
    // The devices' elements of the first would be replaced and those of the other kept beside them.
    if (document.count("settings") > 1) {
      const std::string message =
          "Settings file " + file.string() + " gives the element 'settings' more than once, no settings file.";
      setErrorText(message);
      errorOrException(message);
      return;
    }
    removeDeviceSettingsElements(document);
    RenderedChildren rendered;
    for (const std::string& device : devices) {
      if (interruptRequested()) {
        // The document has lost the file's device entries already; written now, it would keep only the
        // devices read so far. The file stays as it was, and the text says the save did not happen.
        VEXAL_LOG(warning) << "Saving of settings interrupted";
        setErrorText("Saving of settings interrupted");
        return;
      }
      // The file takes the device's settings as this save reads them, never the nodes that an earlier
      // read or save left for the module's reader.
      CoreNodeTree current;
      readDeviceSettingsNodes(session(), current, device);
      SettingsTree& element = addDeviceSettingsElement(document);
      const std::string type = getDeviceTypeString(session(), device);
      writeDeviceAttributes(element, getDeviceOptions(session(), device), type, device);
      writeDeviceNodesText(element, current, device, rendered);
      keepForReader(current);
    }
    // The default folder may not exist yet; a folder that cannot be made fails in the writer.
    std::error_code ignored;
    if (file.has_parent_path()) createDirectoriesDurably(file.parent_path(), ignored);
    ptreeToFile(document, file, rendered);
    setErrorText("");
  } catch (const QVException& e) {
    rethrowConnectionLoss();
    reportError("Error during saving of settings", e, {}, ErrorText::whole);
  } catch (const std::exception& e) {
    reportError("Error saving settings", e.what(), ErrorText::whole);
  }
}

void DeviceSettingsSaveImpl::keepForReader(CoreNodeTree& nodes) {
  const std::lock_guard<std::mutex> lock(valuesMutex_);
  if (values_.empty()) {
    std::swap(values_.nodes(), nodes.nodes());
    return;
  }
  for (auto& [path, node] : nodes) values_.nodes().insert_or_assign(path, std::move(node));
}

void DeviceSettingsSaveImpl::loadSettings(const std::vector<std::string>& devices) {
  const std::filesystem::path file = settingsFile();
  if (const auto refusal = unusablePath(file)) {
    setErrorText(*refusal);
    errorOrException(*refusal);
    return;
  }
  LoadOutcome outcome;
  // A load that stops with an error names the devices and settings that failed before it as well.
  const auto failedSoFar = [&]() -> std::string {
    std::string text;
    for (const std::string& message : outcome.failures(file.string())) text += "\n" + message;
    return text;
  };
  try {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
      // Only a name that leads nowhere is missing; one the system cannot follow (a loop of links, a
      // name too long, a folder it may not enter) is there to be mended.
      const std::string message = status.type() == std::filesystem::file_type::not_found
                                      ? "Settings file " + file.string() + " does not exist."
                                      : "Settings file " + file.string() + " cannot be read: " + error.message() + ".";
      setErrorText(message);
      errorOrException(message);
      return;
    }
    std::vector<uint32_t> lines;
    const SettingsTree document = readSettingsXml(file, lines);
    // The reader takes an empty file, or one of only a declaration or comments, as an empty document;
    // it is no XML document at all, as unreadable as a malformed one.
    if (!holdsElement(document)) throw boost::property_tree::xml_parser_error("no XML element", file.string(), 0);
    loadDevices(devices, document, ElementLocator(document, file.string(), std::move(lines)), outcome);
  } catch (const QVException& e) {
    rethrowConnectionLoss();
    reportError("Error during loading of settings", e, failedSoFar(), ErrorText::whole);
    return;
  } catch (const std::exception& e) {
    reportError("Error loading settings", e.what() + failedSoFar(), ErrorText::whole);
    return;
  }
  // Everything else was loaded; the devices the file lacks and the settings the devices refused are the
  // load's failure, reported together once every device the file has is loaded.
  const std::vector<std::string> failures = outcome.failures(file.string());
  // Settings copied from another device, and settings the file gives no value for, which keep their
  // values: said, but no failure.
  std::string message = outcome.copiedFrom.empty()
                            ? std::string()
                            : "Settings file " + file.string() + " holds no settings of device " + devices.front() +
                                  ": the settings of " + outcome.copiedFrom + " of the same type were loaded";
  if (failures.empty()) {
    if (!outcome.skipped.empty())
      message += (message.empty() ? "" : "\n") + skippedSettingsMessage(file.string(), outcome.skipped);
    if (!message.empty()) setErrorText(message);
    return;
  }
  for (const std::string& failure : failures) message += (message.empty() ? "" : "\n") + failure;
  setErrorText(message);
  errorOrException(message);
}

std::vector<std::string> DeviceSettingsSaveImpl::LoadOutcome::failures(const std::string& file) const {
  std::vector<std::string> messages;
  if (!missingDevices.empty()) {
    std::string message = "Settings file " + file + " does not contain device settings for device";
    if (missingDevices.size() > 1) message += "s";
    for (size_t k = 0; k < missingDevices.size(); ++k) message += (k == 0 ? " " : ", ") + missingDevices[k];
    messages.push_back(message);
  }
  if (!refused.empty()) messages.push_back(refusedSettingsMessage(file, refused));
  return messages;
}

void DeviceSettingsSaveImpl::loadDevices(const std::vector<std::string>& devices, const SettingsTree& document,
                                         const ElementLocator& where, LoadOutcome& outcome) {
  const auto load = [&](const SettingsTree& element, const std::string& device) {
    const std::vector<RefusedSetting> byDevice =
        loadDeviceSettings(session(), element, device, where, &outcome.skipped);
    outcome.refused.insert(outcome.refused.end(), byDevice.begin(), byDevice.end());
  };
  const std::string path = settingsFile().string();
  if (devices.size() == 1) {
    // The device's own settings when the file has them, whatever their type (a warning says it differs);
    // else those of the first device of its type, copied over, which the text then names.
    const std::string& device = devices.front();
    const std::string type = getDeviceTypeString(session(), device);
    const SettingsTree* own = findOwnDeviceSettings(document, device, where);
    const SettingsTree* element = own ? own : findDeviceSettings(document, "deviceSettings", "deviceType", type);
    if (element == nullptr) {
      const std::string message = "Settings file " + path + " does not contain suitable device settings for device " +
                                  device + ": " + typesOfTheFile(document, type);
      setErrorText(message);
      errorOrException(message);
      return;
    }
    load(*element, device);
    setErrorText("");
    if (own == nullptr) outcome.copiedFrom = deviceOf(*element);
    return;
  }
  // Every device the file has is loaded, whatever the order of the list; those it lacks are reported
  // together at the end.
  for (const std::string& device : devices) {
    if (interruptRequested()) return;
    // A document without "settings" may hold one device element at its root, which every device takes.
    const SettingsTree* own = findOwnDeviceSettings(document, device, where);
    const SettingsTree* element = own ? own : findDeviceSettings(document, "deviceSettings", "deviceSerial", device);
    if (element == nullptr) {
      outcome.missingDevices.push_back(device);
      continue;
    }
    load(*element, device);
    setErrorText("");
  }
}

void DeviceSettingsSaveImpl::errorOrException(const std::string& message) {
  switch (throwOnErrorParam_.value()) {
  case throwException: VEXAL_THROW(QVAPIException(escapeInvalidUtf8(message)));
  case logOnly: VEXAL_LOG(error) << escapeInvalidUtf8(message); return;
  default: return;
  }
}

void DeviceSettingsSaveImpl::reportError(const std::string& what, const std::string& detail, ErrorText text) {
  const std::string message = what + ": " + detail;
  setErrorText(text == ErrorText::whole ? message : what + ".");
  errorOrException(message);
}

void DeviceSettingsSaveImpl::reportError(const std::string& what, const QVException& failure, const std::string& more,
                                         ErrorText text) {
  // The user reads what failed; where in the source it was thrown is for the log only.
  VEXAL_LOG(debug) << what << ": " << escapeInvalidUtf8(failure.describe());
  reportError(what, "Exception: " + std::string(failure.what()) + more, text);
}

}  // namespace detail

DeviceSettingsSave::DeviceSettingsSave(const ModuleContext& context)
    : CoreModule(detail::DeviceSettingsSaveImpl::make(context)) {}

}  // namespace vexal
