// How long the block being received has been under way, by the receiver's clock.
#pragma once

#include <cstdint>

namespace vexal::session_protocol {

/// Decides when a block being received will not come whole: once it has been under way for the limit (a
/// reply's time-out) since its first byte came, however its bytes come. A header that announces more than
/// its sender sends then ends the stream whether the sender stopped inside the block or its later
/// messages fill it, while a stream of well-framed blocks, each soon whole, never ends for a reply that
/// comes late. Time the receiver spent away from the socket (more than `awayNanoseconds` between two looks
/// at it without a wait for bytes in between) does not count: its own full socket may have held the sender
/// back meanwhile.
class BlockTimer {
 public:
  static constexpr int64_t awayNanoseconds = 1'000'000'000;

  /// A limit of 0 or less: no block is ever overdue.
  explicit BlockTimer(int64_t limitNanoseconds) : limit_(limitNanoseconds) {}

  /// A look at the socket at `now` found the framing inside block `block` (0: between blocks); `waited`
  /// says whether the receiver waited for bytes since its previous look. True when the block has been
  /// under way for the limit.
  bool overdue(uint64_t block, int64_t now, bool waited);
  /// How long the block being received has been under way (0 between blocks).
  int64_t age() const { return age_; }
  /// A new stream: no block is under way and no look was taken.
  void reset();

 private:
  int64_t limit_;
  uint64_t block_ = 0;
  bool looked_ = false;
  int64_t lastLook_ = 0;
  int64_t age_ = 0;
};

}  // namespace vexal::session_protocol
