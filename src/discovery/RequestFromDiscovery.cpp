// Filling a device request from a discovery answer, and the default connection rules.
#include <map>

#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "discovery/DeviceRequestInfo.h"

namespace vexal {

namespace {

std::string nameOf(DeviceInterfaceType type) { return interfaceMaskText(static_cast<std::uint32_t>(type)); }

/// The interfaces of every device with the same serial on any server, best first, at most one
/// per preference: the same instrument can be reachable over several links of several servers.
std::vector<std::string> mergedInterfaces(const DiscoveredDevice& device,
                                          const std::vector<DiscoveredServer>& servers) {
  // The map's ascending keys put the best link first and hold one type per preference. Only the
  // lists inside the servers are searched, so the result is empty when no server names the serial.
  std::map<int, DeviceInterfaceType> byPreference;
  for (const DiscoveredServer& server : servers) {
    for (const DiscoveredDevice& other : server.devices) {
      if (other.serial != device.serial) {
        continue;
      }
      for (const DeviceInterfaceType type : other.interfaces) {
        // emplace leaves an existing entry alone, so the first type seen for a preference stays.
        // USB on one server and PCIe plus USB on another give keys 1, 0, 1 and the result PCIe,
        // USB.
        byPreference.emplace(interfacePreference(type), type);
      }
    }
  }
  std::vector<std::string> names;
  for (const auto& [preference, type] : byPreference) {
    names.push_back(nameOf(type));
  }
  return names;
}

std::vector<std::string> splitOptions(const std::string& text) {
  // Trimming first keeps newlines at either end from becoming empty options. Inner ones still
  // count: "A\n\nB\n" gives "A", "" and "B", and an empty text gives one empty option.
  const std::string trimmed = boost::algorithm::trim_copy_if(text, [](char c) { return c == '\n'; });
  std::vector<std::string> options;
  boost::algorithm::split(options, trimmed, [](char c) { return c == '\n'; });
  return options;
}

}  // namespace

// Lower is better. The result also serves as the key in mergedInterfaces, where types that share a
// value collapse into one entry.
int interfacePreference(DeviceInterfaceType type) {
  switch (type) {
  case DeviceInterfaceType::PCIe: return 0;
  case DeviceInterfaceType::USB: return 1;
  case DeviceInterfaceType::GbE1: return 2;
  case DeviceInterfaceType::none: return 3;
  default: return 4;
  }
}

void requestInfoFromDiscovery(DeviceRequestInfo& request, const DiscoveredDevice& device,
                              const std::vector<DiscoveredServer>& servers) {
  // Assignment replaces all earlier flags. hostKnown makes defaultServerAddress return the host
  // set here, and discovered makes defaultInterfaces return the list filled below.
  request.flags = DeviceRequestInfo::familyKnown | DeviceRequestInfo::hostKnown | DeviceRequestInfo::discovered;
  request.host = device.address;
  request.deviceType = device.type;
  request.family = deviceFamilyFromString(request.deviceType);
  if (request.family == DeviceFamily::CIMRA) {
    request.interfaces = mergedInterfaces(device, servers);
  } else {
    request.interfaces.clear();
    // Other families keep the answer's own order and duplicates; other servers are not consulted.
    for (const DeviceInterfaceType type : device.interfaces) {
      request.interfaces.push_back(nameOf(type));
    }
  }
  request.connected = nameOf(device.connected);
  request.available = device.available;
  request.owner = device.owner;
  request.status = device.status;
  request.statusFlags = static_cast<std::uint32_t>(device.statusFlags);
  request.options = splitOptions(device.options);
  for (const DiscoveredServer& server : servers) {
    // The empty check keeps a device without a connected server from matching a server without a
    // uid. With no match both request fields keep their earlier values; with several, the last
    // match wins.
    if (!server.uid.empty() && server.uid == device.connectedServerUid) {
      request.serverVersion = server.serverVersion;
      request.minClientRev = static_cast<std::uint32_t>(server.minClientRev);
    }
  }
  request.firmwareRev = static_cast<std::uint32_t>(device.firmwareRev);
  // A revision of -1, which parseDiscoveredDevice stores for 0, becomes 4294967295 here.
  request.minServerRev = static_cast<std::uint32_t>(device.minServRev);
}

std::string defaultServerAddress(const DeviceRequestInfo& request) {
  if (request.has(DeviceRequestInfo::hostKnown)) {
    return request.host;
  }
  // Without a known host this family is reached by a name built from its serial: 1234 gives
  // "cimra-dev1234".
  if (request.knownFamily() == DeviceFamily::CIMRA) {
    return "cimra-dev" + std::to_string(request.serial);
  }
  return "127.0.0.1";
}

std::uint16_t defaultServerPort(const DeviceRequestInfo& request) {
  if (request.has(DeviceRequestInfo::portForced)) {
    return request.port;
  }
  return request.knownFamily() == DeviceFamily::ARVEL ? 8005 : 8004;
}

std::int32_t defaultApiLevel(const DeviceRequestInfo& request) {
  return request.knownFamily() == DeviceFamily::ARVEL ? 1 : 6;
}

std::vector<std::string> defaultInterfaces(const DeviceRequestInfo& request) {
  // A discovered list is returned even when empty; the family table serves requests that did not
  // come from discovery.
  if (request.has(DeviceRequestInfo::discovered)) {
    return request.interfaces;
  }
  switch (request.knownFamily()) {
  case DeviceFamily::ARVEL: return {"USB"};
  case DeviceFamily::BRALO:
  case DeviceFamily::DORVIK:
  case DeviceFamily::FENWY:
  case DeviceFamily::ESMOR: return {"USB", "1GbE"};
  case DeviceFamily::CIMRA: return {"PCIe"};
  default: return {};
  }
}

}  // namespace vexal
