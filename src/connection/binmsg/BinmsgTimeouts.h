// Time and memory limits of the binary message connection, kept apart so that tests can shorten them.
#pragma once

#include <cstdint>

#include "connection/ReplyTimeout.h"
#include "connection/transport/TransportLimits.h"

namespace vexal {

/// Durations of the binary message connection's waits, and the bound of what it keeps unpolled. The
/// defaults are the production values.
struct BinmsgTimeouts {
  /// Wait for the server's hello message after the client's request line.
  uint32_t helloMilliseconds = 15000;
  /// Default wait for the reply to a request.
  uint32_t replyMilliseconds = defaultReplyMilliseconds;
  /// The slowest link a data server may honestly be on: a message that keeps coming at this rate is never
  /// taken for one that will not come whole, however long it is (`session_protocol::BlockTimer`).
  uint64_t slowestLinkBytesPerSecond = 65536;
  /// Wait for the end of a transaction and for a synchronisation.
  uint32_t transactionMilliseconds = 60000;
  /// Wait for connect-device and disconnect-device replies.
  uint32_t deviceMilliseconds = 20000;
  /// Wait for the echoes of a legacy synchronisation, and for each vector chunk acknowledgement.
  uint32_t echoMilliseconds = 15000;
  uint32_t vectorAcknowledgeMilliseconds = 15000;
  /// A scope block spread over several messages waits this long for its continuation.
  int64_t scopeContinuationNanoseconds = 10'000'000'000;
  /// Unpolled node data older than this is dropped by the next reply wait (or the next look at the
  /// socket of a write that does not wait).
  int64_t pendingDataNanoseconds = 10'000'000'000;
  /// Once the bytes received and held for the queue reach this many, the node data in it that nobody
  /// polled is dropped (0: no bound); a receive stops taking more there, so that the drop comes first.
  uint64_t pendingDataBytes = uint64_t{1} << 30;
  /// Writes that do not wait read the socket at most this often.
  int64_t drainNanoseconds = 500'000'000;
  TransportLimits transport;
};

}  // namespace vexal
