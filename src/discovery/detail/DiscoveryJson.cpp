/*
 * Turns parsed JSON objects of the discovery protocol into plain records. parseDiscoveryAnswer
 * drives the work: it reads the header, derives the content flags and then walks the two top-level
 * arrays, while each server reads its nested devices through the same device parser. Absent
 * members and members of the wrong kind become defaults, so a caller has to look at the kind and
 * the values to tell a useful answer from an empty one. Apart from the check whether the program
 * runs on an instrument, results depend on the message alone.
 */
#include "discovery/detail/DiscoveryJson.h"

#include <array>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>

#include "discovery/LocalHostInfo.h"
#include "discovery/detail/DiscoveryValueRules.h"

namespace vexal::detail {

namespace {

/// Calls `read` for every element of an array member that is an object; elements of other kinds
/// are skipped, so one odd element leaves the rest of the message usable.
template <typename Read>
void forEachObject(const boost::json::object& message, std::string_view key, Read read) {
  const boost::json::value* value = message.if_contains(key);
  // An absent member and one that is no array both count as an empty list.
  if (value == nullptr || !value->is_array()) {
    return;
  }
  for (const boost::json::value& element : value->get_array()) {
    if (element.is_object()) {
      read(element.get_object());
    }
  }
}

}  // namespace

DiscoveryMessageKind parseMessageKind(const boost::json::object& message) {
  static constexpr std::array<std::pair<std::string_view, DiscoveryMessageKind>, 3> kinds{{
      {"qv-discovery-request", DiscoveryMessageKind::request},
      {"qv-discovery-answer", DiscoveryMessageKind::answer},
      {"qv-discovery-identify", DiscoveryMessageKind::identify},
  }};
  const boost::json::value* request = message.if_contains("request");
  if (request == nullptr || !request->is_string()) {
    return DiscoveryMessageKind::none;
  }
  const std::string_view text(request->get_string());
  for (const auto& [name, kind] : kinds) {
    if (text == name) {
      return kind;
    }
  }
  return DiscoveryMessageKind::none;
}

std::uint8_t discoveryContentOf(const boost::json::object& message) {
  std::uint8_t content = 0;
  if (message.contains("servers")) {
    content |= DiscoveryContent::servers;
  }
  // The flag depends on the running machine as well as on the message. parseDiscoveryAnswer fills
  // the device list either way, so a clear flag does not mean that the list is empty.
  if (message.contains("devices") && runsOnInstrument()) {
    content |= DiscoveryContent::devices;
  }
  return content;
}

void parseDiscoveryHeader(const boost::json::object& message, DiscoveryAnswer& answer) {
  answer.kind = parseMessageKind(message);
  // Versions are read from text only: "12abc" gives 12, while the JSON number 12 gives 0.
  answer.version = readVersion(message, "version");
  answer.id = readText(message, "id");
  answer.minDiscoveryVersion = readVersion(message, "minDiscoveryVersion");
  answer.origin = readText(message, "origin");
}

DiscoveryAnswer parseDiscoveryAnswer(const boost::json::object& message) {
  DiscoveryAnswer answer;
  parseDiscoveryHeader(message, answer);
  answer.content = discoveryContentOf(message);
  forEachObject(message, "devices",
                [&](const boost::json::object& device) { answer.devices.push_back(parseDiscoveredDevice(device)); });
  forEachObject(message, "servers",
                [&](const boost::json::object& server) { answer.servers.push_back(parseDiscoveredServer(server)); });
  return answer;
}

DiscoveredDevice parseDiscoveredDevice(const boost::json::object& object) {
  DiscoveredDevice device;
  device.serial = readText(object, "serial");
  device.type = readText(object, "type");
  device.address = readText(object, "address");
  // List elements that are no strings arrive as empty texts and take part in the name lookup.
  device.interfaces = interfaceTypesFromNames(readTextList(object, "interfaces"));
  device.connected = interfaceTypeFromName(readText(object, "connected"));
  device.connectedServerUid = readText(object, "connectedServerUid");
  device.available = readBool(object, "available");
  device.owner = readText(object, "owner");
  // "none" in any letter case becomes the empty text, so an unowned device has a single
  // representation.
  if (boost::algorithm::iequals(device.owner, "none")) {
    device.owner.clear();
  }
  device.status = readText(object, "status");
  // Unlike the owner, this comparison is case-sensitive: "Free" stays as it is.
  if (device.status == "free") {
    device.status = "Available";
  }
  // A JSON integer keeps its low 32 bits, so 4294967295 is stored as -1 and
  // requestInfoFromDiscovery's unsigned cast restores it. The same number as a string does not fit
  // and gives 0.
  device.statusFlags = readInt32(object, "statusFlags");
  device.options = readText(object, "options");
  device.firmwareRev = readInt32(object, "firmwareRev");
  device.minServRev = readInt32(object, "minServRev");
  // An absent, unreadable or explicit 0 all end up as -1.
  if (device.minServRev == 0) {
    device.minServRev = -1;
  }
  device.qvComVersion = readInt32(object, "qvComVersion");
  device.lastRefresh = readInt64(object, "lastRefresh");
  return device;
}

DiscoveredServer parseDiscoveredServer(const boost::json::object& object) {
  DiscoveredServer server;
  server.uid = readText(object, "uid");
  server.type = readText(object, "type");
  // MulticastDiscoveryInterface::processAnswers later replaces this list with the address of the
  // received answer.
  server.addresses = readTextList(object, "addresses");
  // A JSON integer is cut to 16 bits, so 70000 gives 4464, whereas the string "70000" gives 0.
  server.port = readPort(object, "port");
  server.apiVersion = readInt32(object, "apiVersion");
  server.serverVersion = readText(object, "serverVersion");
  server.minClientRev = readInt32(object, "minClientRev");
  // Nested devices get the same owner, status and revision normalisation as top-level ones, so
  // both can be compared directly.
  forEachObject(object, "devices",
                [&](const boost::json::object& device) { server.devices.push_back(parseDiscoveredDevice(device)); });
  return server;
}

}  // namespace vexal::detail
