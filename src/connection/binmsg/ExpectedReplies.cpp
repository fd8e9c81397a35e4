#include "connection/binmsg/ExpectedReplies.h"

#include "connection/binmsg/BinmsgMessageTypes.h"

namespace vexal {

void ExpectedReplies::issued(uint16_t reference, Wait wait) {
  statusOnly_.set(reference, wait == Wait::StatusOnly);
  if (wait == Wait::Aside) {
    // Its replies come behind those of the request in progress, which goes on.
    aside_ = reference;
    return;
  }
  awaited_ = wait == Wait::Reply ? reference : 0;
  // A reference comes round again only after 65,535 others: a read aside still open then is long given up.
  if (reference == aside_) aside_ = 0;
}

void ExpectedReplies::clear() {
  awaited_ = 0;
  aside_ = 0;
  statusOnly_.reset();
  strayStatusKept_ = false;
  greeting_ = true;
  asked_.clear();
}

bool ExpectedReplies::keep(MessageType type, uint16_t reference) {
  if (reference == 0) return greeting_;
  if (reference == awaited_ || reference == aside_) return true;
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
