// Instrument nodes named by path templates ("/$device$/imps/0/mode"), read and written through a session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/utilities/PlaceholderMap.h"
#include "nodes/NodePath.h"

namespace vexal {

class ClientSession;

/// Expands node-path templates with its placeholders and reads or writes the nodes on the module's
/// session (normal set mode).
class DeviceNodes {
 public:
  DeviceNodes(ClientSession& session, const std::string& device);

  PlaceholderMap& placeholders() { return placeholders_; }
  NodePath path(const std::string& pathTemplate) const { return placeholders_.expand(pathTemplate); }

  int64_t getInt(const std::string& pathTemplate);
  double getDouble(const std::string& pathTemplate);
  std::vector<uint8_t> getBytes(const std::string& pathTemplate);
  void setInt(const std::string& pathTemplate, int64_t value);
  void setDouble(const std::string& pathTemplate, double value);

  ClientSession& session() { return session_; }

 private:
  ClientSession& session_;
  PlaceholderMap placeholders_;
};

}  // namespace vexal
