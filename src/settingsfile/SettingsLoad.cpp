// Applying a device element of a settings document to a device.
#include "settingsfile/SettingsLoad.h"

#include <optional>

#include <boost/regex.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "foundation/utilities/VectorElementType.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"
#include "session/DeviceFeatures.h"
#include "session/PathList.h"
#include "settingsfile/SettingsValueText.h"

namespace vexal {

namespace {

/// Listing flags of the load: recursive, absolute paths, leaves only, settings only.
constexpr uint32_t kSettingLeaves = 15;

std::string attributeOr(const SettingsTree& element, const std::string& name, const std::string& missing) {
  return element.get<std::string>(elementPath("<xmlattr>." + name), missing);
}

bool hasAttribute(const SettingsTree& element, const char* name) {
  const auto attributes = element.get_child_optional("<xmlattr>");
  return attributes && attributes->count(name) != 0;
}

/// Options a file may name without the device having them.
bool isIgnoredOption(const std::string& name) {
  return name.find("DEMOD") != std::string::npos || name.find("PLL") != std::string::npos || name == "ARVELTA" ||
         name == "ARVELCA";
}

void warnAboutDifferences(const SettingsTree& element, const std::string& deviceId, const std::string& deviceType,
                          const std::set<std::string>& options) {
  const std::string savedType = attributeOr(element, "deviceType", "<unknown>");
  if (savedType != deviceType) {
    VEXAL_LOG(warning) << "Current device type '" << deviceType
                       << "' does not match the one saved in the settings file: '" << savedType << "'";
  }
  const std::string savedSerial = attributeOr(element, "deviceSerial", "<unknown>");
  if (savedSerial != deviceId) {
    VEXAL_LOG(warning) << "Current device serial '" << deviceId
                       << "' differs from the one saved in the settings file: '" << savedSerial << "'";
  }
  for (const auto& [key, option] : element.get_child("options")) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    const std::string& name = option.data();
    if (options.count(name) == 0 && !isIgnoredOption(name)) {
      VEXAL_LOG(warning) << "Current device does not have the option '" << name
                         << "' which is present in the settings file";
    }
  }
}

/// The vector write of an element with "vectortype"; nothing for a type outside 0 to 8.
std::optional<SettingWrite> readVectorSetting(const std::string& path, const SettingsTree& element) {
  const int64_t code = parseVectorType(attributeOr(element, "vectortype", ""));
  if (code < 0 || code > QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE) {
    VEXAL_LOG(error) << "Unsupported CoreVectorData type " << code << " found while loading settings " << path;
    return std::nullopt;
  }
  SettingWrite write{.path = path, .kind = SettingWrite::Kind::vector};
  write.elementType = static_cast<QVVectorElementType_enum>(code);
  write.bytes = parseVectorText(element.data(), write.elementType);
  return write;
}

SettingWrite readComplexSetting(const std::string& path, const SettingsTree& element) {
  const double imag = element.get<double>("imag");
  const double real = element.get<double>("real");
  return SettingWrite{.path = path, .kind = SettingWrite::Kind::complex, .complexValue = {real, imag}};
}

/// Writes one value; a refusal of the device is logged and ignored except for complex values.
void writeSetting(ClientSession& session, const SettingWrite& write, bool last) {
  const NodePath path(write.path);
  try {
    switch (write.kind) {
    case SettingWrite::Kind::complex: session.setComplex(path, write.complexValue); return;
    case SettingWrite::Kind::text: session.setString(path, write.text); return;
    case SettingWrite::Kind::vector:
      session.setVector(path, write.bytes.data(), write.elementType,
                        write.bytes.size() / elementTypeSize(write.elementType));
      return;
    case SettingWrite::Kind::number:
      if (last)
        session.syncSetDouble(path, write.number);
      else
        session.asyncSetDouble(path, write.number);
      return;
    }
  } catch (const QVAPIException&) {
    switch (write.kind) {
    case SettingWrite::Kind::complex: throw;
    case SettingWrite::Kind::vector:
      VEXAL_LOG(warning) << "Error writing vector setting to the path '" << write.path << "' - ignored.";
      return;
    case SettingWrite::Kind::text:
      VEXAL_LOG(warning) << "Error setting the text '" << write.text << "' to the path '" << write.path
                         << "' - ignored.";
      return;
    case SettingWrite::Kind::number:
      VEXAL_LOG(warning) << "Error setting the value '" << write.number << "' to the path '" << write.path
                         << "' - ignored.";
      return;
    }
  }
}

/// Gives the switched-off nodes that the load has not written their previous values back.
void restoreFeatures(ClientSession& session, const std::vector<std::pair<std::string, int64_t>>& disabled,
                     const std::set<std::string>& written) {
  try {
    for (const auto& [path, value] : disabled)
      if (written.count(path) == 0) session.asyncSetInt(NodePath(path), value);
    session.sync();
  } catch (const std::exception& e) {
    VEXAL_LOG(error) << "Switched-off settings could not be restored: " << e.what();
  }
}

}  // namespace

