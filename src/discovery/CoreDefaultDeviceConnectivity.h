// The device connectivity service: device addresses to device ids, with the discovery properties of each device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/CoreDiscoveryProperty.h"
#include "discovery/DeviceRequestInfo.h"
#include "discovery/DiscoverySettings.h"

namespace vexal {

class MulticastDiscovery;

/// Turns an instrument address as a user types it into a device id, finds through discovery which
/// data server reaches the device, and keeps one property record per device. One object per C
/// handle or Python discovery object; it has no lock and runs every search on the caller's thread.
class CoreDefaultDeviceConnectivity {
 public:
  using DeviceRequestInfo = vexal::DeviceRequestInfo;

  /// The product's discovery: all address kinds, the three discovery ports, hop limit 1.
  CoreDefaultDeviceConnectivity();
  /// Discovery with the given settings (tests point it at a responder on loopback).
  explicit CoreDefaultDeviceConnectivity(DiscoverySettings settings);
  virtual ~CoreDefaultDeviceConnectivity();
  CoreDefaultDeviceConnectivity(const CoreDefaultDeviceConnectivity&) = delete;
  CoreDefaultDeviceConnectivity& operator=(const CoreDefaultDeviceConnectivity&) = delete;

  /// The device id of the device the address names; creates or replaces its record. Runs one search
  /// unless the address names a host; a failing search is logged and the default rules apply.
  std::string find(const std::string& address);

  /// The ids (as discovery reported them) of all devices that answering data servers report,
  /// sorted; creates or replaces each device's record. Search failures pass to the caller.
  std::vector<std::string> findAll();

  /// A copy of the record of a device id (any letter case). Throws QVAPIException 0x801B
  /// "Device not found." for an id no search has seen.
  CoreDiscoveryProperty get(const std::string& deviceId) const;

  /// One integer or boolean property; an unknown name throws QVAPIException 0x800E.
  std::int64_t getPropInteger(const std::string& deviceId, const std::string& name) const;

  /// One text or list property; an unknown name throws QVAPIException 0x800E.
  std::string getPropString(const std::string& deviceId, const std::string& name) const;

  /// All properties of one device as indented JSON text.
  std::string getAsJson(const std::string& deviceId) const;

  /// Parses a typed address (see parseDeviceAddress).
  static DeviceRequestInfo parseDeviceAddress(const std::string& address);

  /// The one normal form of a device id (upper case by the global locale) under which records are
  /// stored and looked up; callers that cache per device use it too.
  static std::string normalizedDeviceId(const std::string& deviceId);

 private:
  /// Builds the record of a device from a request by the default rules and stores it.
  void storeDeviceProperties(const std::string& deviceId, const DeviceRequestInfo& request);
  /// Runs one search and fills `request` from the best candidate for `deviceId`, if any.
  void resolveThroughDiscovery(const std::string& deviceId, DeviceRequestInfo& request);

  // Keys are the device ids in upper case: `get` finds what `find` and `findAll` stored,
  // whatever letter case discovery reported.
  std::map<std::string, CoreDiscoveryProperty> devices_;
  std::unique_ptr<MulticastDiscovery> discovery_;
};

/// Whether candidate `a` of a device lookup goes before `b`: connected to a known server first,
/// then disconnected first; among connected ones the best interface, among disconnected ones
/// "127.0.0.1", then no address, then any other.
bool candidateBefore(const DiscoveredDevice& a, const DiscoveredDevice& b);

}  // namespace vexal
