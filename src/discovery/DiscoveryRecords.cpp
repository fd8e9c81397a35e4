/*
 * Converts interface kinds between names, single codes and bit masks, and holds the checks on
 * device serials and server types. One table supplies both directions, so its names are those
 * accepted on reading and those written back, and its order fixes the order of names in a mask's
 * text.
 */
#include "discovery/DiscoveryRecords.h"

#include <algorithm>

#include <array>
#include <string_view>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace vexal {

namespace {

/// The named interface kinds, in the order in which a bit set lists them.
struct NamedInterface {
  DeviceInterfaceType type;
  std::string_view name;
};
constexpr std::array<NamedInterface, 3> kListedInterfaces{{
    {DeviceInterfaceType::USB, "USB"},
    {DeviceInterfaceType::GbE1, "1GbE"},
    {DeviceInterfaceType::PCIe, "PCIe"},
}};

void appendListed(std::string& text, std::string_view name) {
  if (!text.empty()) {
    text += ',';
  }
  text += name;
}

}  // namespace

bool DiscoveredDevice::hasPlainSerial() const {
  // The length test comes before the scan, which therefore looks at no more than 64 characters.
  // Explicit ranges keep the result independent of the locale and reject every byte outside ASCII.
  return !serial.empty() && serial.size() <= kMaxSerialLength && std::all_of(serial.begin(), serial.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool DiscoveredServer::isDataServer() const { return boost::algorithm::iequals(type, "dataserver"); }

DeviceInterfaceType interfaceTypeFromName(const std::string& name) {
  // Only truly empty text counts as none here. A name of blanks passes this test, is trimmed to
  // nothing, matches no entry and gives unknown.
  if (name.empty()) {
    return DeviceInterfaceType::none;
  }
  const std::string trimmed = boost::algorithm::trim_copy(name);
  if (boost::algorithm::iequals(trimmed, "none")) {
    return DeviceInterfaceType::none;
  }
  for (const NamedInterface& entry : kListedInterfaces) {
    if (boost::algorithm::iequals(trimmed, entry.name)) {
      return entry.type;
    }
  }
  return DeviceInterfaceType::unknown;
}

std::string interfaceTypeName(DeviceInterfaceType type) {
  if (type == DeviceInterfaceType::none) {
    return "none";
  }
  for (const NamedInterface& entry : kListedInterfaces) {
    // Compares whole codes, not bits, so a combination such as 3 gives "unknown" and not two
    // names.
    if (entry.type == type) {
      return std::string(entry.name);
    }
  }
  return "unknown";
}

std::string interfaceTypesText(std::uint32_t mask) {
  if (mask == 0) {
    return "none";
  }
  std::string text;
  // Mask 9 (1 + 8) gives "USB,PCIe"; mask 17 (1 + 16) takes "USB" here and "unknown" below.
  for (const NamedInterface& entry : kListedInterfaces) {
    if ((mask & static_cast<std::uint32_t>(entry.type)) != 0) {
      appendListed(text, entry.name);
    }
  }
  // Any value beyond the three named bits (1 + 2 + 8) carries the unknown bit.
  if (mask > 11) {
    appendListed(text, "unknown");
  }
  return text;
}

std::string interfaceMaskText(std::uint32_t mask) { return mask == 0 ? std::string() : interfaceTypesText(mask); }

std::set<DeviceInterfaceType> interfaceTypesFromNames(const std::vector<std::string>& names) {
  std::set<DeviceInterfaceType> types;
  for (const std::string& name : names) {
    const DeviceInterfaceType type = interfaceTypeFromName(name);
    // Unrecognised names stay in as unknown: "usb", " USB", "none" and "abc" give the set of USB
    // and unknown.
    if (type != DeviceInterfaceType::none) {
      types.insert(type);
    }
  }
  return types;
}

}  // namespace vexal
