// The discovery record of one device, as the connectivity service keeps and hands it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal {

/// What discovery learned of one device and of the data server through which it is reached; a
/// plain value, fields in the order of their property names.
struct CoreDiscoveryProperty {
  int64_t timestamp = 0;
  std::string deviceid;
  std::string devicetype;
  std::string serveraddress;
  uint16_t serverport = 0;
  int32_t apilevel = 1;
  std::string serverversion;
  uint32_t minclientrev = 0;
  bool discoverable = false;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  uint32_t statusflags = 0;
  std::vector<std::string> options;
  uint32_t firmwarerev = 0;
  uint32_t minserverrev = 0;
};

}  // namespace vexal
