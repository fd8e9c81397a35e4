// The device settings module: reads the settings of devices, saves them to a settings file and loads
// them from one into the devices.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <boost/property_tree/ptree_fwd.hpp>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "foundation/utilities/Utf8Text.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal {

class ElementLocator;
class QVException;
struct RefusedSetting;
struct SkippedSetting;

namespace detail {

/// The implementation of "deviceSettings". One execute runs the command named by "command" once for
/// the devices of "device": "read" gathers their settings for the next module read, "save" also writes
/// them into the settings file (one element per device, replacing the file's device elements), "load"
/// writes the file's settings into the devices. Failures go to "errortext" and, as "throwonerror"
/// says, to an exception, a log line or nowhere else.
class DeviceSettingsSaveImpl final : public CoreModuleImpl, public SharedMaker<DeviceSettingsSaveImpl> {
 public:
  static constexpr const char* kName = "deviceSettings";

  double progress() override { return 0.0; }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;

  /// The full path of the settings file ("path", then "filename" with ".xml").
  std::filesystem::path settingsFile() const;

 private:
  friend class SharedMaker<DeviceSettingsSaveImpl>;
  explicit DeviceSettingsSaveImpl(const ModuleContext& context);

  void onThreadStart() override;
  void step() override;

  void updateSettingsFile();
  void onChangeDevice();
  /// The devices of the list: lower case, split at ",", each trimmed as the list check trims it.
  std::vector<std::string> deviceIds() const;
  void runCommand(const std::vector<std::string>& devices);
  void readSettings(const std::vector<std::string>& devices);
  void saveSettings(const std::vector<std::string>& devices);
  void loadSettings(const std::vector<std::string>& devices);
  /// Hands nodes a save has read to the next module read, each in place of an earlier node of its path.
  void keepForReader(CoreNodeTree& nodes);
  /// What a load of several devices gathers to report at its end.
  struct LoadOutcome {
    std::vector<std::string> missingDevices;
    std::vector<RefusedSetting> refused;
    std::vector<SkippedSetting> skipped;
    /// The device whose settings a load of one device took when the file has none of its own; empty
    /// when it has.
    std::string copiedFrom;
    /// The messages of the devices the file lacks and of the settings the devices refused, in this order.
    std::vector<std::string> failures(const std::string& file) const;
  };
  /// Loads the devices in turn, each from its own settings (`deviceSerial`). With several, the devices the
  /// file lacks are noted in `outcome` and the others loaded all the same; one device the file lacks
  /// takes the settings of the first device of its type, whose id is noted. The settings each device
  /// refused or the file gives no value for are added.
  void loadDevices(const std::vector<std::string>& devices, const boost::property_tree::ptree& document,
                   const ElementLocator& where, LoadOutcome& outcome);
  void errorOrException(const std::string& message);
  /// How much of a failure "errortext" holds: the failure alone ("<what>."), or the whole message that
  /// is raised or logged ("<what>: <detail>"), as a failed load or save gives it.
  enum class ErrorText { what, whole };
  void reportError(const std::string& what, const std::string& detail, ErrorText text = ErrorText::what);
  /// As above with the failure's message and `more` as the detail; its description with the throw
  /// site is logged.
  void reportError(const std::string& what, const QVException& failure, const std::string& more = {},
                   ErrorText text = ErrorText::what);
  /// Texts of a file (a value, a name, a parser's quote of it) may hold bytes that are no UTF-8: they
  /// reach "errortext" and the messages escaped.
  void setErrorText(const std::string& text) { errorTextParam_.set(escapeInvalidUtf8(text)); }

  std::string deviceList_;
  /// The last list that passed the check, given back when a new one is refused.
  std::string acceptedDeviceList_;
  std::string settingsDirectory_;
  std::string fileName_ = "settings";
  std::string command_;
  /// Guards settingsFile_ (read by API threads through `settingsFile`).
  mutable std::mutex fileMutex_;
  std::filesystem::path settingsFile_;
  /// Guards values_, which readers take over while the module is finished.
  std::mutex valuesMutex_;
  CoreNodeTree values_;
  std::atomic<uint64_t> resultCount_{0};

  StringParam deviceParam_;
  IntParam finishedParam_;
  IntParam throwOnErrorParam_;
  StringParam errorTextParam_;
};

/// The settings folder of the suite: the user's settings folder, then Tessaline/Quorvel/WebServer/setting.
std::string getDefaultSettingsDirectory();

}  // namespace detail

/// The public module object of the device settings module.
class DeviceSettingsSave final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::DeviceSettingsModule;
  static std::string moduleName() { return detail::DeviceSettingsSaveImpl::kName; }

  explicit DeviceSettingsSave(const ModuleContext& context);
};

}  // namespace vexal
