/*
 * Reads a device's type and options as text through the session, and picks device ids and indices
 * out of node paths by plain string work. Type text, family and family name build on one another,
 * so a read error in the first passes through all three. Both path functions share one way of
 * splitting, which ignores empty levels.
 */
#include "foundation/DeviceFeatures.h"

#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <boost/lexical_cast.hpp>

#include "foundation/Exceptions.h"
#include "foundation/NodeTextReader.h"
#include "foundation/utilities/PlaceholderMap.h"

namespace vexal {
namespace {

std::vector<std::string> nonEmptyLevels(const std::string& path) {
  std::vector<std::string> levels;
  // Compression merges repeated slashes, but a leading or trailing slash still yields an empty
  // token, hence the erase below. "/dev1//demods/0/" becomes "dev1", "demods", "0".
  boost::algorithm::split(levels, path, boost::algorithm::is_any_of("/"), boost::algorithm::token_compress_on);
  std::erase_if(levels, [](const std::string& level) { return level.empty(); });
  return levels;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char toLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string getDeviceTypeString(NodeTextReader& session, const std::string& deviceId) {
  return session.getString(PlaceholderMap("device", deviceId).expand("/$device$/features/devtype"));
}

DeviceFamily getDeviceFamily(NodeTextReader& session, const std::string& deviceId) {
  return deviceFamilyFromString(getDeviceTypeString(session, deviceId));
}

std::string getDeviceFamilyName(NodeTextReader& session, const std::string& deviceId) {
  return deviceFamilyToString(getDeviceFamily(session, deviceId));
}

std::set<std::string> getDeviceOptions(NodeTextReader& session, const std::string& deviceId) {
  std::string text = session.getString("/" + deviceId + "/features/options");
  // Without the trim, a final newline would put an empty option into the set.
  boost::algorithm::trim_if(text, boost::algorithm::is_any_of(" \t\n\r\v\f"));
  std::vector<std::string> lines;
  boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\n"), boost::algorithm::token_compress_on);
  return {lines.begin(), lines.end()};
}

std::string extractDeviceFromPath(const std::string& path) {
  for (std::string& level : nonEmptyLevels(path)) {
    // The size test comes first because level[3] is read. "DEV12" matches and returns "dev12",
    // while "device" fails at its fourth character.
    if (level.size() >= 4 && toLowerAscii(level[0]) == 'd' && toLowerAscii(level[1]) == 'e' &&
        toLowerAscii(level[2]) == 'v' && isDigit(level[3])) {
      for (char& c : level) {
        c = toLowerAscii(c);
      }
      return level;
    }
  }
  return {};
}

std::uint64_t extractIndexFromPathLevel(const std::string& path, std::uint64_t level) {
  const std::vector<std::string> levels = nonEmptyLevels(path);
  if (level >= levels.size()) {
    VEXAL_THROW(QVAPIException((boost::format("Index not found at level %d in path %s") % level % path).str()));
  }
  const std::string& part = levels[level];
  // Checked before the cast because lexical_cast also takes a sign, even for unsigned types. Level
  // 2 of "/dev1/demods/3/sample" gives 3, while "-3" or "*" throws.
  for (const char c : part) {
    if (!isDigit(c)) {
      VEXAL_THROW(QVAPIException((boost::format("Invalid index string at level %d in path %s") % level % path).str()));
    }
  }
  return boost::lexical_cast<std::uint64_t>(part);
}

}  // namespace vexal
