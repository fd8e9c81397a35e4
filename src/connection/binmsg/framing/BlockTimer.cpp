#include "connection/binmsg/framing/BlockTimer.h"

#include <algorithm>

namespace vexal::session_protocol {

bool BlockTimer::overdue(uint64_t block, uint64_t framedBytes, int64_t now, bool counts) {
  const int64_t since = looked_ && now > lastLook_ ? now - lastLook_ : 0;
  const uint64_t arrived = looked_ && framedBytes > lastBytes_ ? framedBytes - lastBytes_ : 0;
  looked_ = true;
  lastLook_ = now;
  lastBytes_ = framedBytes;
  if (block == 0 || block != block_) {
    // Between blocks, or a block announced since the last look: nothing of its time is known before now.
    block_ = block;
    firstBytes_ = framedBytes;
    behind_ = 0;
    return false;
  }
  // The bytes that came since the last look belong to this block: each pays what it takes on the slowest
  // link, up to where the block is level with that link.
  const double paid = static_cast<double>(arrived) * nanosecondsPerByte_;
  const int64_t due = behind_ + (counts ? since : 0);
  behind_ = paid >= static_cast<double>(due) ? 0 : due - static_cast<int64_t>(paid);
  return limit_ > 0 && behind_ >= limit_;
}

void BlockTimer::reset() {
  block_ = 0;
  looked_ = false;
  lastLook_ = 0;
  lastBytes_ = 0;
  firstBytes_ = 0;
  behind_ = 0;
}

}  // namespace vexal::session_protocol
