// What a device tells about itself in its "features" nodes, and the device id and indices inside node paths.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "foundation/DeviceFamily.h"

namespace vexal {

class NodeTextReader;

/// The device type text of "/<device>/features/devtype".
std::string getDeviceTypeString(NodeTextReader& session, const std::string& deviceId);

/// The family of the device's type text.
DeviceFamily getDeviceFamily(NodeTextReader& session, const std::string& deviceId);

/// The name of the device's family ("unknown" for an unknown type text, empty for an empty one).
std::string getDeviceFamilyName(NodeTextReader& session, const std::string& deviceId);

/// The installed options, one per line of "/<device>/features/options".
std::set<std::string> getDeviceOptions(NodeTextReader& session, const std::string& deviceId);

/// The first path level of the form "dev" + digit..., in lower case; empty when there is none.
std::string extractDeviceFromPath(const std::string& path);

/// The number at a level of a path (0 the first non-empty level). Throws
/// QVAPIException when the level is missing or not all digits, and
/// boost::bad_lexical_cast when the number exceeds 64 bits.
std::uint64_t extractIndexFromPathLevel(const std::string& path, std::uint64_t level);

}  // namespace vexal
