// Time limits of the binary message connection, kept apart so that tests can shorten them.
#pragma once

#include <cstdint>

#include "connection/TransportLimits.h"

namespace vexal {

/// Durations of the binary message connection's waits. The defaults are the production values.
struct BinmsgTimeouts {
  /// Wait for the server's hello message after the client's request line.
  uint32_t helloMilliseconds = 15000;
  /// Default wait for the reply to a request.
  uint32_t replyMilliseconds = 15000;
  /// Unpolled node data older than this is dropped by the next reply wait.
  int64_t pendingDataNanoseconds = 10'000'000'000;
  /// Writes that do not wait read the socket at most this often.
  int64_t drainNanoseconds = 500'000'000;
  TransportLimits transport;
};

}  // namespace vexal
