/*
 * Reads the texts a device publishes below its features path and turns them into a type, a family
 * or a set of options, each call asking the session anew.
 */
#include "session/DeviceFeatures.h"

#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "foundation/utilities/PlaceholderMap.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal {

std::string getDeviceTypeString(ClientSession& session, const std::string& deviceId) {
  return session.getString(NodePath(PlaceholderMap("device", deviceId).expand("/$device$/features/devtype")));
}

DeviceFamily getDeviceFamily(ClientSession& session, const std::string& deviceId) {
  return deviceFamilyFromString(getDeviceTypeString(session, deviceId));
}

// Passes through the enumeration and back, so the result is the family's name, not the device's
// own type text.
std::string getDeviceFamilyName(ClientSession& session, const std::string& deviceId) {
  return deviceFamilyToString(getDeviceFamily(session, deviceId));
}

// Trimming first keeps a final line break from adding an empty option, and token compression does
// the same for blank lines in between: "B\n\nA\n" gives {"A", "B"}, sorted and without duplicates.
std::set<std::string> getDeviceOptions(ClientSession& session, const std::string& deviceId) {
  std::string text = session.getString(NodePath("/" + deviceId + "/features/options"));
  boost::algorithm::trim_if(text, boost::algorithm::is_any_of(" \t\n\r\v\f"));
  std::vector<std::string> lines;
  boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\n"), boost::algorithm::token_compress_on);
  return {lines.begin(), lines.end()};
}

}  // namespace vexal
