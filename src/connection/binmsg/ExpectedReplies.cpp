#include "connection/binmsg/ExpectedReplies.h"

#include "connection/binmsg/BinmsgMessageTypes.h"

namespace vexal {

void ExpectedReplies::issued(uint16_t reference, Wait wait) {
  statusOnly_.set(reference, wait == Wait::StatusOnly);
  // A reference comes round again only after 65,535 others: a read aside or a fence of it is long over.
  if (reference == pastFence_) pastFence_ = 0;
  if (wait == Wait::Aside || wait == Wait::Fence) {
    // Its replies come behind those of the request in progress, which goes on.
    (wait == Wait::Aside ? aside_ : fence_) = reference;
    return;
  }
  if (reference == aside_) aside_ = 0;
  settled();
  awaited_ = wait == Wait::Reply ? reference : 0;
}

void ExpectedReplies::settled() {
  awaited_ = 0;
  if (fence_ == 0) return;
  pastFence_ = fence_;
  fence_ = 0;
}

void ExpectedReplies::clear() {
  awaited_ = 0;
  aside_ = 0;
  fence_ = 0;
  pastFence_ = 0;
  statusOnly_.reset();
  strayStatusKept_ = false;
  greeting_ = true;
  asked_.clear();
}

bool ExpectedReplies::keep(MessageType type, uint16_t reference) {
  if (reference == 0) return greeting_;
  if (reference == awaited_ || reference == aside_ || reference == fence_) return true;
  if (reference == pastFence_) return false;
  if (type != binmsg::commandStatus) return false;
  if (statusOnly_.test(reference)) {
    statusOnly_.reset(reference);
    return true;
  }
  if (strayStatusKept_) return false;
  strayStatusKept_ = true;
  return true;
}

}  // namespace vexal
