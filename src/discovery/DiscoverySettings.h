// Where discovery sends its requests and how long it listens: the production values and their seams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "discovery/LocalHostInfo.h"

namespace vexal {

/// UDP ports that data servers listen on for discovery requests, in the order they are asked.
inline const std::vector<std::uint16_t> kDiscoveryPorts{8019, 8017, 8018};

/// The settings of a discovery service. The defaults are those of the product: every local address
/// kind, the three discovery ports, hop limit 1, the multicast group and a 2000 ms listening window.
/// Tests replace the ports, the targets and the address source so that requests never leave the
/// loopback interface (or a network namespace of their own).
struct DiscoverySettings {
  std::uint32_t kindMask = 15;
  std::vector<std::uint16_t> ports = kDiscoveryPorts;
  std::uint64_t hopLimit = 1;
  /// Target of requests sent from a non-loopback address.
  std::string multicastGroup = "239.253.1.1";
  /// Target of requests sent from a loopback address.
  std::string loopbackTarget = "127.0.0.1";
  /// Listening window of `find` and `findAll`, in milliseconds.
  std::int64_t searchTimeoutMs = 2000;
  /// Source of the local addresses to send from; empty: getLocalAddresses(kindMask, 0x11).
  std::function<std::vector<LocalAddress>()> localAddresses;
  /// What one search keeps of the datagrams it receives, over all its sockets: any host of the
  /// network can send answers, and the search must not take whatever they add up to. Further
  /// datagrams are dropped, with one log line.
  std::size_t maxAnswers = 1024;
  std::size_t maxAnswerBytes = 1 << 20;
};

}  // namespace vexal
