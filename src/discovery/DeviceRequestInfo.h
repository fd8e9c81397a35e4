// The request record of a device address, its parsing and its filling from discovery, and the default rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/DiscoveryRecords.h"
#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal {

/// What the connectivity service knows of one device, from a typed address or a discovery answer.
struct DeviceRequestInfo {
  /// Bits of `flags`.
  enum Flag : std::uint64_t { familyKnown = 1, serialKnown = 2, hostKnown = 4, portForced = 8, discovered = 16 };

  std::uint64_t flags = 0;
  DeviceFamily family = DeviceFamily::none;
  std::string deviceType;
  std::uint32_t serial = 0;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusFlags = 0;
  std::vector<std::string> options;
  std::string serverVersion;
  std::uint32_t minClientRev = 0;
  std::uint32_t firmwareRev = 0;
  std::uint32_t minServerRev = 0;

  bool has(Flag flag) const { return (flags & flag) != 0; }
  /// The family when it is known, else none: the family tests of the default rules.
  DeviceFamily knownFamily() const { return has(familyKnown) ? family : DeviceFamily::none; }
};

/// The rank of an interface kind when interfaces are compared, lower is better: PCIe 0, USB 1,
/// 1GbE 2, none 3, any other 4.
int interfacePreference(DeviceInterfaceType type);

/// Parses an address as a user types it: "a.b.c.d:port", "[prefix-]devNNNN[.domain][:port]" or
/// "host[:port]". Throws QVAPIException 0x801B for an address of none of these forms, and
/// boost::bad_lexical_cast for a serial or port beyond its type.
DeviceRequestInfo parseDeviceAddress(const std::string& address);

/// Fills `request` from a discovered device (whose address may already be a data server's) and the
/// servers of the same search.
void requestInfoFromDiscovery(DeviceRequestInfo& request, const DiscoveredDevice& device,
                              const std::vector<DiscoveredServer>& servers);

/// The data-server address the default rules give: the host when known, "cimra-dev" + serial for a
/// CIMRA device, else "127.0.0.1".
std::string defaultServerAddress(const DeviceRequestInfo& request);
/// The forced port, else 8005 for ARVEL, else 8004.
std::uint16_t defaultServerPort(const DeviceRequestInfo& request);
/// 1 for ARVEL, else 6.
std::int32_t defaultApiLevel(const DeviceRequestInfo& request);
/// The discovered interfaces, else the family's interfaces.
std::vector<std::string> defaultInterfaces(const DeviceRequestInfo& request);

}  // namespace vexal
