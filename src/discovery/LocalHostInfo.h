// Facts about the local machine that discovery needs: host name, local addresses, instrument or not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal {

/// The class of an adapter a local address belongs to; single bits, so a mask selects several.
enum class LocalAddressKind : std::uint32_t { loopback = 1, usbLink = 2, dnsSuffix = 4, other = 8 };

/// One local address to discover on, ordered by kind, then by address text byte by byte.
struct LocalAddress {
  LocalAddressKind kind = LocalAddressKind::other;
  std::string address;  // numeric address text, or a host name for the optional host-name entries

  auto operator<=>(const LocalAddress&) const = default;
};

/// Option bits of getLocalAddresses.
namespace LocalAddressOption {
constexpr std::uint32_t ipv6 = 0x02;              // take IPv6 addresses too
constexpr std::uint32_t hostName = 0x04;          // add the host name (kind other)
constexpr std::uint32_t hostNameLocal = 0x08;     // add the host name + ".local" (kind other)
constexpr std::uint32_t loopbackAdapters = 0x10;  // take loopback adapters
}  // namespace LocalAddressOption

/// What discovery needs to know of one network adapter.
struct AdapterInfo {
  /// One unicast address of the adapter.
  struct Address {
    bool ipv6 = false;
    std::string text;
    bool transient = false;  // not to be used as a source address
  };
  std::string name;
  bool up = false;
  bool loopback = false;
  std::string dnsSuffix;
  std::string description;
  std::vector<Address> addresses;
};

/// The name of this machine in UTF-8 ("unknown" when the system gives an empty name). Throws
/// std::system_error when the system cannot tell.
std::string getHostName();

/// The adapters of this machine with their addresses, as the operating system lists them. Never
/// throws: a failure to read them gives an empty list.
std::vector<AdapterInfo> readSystemAdapters();

/// The classified, sorted, duplicate-free addresses of the given adapters, selected by kind mask
/// and options; `hostName` supplies the optional host-name entries.
std::vector<LocalAddress> classifyLocalAddresses(const std::vector<AdapterInfo>& adapters, std::uint32_t kindMask,
                                                 std::uint32_t options, const std::string& hostName);

/// classifyLocalAddresses over the system's adapters and host name.
std::vector<LocalAddress> getLocalAddresses(std::uint32_t kindMask, std::uint32_t options);

/// Whether the library runs on an instrument; always false for this client, fixed on first call.
bool runsOnInstrument();

}  // namespace vexal
