#include "discovery/LocalHostInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

// Address flags of /proc/net/if_inet6 (the kernel's IFA_F_* bits) that mark an IPv6 address the
// system will not use as a source yet or at all: still in or failed duplicate address detection.
constexpr unsigned kTentative = 0x40;
constexpr unsigned kDadFailed = 0x08;

/// The IPv6 addresses (32 hex digits, as /proc writes them) that are not usable as a source.
std::set<std::string> unusableIpv6Addresses() {
  std::set<std::string> unusable;
  std::ifstream table("/proc/net/if_inet6");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string hex, index, prefix, scope, flags;
    if (fields >> hex >> index >> prefix >> scope >> flags) {
      const unsigned value = static_cast<unsigned>(std::stoul(flags, nullptr, 16));
      if ((value & (kTentative | kDadFailed)) != 0) {
        unusable.insert(hex);
      }
    }
  }
  return unusable;
}

std::string hexOf(const unsigned char* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

AdapterInfo& adapterNamed(std::vector<AdapterInfo>& adapters, const std::string& name) {
  const auto found =
      std::find_if(adapters.begin(), adapters.end(), [&](const AdapterInfo& adapter) { return adapter.name == name; });
  if (found != adapters.end()) {
    return *found;
  }
  AdapterInfo& adapter = adapters.emplace_back();
  adapter.name = name;
  return adapter;
}

/// The numeric text of an interface address, as the system writes it (IPv6 with its scope id).
std::optional<AdapterInfo::Address> addressOf(const sockaddr* address, const std::set<std::string>& unusable) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) == nullptr) {
      return std::nullopt;
    }
    return AdapterInfo::Address{.ipv6 = false, .text = text, .transient = false};
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  if (inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text) == nullptr) {
    return std::nullopt;
  }
  std::string written = text;
  if (v6->sin6_scope_id != 0) {
    written += "%" + std::to_string(v6->sin6_scope_id);
  }
  const bool transient = unusable.count(hexOf(v6->sin6_addr.s6_addr, sizeof v6->sin6_addr.s6_addr)) != 0;
  return AdapterInfo::Address{.ipv6 = true, .text = written, .transient = transient};
}

LocalAddressKind kindOf(const AdapterInfo& adapter) {
  if (adapter.dnsSuffix == "usb_local" && adapter.description.find("RNDIS") != std::string::npos) {
    return LocalAddressKind::usbLink;
  }
  if (!adapter.dnsSuffix.empty()) {
    return LocalAddressKind::dnsSuffix;
  }
  return adapter.loopback ? LocalAddressKind::loopback : LocalAddressKind::other;
}

bool selected(LocalAddressKind kind, std::uint32_t kindMask) {
  return (static_cast<std::uint32_t>(kind) & kindMask) != 0;
}

}  // namespace

std::string getHostName() {
  char name[1024] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "gethostname");
  }
  // Linux host names are byte strings that the system keeps as given (in practice ASCII); they are
  // passed on unchanged as UTF-8.
  const std::string text(name);
  return text.empty() ? "unknown" : text;
}

std::vector<AdapterInfo> readSystemAdapters() {
  std::vector<AdapterInfo> adapters;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    return adapters;
  }
  const std::set<std::string> unusable = unusableIpv6Addresses();
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) {
      continue;
    }
    AdapterInfo& adapter = adapterNamed(adapters, entry->ifa_name);
    // An adapter counts as up when it is both switched on and operational (carrier present), as an
    // operational status of "up" says; Linux keeps no DNS suffix or description text per adapter,
    // so both stay empty.
    adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    adapter.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (entry->ifa_addr == nullptr ||
        (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6)) {
      continue;
    }
    if (auto address = addressOf(entry->ifa_addr, unusable)) {
      adapter.addresses.push_back(std::move(*address));
    } else {
      VEXAL_LOG(error) << "Failed to convert address";
    }
  }
  ::freeifaddrs(list);
  return adapters;
}

std::vector<LocalAddress> classifyLocalAddresses(const std::vector<AdapterInfo>& adapters, std::uint32_t kindMask,
                                                 std::uint32_t options, const std::string& hostName) {
  std::set<LocalAddress> entries;
  for (const AdapterInfo& adapter : adapters) {
    if (!adapter.up) {
      continue;
    }
    if (adapter.loopback && (options & LocalAddressOption::loopbackAdapters) == 0) {
      continue;
    }
    const LocalAddressKind kind = kindOf(adapter);
    if (!selected(kind, kindMask)) {
      continue;
    }
    for (const AdapterInfo::Address& address : adapter.addresses) {
      if (address.transient || (address.ipv6 && (options & LocalAddressOption::ipv6) == 0)) {
        continue;
      }
      entries.insert(LocalAddress{kind, address.text});
    }
  }
  if (selected(LocalAddressKind::other, kindMask)) {
    if ((options & LocalAddressOption::hostName) != 0) {
      entries.insert(LocalAddress{LocalAddressKind::other, hostName});
    }
    if ((options & LocalAddressOption::hostNameLocal) != 0) {
      entries.insert(LocalAddress{LocalAddressKind::other, hostName + ".local"});
    }
  }
  return {entries.begin(), entries.end()};
}

std::vector<LocalAddress> getLocalAddresses(std::uint32_t kindMask, std::uint32_t options) {
  const bool wantsHostName = selected(LocalAddressKind::other, kindMask) &&
                             (options & (LocalAddressOption::hostName | LocalAddressOption::hostNameLocal)) != 0;
  return classifyLocalAddresses(readSystemAdapters(), kindMask, options, wantsHostName ? getHostName() : std::string());
}

bool runsOnInstrument() {
  static const bool onInstrument = false;
  return onInstrument;
}

}  // namespace vexal
