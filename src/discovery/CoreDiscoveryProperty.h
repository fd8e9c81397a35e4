// The discovery properties of one device, read by name, as the C and Python entries hand them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexal {

/// What the connectivity service learned of one device; each field is known by its property name.
struct CoreDiscoveryProperty {
  std::int64_t timestamp = 0;  // records of the connectivity service always carry 0
  std::string deviceid;
  std::string devicetype;
  std::string serveraddress;
  std::uint16_t serverport = 0;
  std::int32_t apilevel = 1;
  std::string serverversion;
  std::uint32_t minclientrev = 0;
  bool discoverable = false;  // filled from a discovery answer
  std::vector<std::string> interfaces;
  std::string connected;
  bool available = false;
  std::string owner;
  std::string status;
  std::uint32_t statusflags = 0;
  std::vector<std::string> options;
  std::uint32_t firmwarerev = 0;
  std::uint32_t minserverrev = 0;
};

/// The integer or boolean property of that exact (case-sensitive) name, widened to 64 bits; nothing
/// for any other name.
std::optional<std::int64_t> integerProperty(const CoreDiscoveryProperty& record, const std::string& name);

/// The text or list property of that exact name (lists joined by line feeds); nothing for any other
/// name.
std::optional<std::string> stringProperty(const CoreDiscoveryProperty& record, const std::string& name);

/// Every property as indented JSON text, all values as strings, lists as arrays of their non-empty
/// entries (an empty list as ""), in the order of the record.
std::string discoveryPropertyJson(const CoreDiscoveryProperty& record);

}  // namespace vexal
