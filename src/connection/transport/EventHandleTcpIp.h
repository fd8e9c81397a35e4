// Completion record of the transfer in progress on one transport buffer.
#pragma once

#include <cstdint>

namespace vexal {

/// Filled by the completion handler of a receive or send, read by `waitAsync`.
struct EventHandleTcpIp {
  bool finished = true;
  uint64_t bytesTransferred = 0;
  int64_t error = 0;
  bool timedOut = false;

  void reset() {
    finished = false;
    bytesTransferred = 0;
    error = 0;
    timedOut = false;
  }
};

}  // namespace vexal
