// Records of discovery datagrams: discovered devices and servers, answers, requests and interface types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace boost::json {
class object;
}

namespace vexal {

/// The kind of an interface through which a device is connected. The codes other than none are
/// single bits, so a set of kinds can also travel as the bitwise OR of its codes.
enum class DeviceInterfaceType : std::uint32_t { none = 0, USB = 1, GbE1 = 2, PCIe = 8, unknown = 16 };

/// The kind of a discovery message, from its member "request".
enum class DiscoveryMessageKind : std::uint8_t { none = 0, request = 1, answer = 2, identify = 3 };

/// Which arrays a message carries (and, in a request, which parts of the answers the client keeps).
namespace DiscoveryContent {
constexpr std::uint8_t devices = 1;
constexpr std::uint8_t servers = 2;
}  // namespace DiscoveryContent

/// Discovery protocol version that this client speaks and writes into its requests.
constexpr std::uint32_t kDiscoveryVersion = 3;

/// One instrument as a discovery answer describes it.
struct DiscoveredDevice {
  std::string serial;
  std::string type;
  std::string address;
  std::set<DeviceInterfaceType> interfaces;
  DeviceInterfaceType connected = DeviceInterfaceType::none;
  std::string connectedServerUid;
  bool available = false;
  std::string owner;
  std::string status;
  std::int32_t statusFlags = 0;
  std::string options;
  std::int32_t firmwareRev = 0;
  std::int32_t minServRev = -1;  // -1: the answer gave no minimum
  std::int32_t qvComVersion = 0;
  std::int64_t lastRefresh = 0;

  /// True when the device has no current connection.
  bool isDisconnected() const { return connected == DeviceInterfaceType::none; }
  /// Longest serial taken as a device id; real ids ("dev" and a number) are a dozen characters.
  static constexpr std::size_t kMaxSerialLength = 64;
  /// True when the serial can serve as a device id: 1 to `kMaxSerialLength` plain ASCII letters, digits,
  /// "_" and "-". Ids become node paths, keys and lines of the C interface's newline-separated list.
  bool hasPlainSerial() const;
};

/// One answering server with the instruments attached to it.
struct DiscoveredServer {
  std::string uid;
  std::string type;
  std::vector<std::string> addresses;
  std::uint16_t port = 0;
  std::int32_t apiVersion = 0;
  std::string serverVersion;
  std::int32_t minClientRev = 0;
  std::vector<DiscoveredDevice> devices;

  /// True for a data server ("dataserver" in any letter case): the only kind the client connects to.
  bool isDataServer() const;
};

/// One parsed discovery datagram.
struct DiscoveryAnswer {
  DiscoveryMessageKind kind = DiscoveryMessageKind::none;
  std::uint32_t version = 0;
  std::string id;
  std::uint32_t minDiscoveryVersion = 0;
  std::string origin;
  std::uint8_t content = 0;
  std::vector<DiscoveredDevice> devices;
  std::vector<DiscoveredServer> servers;
};

/// The request a search sends, shared by all sockets of that search.
struct DiscoveryRequest {
  DiscoveryMessageKind kind = DiscoveryMessageKind::request;
  std::uint32_t version = kDiscoveryVersion;
  std::string id;
  std::uint32_t minDiscoveryVersion = 0;
  std::string origin;
  std::uint8_t content = DiscoveryContent::servers;
  std::vector<std::string> deviceFilter;
  std::vector<std::string> serverFilter;

  /// Writes "request", "version", "id" and (when not 0) "minDiscoveryVersion", in this order.
  void writeHeader(boost::json::object& message) const;

  /// The compact JSON text of the request: the header, then the filter arrays its content names.
  std::string toJson() const;
};

/// The interface kind of a name ("USB", "1GbE", "PCIe", "none"; trimmed, ASCII case ignored);
/// empty text gives none, any other text unknown.
DeviceInterfaceType interfaceTypeFromName(const std::string& name);

/// The name of one code; codes outside the table give "unknown".
std::string interfaceTypeName(DeviceInterfaceType type);

/// The names of the set bits 1, 2 and 8 joined by ",", then "unknown" when the value is above 11;
/// 0 gives "none".
std::string interfaceTypesText(std::uint32_t mask);

/// As interfaceTypesText, but 0 gives the empty text.
std::string interfaceMaskText(std::uint32_t mask);

/// The kinds of the names, none left out, duplicates collapsed.
std::set<DeviceInterfaceType> interfaceTypesFromNames(const std::vector<std::string>& names);

}  // namespace vexal
