// Shared pieces of the fuzz targets that drive a binary message connection over a scripted socket.
#pragma once

#include <cstdint>
#include <memory>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgTimeouts.h"

namespace vexal::test {

/// Short limits: with the stepping clock below every wait for a reply that the script lacks ends
/// after a few dozen receives, without sleeping.
inline BinmsgTimeouts fuzzTimeouts() {
  BinmsgTimeouts timeouts;
  timeouts.helloMilliseconds = 1000;
  timeouts.replyMilliseconds = 1000;
  timeouts.transactionMilliseconds = 1000;
  timeouts.deviceMilliseconds = 1000;
  timeouts.echoMilliseconds = 1000;
  timeouts.vectorAcknowledgeMilliseconds = 200;
  timeouts.scopeContinuationNanoseconds = 1'000'000'000;
  timeouts.pendingDataNanoseconds = 2'000'000'000;
  return timeouts;
}

/// A clock that moves 50 ms on with every reading, so that runs do not depend on the machine's speed.
inline TimeTracker::Clock steppingClock() {
  auto now = std::make_shared<int64_t>(0);
  return [now] { return *now += 50'000'000; };
}

/// The API level an input byte selects.
inline QVAPIVersion_enum fuzzLevel(uint8_t selector) {
  static constexpr QVAPIVersion_enum levels[] = {QV_API_VERSION_0, QV_API_VERSION_1, QV_API_VERSION_4, QV_API_VERSION_5,
                                                 QV_API_VERSION_6};
  return levels[selector % 5];
}

}  // namespace vexal::test
