// The discovery service: one search for data servers over UDP, run on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/DiscoveryRecords.h"
#include "discovery/DiscoverySettings.h"

namespace vexal {

/// Sends the discovery request from every local address to every discovery port, listens for the
/// answers for a fixed time and keeps the servers and devices found until the next search. It
/// starts no thread; one service carries out one search at a time (callers serialise).
class MulticastDiscovery {
 public:
  /// The service with the product's targets and the given address kinds, ports and hop limit.
  MulticastDiscovery(std::uint32_t kindMask, std::vector<std::uint16_t> ports, std::uint64_t hopLimit);
  /// The service with all settings given (tests inject loopback ports and address sources).
  explicit MulticastDiscovery(DiscoverySettings settings);
  ~MulticastDiscovery();
  MulticastDiscovery(const MulticastDiscovery&) = delete;
  MulticastDiscovery& operator=(const MulticastDiscovery&) = delete;

  /// One search for servers; the device id takes no part in it (choosing among the results is the
  /// caller's task).
  void find(const std::string& deviceId, std::int64_t timeoutMs);

  /// One search for servers over the settings' listening window.
  void findAll();

  /// One search with empty device and server filters.
  void discoverAll(std::uint8_t content, std::int64_t timeoutMs);

  /// One search: lasts at least timeoutMs, then replaces `devices` and `servers` (unless no local
  /// address qualifies, which leaves them as they were). Throws when the random source fails, a
  /// local address text is no IP address or a socket cannot be closed.
  void discover(std::uint8_t content, const std::vector<std::string>& deviceFilter,
                const std::vector<std::string>& serverFilter, std::int64_t timeoutMs);

  const std::vector<DiscoveredDevice>& devices() const { return devices_; }
  const std::vector<DiscoveredServer>& servers() const { return servers_; }
  const DiscoverySettings& settings() const { return settings_; }

 private:
  // Asio's event loop stays out of this header, which the connectivity service and the bindings
  // include.
  struct EventLoop;

  DiscoverySettings settings_;
  std::unique_ptr<EventLoop> loop_;
  std::string hostName_;
  std::vector<DiscoveredDevice> devices_;
  std::vector<DiscoveredServer> servers_;
};

/// A new request id: the host name, "-" and a random version-4 UUID in lower-case canonical form,
/// drawn from the operating system's random source (throws std::system_error "getrandom" when it
/// gives no bytes).
std::string makeRequestId(const std::string& hostName);

}  // namespace vexal
