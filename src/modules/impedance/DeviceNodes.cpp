/*
 * Expands each node-path template and hands the resulting path to the session, whose result or
 * exception reaches the caller unchanged.
 */
#include "modules/impedance/DeviceNodes.h"

#include "session/ClientSession.h"

namespace vexal {

// The session is held by reference and must outlive this object; `device` becomes the value of the
// $device$ placeholder.
DeviceNodes::DeviceNodes(ClientSession& session, const std::string& device)
    : session_(session),
      placeholders_("device", device) {}

int64_t DeviceNodes::getInt(const std::string& pathTemplate) { return session_.getInt(path(pathTemplate)); }
double DeviceNodes::getDouble(const std::string& pathTemplate) { return session_.getDouble(path(pathTemplate)); }
std::vector<uint8_t> DeviceNodes::getBytes(const std::string& pathTemplate) {
  return session_.getByte(path(pathTemplate));
}
void DeviceNodes::setInt(const std::string& pathTemplate, int64_t value) { session_.setInt(path(pathTemplate), value); }
void DeviceNodes::setDouble(const std::string& pathTemplate, double value) {
  session_.setDouble(path(pathTemplate), value);
}

}  // namespace vexal
