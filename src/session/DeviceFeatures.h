// What a device tells about itself in its "features" nodes, read through a client session.
#pragma once

#include <set>
#include <string>

#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal {

class ClientSession;

/// The device type text of "/<device>/features/devtype".
std::string getDeviceTypeString(ClientSession& session, const std::string& deviceId);

/// The family of the device's type text.
DeviceFamily getDeviceFamily(ClientSession& session, const std::string& deviceId);

/// The name of the device's family ("unknown" for an unknown type text, empty for an empty one).
std::string getDeviceFamilyName(ClientSession& session, const std::string& deviceId);

/// The installed options, one per line of "/<device>/features/options".
std::set<std::string> getDeviceOptions(ClientSession& session, const std::string& deviceId);

}  // namespace vexal
