// A position in the connection's queue of received messages that survives removals at the front.
#pragma once

#include <cstdint>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal {

/// Index into the received-message queue that keeps pointing at the same message while
/// consumed messages leave the queue at its front.
class SequenceCursor {
 public:
  void update(const SessionRawQueue& queue);
  void advance() { ++index_; }
  void stepBack() { --index_; }
  bool hasMore(uint64_t count) const { return index_ < count; }
  uint64_t index() const { return index_; }

 private:
  bool initialised_ = false;
  uint64_t lastSeenFront_ = 0;
  uint64_t index_ = 0;
};

}  // namespace vexal
