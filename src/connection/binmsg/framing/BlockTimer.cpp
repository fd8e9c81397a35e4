#include "connection/binmsg/framing/BlockTimer.h"

namespace vexal::session_protocol {

bool BlockTimer::overdue(uint64_t block, int64_t now, bool waited) {
  const int64_t since = looked_ && now > lastLook_ ? now - lastLook_ : 0;
  looked_ = true;
  lastLook_ = now;
  if (block == 0 || block != block_) {
    // Between blocks, or a block that began since the last look: nothing of its time is known before now.
    block_ = block;
    age_ = 0;
    return false;
  }
  if (waited || since <= awayNanoseconds) age_ += since;
  return limit_ > 0 && age_ >= limit_;
}

void BlockTimer::reset() {
  block_ = 0;
  looked_ = false;
  lastLook_ = 0;
  age_ = 0;
}

}  // namespace vexal::session_protocol