std::vector<SettingWrite> readSettingWrites(const SettingsTree& nodes, const std::vector<std::string>& paths,
                                            const std::string& deviceId) {
  std::vector<SettingWrite> writes;
  for (const std::string& path : paths) {
    const std::string element = loadElementPath(path, deviceId);
    const auto found = nodes.get_child_optional(elementPath(element));
    if (!found) {
      VEXAL_LOG(warning) << "Path '" << element << "' not found in settings file.";
      continue;
    }
    if (hasAttribute(*found, "complextype")) {
      writes.push_back(readComplexSetting(path, *found));
    } else if (hasAttribute(*found, "vectortype")) {
      if (auto write = readVectorSetting(path, *found)) writes.push_back(std::move(*write));
    } else if (hasAttribute(*found, kStringTypeAttribute)) {
      writes.push_back(SettingWrite{.path = path, .kind = SettingWrite::Kind::text, .text = found->data()});
    } else if (const std::optional<double> value = parseSettingNumber(found->data())) {
      writes.push_back(SettingWrite{.path = path, .kind = SettingWrite::Kind::number, .number = *value});
    }
  }
  return writes;
}

void orderExtRefNodes(std::vector<std::string>& paths) {
  auto endsWith = [](const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  size_t position = 0;
  for (int n = 0;; ++n) {
    const std::string enable = "/EXTREFS/" + std::to_string(n) + "/ENABLE";
    while (position < paths.size() && !endsWith(paths[position], enable)) ++position;
    if (position == paths.size()) return;
    const std::string select = "/EXTREFS/" + std::to_string(n) + "/DEMODSELECT";
    for (size_t k = position; k < paths.size(); ++k) {
      if (!endsWith(paths[k], select)) continue;
      if (k > position) std::swap(paths[k], paths[position]);
      break;
    }
  }
}

std::string automaticFeaturesPattern(const std::string& deviceType, const std::set<std::string>& options) {
  std::string pattern = ".*/SIGOUTS/.*/AUTORANGE|.*/EXTREFS/.*/ENABLE";
  const std::string plls = "|.*/PLLS/.*/ENABLE|.*/PLLS/.*/AUTOCOEFF|.*/PLLS/.*/AUTOBW";
  if (startsWithIgnoringCase(deviceType, "ARVEL")) {
    if (options.count("PLL") != 0) pattern += plls;
    if (options.count("PID") != 0) pattern += "|.*/PIDS/.*/ENABLE";
  } else if (options.count("PID") != 0) {
    pattern += "|.*/PIDS/.*/ENABLE" + plls;
  }
  if (options.count("IA") != 0) pattern += "|.*/IMPS/.*/ENABLE";
  if (options.count("BOX") != 0) pattern += "|.*/INPUTPWAS/.*/INPUTINTERLOCK";
  return pattern;
}

std::vector<std::pair<std::string, int64_t>> disableAutomaticFeatures(const std::vector<std::string>& paths,
                                                                      ClientSession& session,
                                                                      const std::string& deviceType,
                                                                      const std::set<std::string>& options) {
  const boost::regex pattern(automaticFeaturesPattern(deviceType, options), boost::regex::perl | boost::regex::icase);
  std::vector<std::pair<std::string, int64_t>> disabled;
  for (const std::string& path : paths)
    if (boost::regex_match(path, pattern)) disabled.emplace_back(path, session.getInt(NodePath(path)));
  try {
    for (const auto& [path, previous] : disabled) session.asyncSetInt(NodePath(path), 0);
    session.sync();
  } catch (...) {
    restoreFeatures(session, disabled, {});
    throw;
  }
  return disabled;
}

void loadDeviceSettings(ClientSession& session, const SettingsTree& element, const std::string& deviceId) {
  const std::string deviceType = getDeviceTypeString(session, deviceId);
  const std::set<std::string> options = getDeviceOptions(session, deviceId);
  warnAboutDifferences(element, deviceId, deviceType, options);
  const SettingsTree& nodes = element.get_child("nodes");
  std::vector<std::string> paths = session.listNodes(normalizePathList("/" + deviceId), kSettingLeaves);
  orderExtRefNodes(paths);
  const std::vector<SettingWrite> writes = readSettingWrites(nodes, paths, deviceId);
  const auto disabled = disableAutomaticFeatures(paths, session, deviceType, options);
  size_t done = 0;
  try {
    for (; done < writes.size(); ++done) {
      const SettingWrite& write = writes[done];
      writeSetting(session, write, !paths.empty() && write.path == paths.back());
    }
    session.sync();
  } catch (...) {
    std::set<std::string> written;
    for (size_t k = 0; k < done; ++k) written.insert(writes[k].path);
    restoreFeatures(session, disabled, written);
    throw;
  }
}

}  // namespace vexal
