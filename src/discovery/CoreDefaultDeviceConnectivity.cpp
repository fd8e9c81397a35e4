/*
 * Turns typed device addresses into device ids and keeps one property record per device, keyed by
 * the upper-case id. A lookup parses the address, runs a discovery search when no host was given,
 * ranks the matching devices and stores the result; a full scan stores a record for each distinct
 * serial that data servers report. Both paths fill a DeviceRequestInfo and end in
 * storeDeviceProperties, which applies the default rules. The getters only read stored records, so
 * find or findAll must have run for a device first.
 */
#include "discovery/CoreDefaultDeviceConnectivity.h"

#include <algorithm>
#include <exception>

#include <boost/algorithm/string/predicate.hpp>

#include "discovery/MulticastDiscovery.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "qvAPIResult.h"

namespace vexal {

namespace {

// Gives the lowest rank among the device's interfaces, starting from the rank of none (3). USB (1)
// and 1GbE (2) together give 1; an empty list, or one with only kinds ranked 4, stays at 3.
int bestPreference(const DiscoveredDevice& device) {
  int best = interfacePreference(DeviceInterfaceType::none);
  for (const DeviceInterfaceType type : device.interfaces) {
    best = std::min(best, interfacePreference(type));
  }
  return best;
}

// Ranks disconnected candidates, lower first; only the order of 1, 200 and 255 matters.
// collectCandidates has already put a server's address in place of the device's own, so loopback
// stands for a server on this machine.
int addressClass(const DiscoveredDevice& device) {
  if (device.address == "127.0.0.1") {
    return 1;
  }
  return device.address.empty() ? 200 : 255;
}

// An empty uid never matches, even if a listed server has an empty uid itself. The result points
// into `servers`, which must outlive it unchanged.
const DiscoveredServer* serverWithUid(const std::vector<DiscoveredServer>& servers, const std::string& uid) {
  if (uid.empty()) {
    return nullptr;
  }
  const auto found =
      std::find_if(servers.begin(), servers.end(), [&](const DiscoveredServer& server) { return server.uid == uid; });
  return found == servers.end() ? nullptr : &*found;
}

// A server with two addresses yields two candidates that differ only in address; one without
// addresses adds none.
void addCopies(std::vector<DiscoveredDevice>& candidates, const DiscoveredDevice& device,
               const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    candidates.push_back(device);
    candidates.back().address = address;
  }
}

/// The devices of the data servers that match `deviceId`, one copy per address of the server that
/// reaches them. A device whose connection names a listed server narrows the candidates to that
/// server's addresses.
std::vector<DiscoveredDevice> collectCandidates(const std::vector<DiscoveredServer>& servers,
                                                const std::string& deviceId) {
  std::vector<DiscoveredDevice> candidates;
  bool found = false;
  for (const DiscoveredServer& server : servers) {
    if (!server.isDataServer()) {
      continue;
    }
    for (const DiscoveredDevice& device : server.devices) {
      if (!boost::algorithm::iequals(device.serial, deviceId)) {
        continue;
      }
      // The owner is looked up among all listed servers, not just data servers. Its addresses
      // replace everything gathered so far, and from then on matches without a listed owner are
      // ignored.
      if (const DiscoveredServer* owner = serverWithUid(servers, device.connectedServerUid)) {
        candidates.clear();
        addCopies(candidates, device, owner->addresses);
        found = true;
      } else if (!found) {
        addCopies(candidates, device, server.addresses);
      }
    }
    // Tested only after the whole device list of this server, so a later match there with a listed
    // owner still replaces the earlier one.
    if (found) {
      break;
    }
  }
  return candidates;
}

// Being [[noreturn]], it lets the getters dereference their optional right after the check.
[[noreturn]] void throwPropertyNotFound(const std::string& name, const char* type) {
  VEXAL_THROW(QVAPIException("Property '" + name + "' of type " + type + " not found.", QV_ERROR_COMMAND));
}

}  // namespace

// A non-empty uid counts as owned whether or not a listed server has it. Equal candidates give
// false both ways, as std::stable_sort requires of its comparison.
bool candidateBefore(const DiscoveredDevice& a, const DiscoveredDevice& b) {
  const bool aOwned = !a.connectedServerUid.empty();
  const bool bOwned = !b.connectedServerUid.empty();
  if (aOwned != bOwned) {
    return aOwned;
  }
  if (a.isDisconnected() != b.isDisconnected()) {
    return a.isDisconnected();
  }
  // Both devices agree on the connection state here, so testing `a` is enough.
  if (!a.isDisconnected()) {
    return bestPreference(a) < bestPreference(b);
  }
  return addressClass(a) < addressClass(b);
}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity() : CoreDefaultDeviceConnectivity(DiscoverySettings{}) {}

CoreDefaultDeviceConnectivity::CoreDefaultDeviceConnectivity(DiscoverySettings settings)
    : discovery_(std::make_unique<MulticastDiscovery>(std::move(settings))) {}

// Defined here, where MulticastDiscovery is a complete type: the class header only declares it,
// and unique_ptr needs the full type to delete it.
CoreDefaultDeviceConnectivity::~CoreDefaultDeviceConnectivity() = default;

std::string CoreDefaultDeviceConnectivity::normalizedDeviceId(const std::string& deviceId) {
  return upperCase(deviceId);
}

CoreDefaultDeviceConnectivity::DeviceRequestInfo
CoreDefaultDeviceConnectivity::parseDeviceAddress(const std::string& address) {
  // The qualified name picks the free function; without it the member would call itself.
  return vexal::parseDeviceAddress(address);
}

