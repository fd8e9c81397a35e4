/*
 * Corrects the index by how far the front message's sequence number has moved since the last
 * update.
 */
#include "connection/binmsg/framing/SequenceCursor.h"

namespace vexal {

void SequenceCursor::update(const SessionRawQueue& queue) {
  if (queue.empty()) {
    index_ = 0;
    return;
  }
  const uint64_t front = queue.front().sequence;
  if (initialised_) {
    const uint64_t moved = front - lastSeenFront_;
    // Index 5 with the front moved from 10 to 13 becomes 2; if the cursor's own message has left,
    // it restarts at 0.
    index_ = moved < index_ ? index_ - moved : 0;
  } else {
    initialised_ = true;
  }
  lastSeenFront_ = front;
}

}  // namespace vexal
