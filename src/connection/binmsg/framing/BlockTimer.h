// Whether the block being received keeps coming at the pace of an honest link, by the receiver's clock.
#pragma once

#include <cstdint>

namespace vexal::session_protocol {

/// Decides when a block being received will not come whole: once it has fallen behind the slowest link its
/// sender may be on (`slowestBytesPerSecond`) by the limit (a reply's time-out). From the end of its header on,
/// the time it is under way counts against it and every byte of it that arrives pays the time that byte takes
/// on that link; the balance never goes below nothing, so a block cannot save up for a pause. A block that
/// keeps coming at that rate or faster is never overdue, however long it is; one whose sender stopped is
/// overdue once it has stopped for the limit; one announced longer than what follows is overdue at the limit
/// whether its sender stopped or a stream slower than that link fills it (a faster stream fills it whole
/// before the limit, and no clock can tell that apart from an honest block). A header still arriving
/// announces nothing: it is not timed, however slowly its bytes come.
///
/// Time the receiver spent away from the socket counts as well, whatever its program did meanwhile, unless
/// the receiver found its socket full when it came back (`overdue` with `counts` false): its own full socket
/// may then have held the sender back, which is no fault of the block.
class BlockTimer {
 public:
  /// Looks more than this far apart, without a wait for bytes between them, are time away from the socket,
  /// after which the receiver asks whether its socket held the sender back.
  static constexpr int64_t awayNanoseconds = 1'000'000'000;

  /// A limit of 0 or less: no block is ever overdue.
  BlockTimer(int64_t limitNanoseconds, uint64_t slowestBytesPerSecond)
      : limit_(limitNanoseconds),
        nanosecondsPerByte_(slowestBytesPerSecond > 0 ? 1e9 / static_cast<double>(slowestBytesPerSecond) : 0) {}

  /// A look at the socket at `now` found the framing inside block `block` (0: between blocks, or in a
  /// header) after it had taken in `framedBytes` of the stream in all; `counts` says whether the time since
  /// the previous look counts for the block. True when the block has fallen behind by the limit.
  bool overdue(uint64_t block, uint64_t framedBytes, int64_t now, bool counts);
  /// Whether a look at `now` would end time away from the socket.
  bool away(int64_t now) const { return looked_ && now - lastLook_ > awayNanoseconds; }
  /// How far the block being received has fallen behind (0 between blocks).
  int64_t behind() const { return behind_; }
  /// The time the bytes of the block being received take on the slowest link, from the look that first found
  /// it on (0 between blocks): how long a wait for that block may last beyond its own limit while the block
  /// keeps the link's pace.
  int64_t earned() const {
    return block_ == 0 ? 0 : static_cast<int64_t>(static_cast<double>(lastBytes_ - firstBytes_) * nanosecondsPerByte_);
  }
  /// A new stream: no block is under way and no look was taken.
  void reset();

 private:
  int64_t limit_;
  double nanosecondsPerByte_;
  uint64_t block_ = 0;
  bool looked_ = false;
  int64_t lastLook_ = 0;
  uint64_t lastBytes_ = 0;
  uint64_t firstBytes_ = 0;
  int64_t behind_ = 0;
};

}  // namespace vexal::session_protocol