std::string CoreDefaultDeviceConnectivity::find(const std::string& address) {
  // Parsed outside the try block, so a malformed address throws to the caller and no record is
  // stored.
  DeviceRequestInfo request = parseDeviceAddress(address);
  // The number is printed anew from its parsed value, so "cimra-dev0012" gives "DEV12". Without a
  // serial, the host text in upper case serves as the id.
  const std::string deviceId =
      request.has(DeviceRequestInfo::serialKnown) ? "DEV" + std::to_string(request.serial) : upperCase(request.host);
  if (!request.has(DeviceRequestInfo::hostKnown)) {
    try {
      resolveThroughDiscovery(deviceId, request);
    } catch (const std::exception& e) {
      VEXAL_LOG(warning) << "Discovery failed. Will fall back to access device by name resolution. " << e.what();
    }
  }
  storeDeviceProperties(deviceId, request);
  return deviceId;
}

void CoreDefaultDeviceConnectivity::resolveThroughDiscovery(const std::string& deviceId, DeviceRequestInfo& request) {
  discovery_->find(deviceId, discovery_->settings().searchTimeoutMs);
  const std::vector<DiscoveredServer> servers = discovery_->servers();
  std::vector<DiscoveredDevice> candidates = collectCandidates(servers, deviceId);
  // Leaves the request as parsed, without the discovered flag, so the stored record gets default
  // values and discoverable stays false.
  if (candidates.empty()) {
    return;
  }
  // Stability makes the candidate listed first win a tie.
  std::stable_sort(candidates.begin(), candidates.end(), candidateBefore);
  requestInfoFromDiscovery(request, candidates.front(), servers);
}

std::vector<std::string> CoreDefaultDeviceConnectivity::findAll() {
  discovery_->findAll();
  const std::vector<DiscoveredServer> servers = discovery_->servers();
  std::vector<DiscoveredDevice> unique;
  for (const DiscoveredServer& server : servers) {
    if (!server.isDataServer()) {
      continue;
    }
    for (const DiscoveredDevice& device : server.devices) {
      auto listed = std::find_if(unique.begin(), unique.end(),
                                 [&](const DiscoveredDevice& other) { return other.serial == device.serial; });
      // The first report of a serial supplies all fields; later reports can only change its
      // address.
      if (listed == unique.end()) {
        unique.push_back(device);
        // push_back may have moved the elements, so the iterator is taken again.
        listed = unique.end() - 1;
      }
      const DiscoveredServer* owner = serverWithUid(servers, device.connectedServerUid);
      if (owner != nullptr && !owner->addresses.empty()) {
        // When several reports name a listed owner with an address, the last one decides. Without
        // such an owner, the address from the first report stays.
        listed->address = owner->addresses.front();
      }
    }
  }
  std::vector<std::string> ids;
  for (const DiscoveredDevice& device : unique) {
    DeviceRequestInfo request;
    requestInfoFromDiscovery(request, device, servers);
    storeDeviceProperties(device.serial, request);
    ids.push_back(device.serial);
  }
  // Plain text order, so "DEV10" comes before "DEV9".
  std::sort(ids.begin(), ids.end());
  return ids;
}

void CoreDefaultDeviceConnectivity::storeDeviceProperties(const std::string& deviceId,
                                                          const DeviceRequestInfo& request) {
  CoreDiscoveryProperty record;
  record.deviceid = deviceId;
  record.serveraddress = defaultServerAddress(request);
  record.serverport = defaultServerPort(request);
  record.apilevel = defaultApiLevel(request);
  record.interfaces = defaultInterfaces(request);
  if (request.has(DeviceRequestInfo::discovered)) {
    record.serverversion = request.serverVersion;
    record.minclientrev = request.minClientRev;
    record.devicetype = request.deviceType;
    record.connected = request.connected;
    record.available = request.available;
    record.owner = request.owner;
    record.status = request.status;
    record.statusflags = request.statusFlags;
    record.options = request.options;
    record.firmwarerev = request.firmwareRev;
    record.minserverrev = request.minServerRev;
    record.discoverable = true;
  }
  // Replaces the whole record, so nothing from an earlier search survives in it.
  devices_[normalizedDeviceId(deviceId)] = std::move(record);
}

CoreDiscoveryProperty CoreDefaultDeviceConnectivity::get(const std::string& deviceId) const {
  const auto found = devices_.find(normalizedDeviceId(deviceId));
  if (found == devices_.end()) {
    VEXAL_THROW(QVAPIException("Device not found.", QV_ERROR_DEVICE_NOT_FOUND));
  }
  return found->second;
}

std::int64_t CoreDefaultDeviceConnectivity::getPropInteger(const std::string& deviceId, const std::string& name) const {
  // get runs first, so an unknown device id is reported before an unknown property name.
  const std::optional<std::int64_t> value = integerProperty(get(deviceId), name);
  if (!value) {
    throwPropertyNotFound(name, "Integer");
  }
  return *value;
}

std::string CoreDefaultDeviceConnectivity::getPropString(const std::string& deviceId, const std::string& name) const {
  std::optional<std::string> value = stringProperty(get(deviceId), name);
  if (!value) {
    throwPropertyNotFound(name, "String");
  }
  // The optional is local, so its text can be moved out; returning *value alone would copy it.
  return std::move(*value);
}

std::string CoreDefaultDeviceConnectivity::getAsJson(const std::string& deviceId) const {
  return discoveryPropertyJson(get(deviceId));
}

}  // namespace vexal
