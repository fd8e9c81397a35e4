// Fuzz entry: the settings reader. The input is a settings document; it is parsed as a settings file is,
// each device element is found as a load finds it, and the value of every leaf below its "nodes" is
// read as a load reads it before writing. Errors that a load reports are fine; crashes, hangs and
// unbounded allocations are not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "settingsfile/SettingsDocument.h"
#include "settingsfile/SettingsLoad.h"

namespace {

using vexal::SettingsTree;

/// The node paths a device would list for the leaves below an element ("/dev1/a/ch0/b").
void collectPaths(const SettingsTree& element, const std::string& prefix, std::vector<std::string>& paths) {
  for (const auto& [key, child] : element) {
    if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
    const std::string path = prefix + "/" + key;
    if (child.empty() || child.count("<xmlattr>") != 0)
      paths.push_back(path);
    else
      collectPaths(child, path, paths);
    if (paths.size() > 4096) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
  SettingsTree document;
  try {
    document = vexal::parseSettingsXml(text);
  } catch (const std::exception&) {
    return 0;
  }
  (void)vexal::isOldFormatSettings(document);
  for (const char* serial : {"dev1", "unknown"}) {
    const SettingsTree* element = vexal::findDeviceSettings(document, "deviceSettings", "deviceSerial", serial);
    if (element == nullptr) continue;
    try {
      const SettingsTree& nodes = element->get_child("nodes");
      std::vector<std::string> paths;
      collectPaths(nodes, "/dev1", paths);
      (void)vexal::readSettingWrites(nodes, paths, "dev1");
    } catch (const std::exception&) {
    }
  }
  return 0;
}
