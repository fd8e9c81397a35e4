// Time limits of the TCP transport, kept apart so that tests can shorten them.
#pragma once

#include <chrono>

namespace vexal {

/// How long the transport waits before it reports or gives up. The defaults are the
/// production values; tests pass shorter ones.
struct TransportLimits {
  /// A transfer still unfinished after this is logged once (the watchdog).
  std::chrono::milliseconds watchdog{10000};
  /// A transfer still unfinished after this fails with `ApiTimeoutException`: a peer that stops
  /// reading must not hang the caller.
  std::chrono::milliseconds transferLimit{60000};
  /// The TCP connect and the greeting line must complete within this.
  std::chrono::milliseconds connectLimit{15000};
};

}  // namespace vexal
