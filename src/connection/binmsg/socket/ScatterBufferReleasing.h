// The receive pool of the raw session: receives kept outstanding, buffers given back once consumed (private header).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "connection/transport/ReadBufferTcpIp.h"

namespace vexal {

/// Pool of receive buffers with a fixed number of receives outstanding; parses collected
/// buffers in the order their receives were started. A buffer holds memory only from the moment
/// bytes arrive for it until its messages are consumed; memory given back is reused first, so a
/// stream cycles through few, recently touched buffers.
class ScatterBufferReleasing {
 public:
  enum class BufferState : uint8_t { Idle = 1, Free = 2, Pending = 16, Ready = 32, Held = 64 };
  static constexpr uint64_t readSize = 0x100000;
  static constexpr size_t outstandingReceives = 13;
  static constexpr size_t shrinkThreshold = 15;
  /// Byte stores kept for reuse when buffers are released; beyond these, a store goes back to its
  /// allocator, the process's kept stores (foundation/platform/KeptStores.h). A rule of its own in
  /// front of those on purpose: a store kept here is a whole receive store, taken again without a
  /// lock or a resize, and it is the only memory `storeForNextHead` places the next block's head in,
  /// so that a head that may not come takes no fresh memory. The process's kept stores are shared
  /// with the samples' storage and hand out raw memory, which a receive store cannot adopt.
  static constexpr size_t keptStores = 4;

  explicit ScatterBufferReleasing(std::shared_ptr<HandleTcpIp> handle);
  ScatterBufferReleasing(const ScatterBufferReleasing&) = delete;
  ScatterBufferReleasing& operator=(const ScatterBufferReleasing&) = delete;

  /// Returns the buffers whose messages are all consumed, then drops released messages from the queue front.
  void releaseBuffers(SessionRawQueue& queue, session_protocol::StateEngine& engine);
  void refill();
  /// Receives what the socket holds: into the stores of the outstanding receives, parsed one by one,
  /// and the rest of a large payload that spans receives straight into its room. Once the stores and
  /// the engine hold `heldLimit` bytes or more (0: no limit), it stops after the store it parsed, so
  /// that its caller can drop what waits unpolled before more comes.
  void receive(SessionRawQueue& queue, session_protocol::StateEngine& engine, uint64_t heldLimit = 0);
  /// Bytes received into stores that are not yet given back (their messages not all consumed).
  uint64_t heldBytes() const;
  void shrink();
  /// Whether the socket was found empty with nothing to parse since the last receive (that receive
  /// found it empty right after the records of a room, at the end of a block, or a wait after it ran
  /// out); asked once.
  bool takeDrained() { return std::exchange(drained_, false); }
  /// A wait for bytes ran out: the socket is empty, and the next receive can wait for bytes first
  /// unless bytes received already wait to be parsed.
  void markDrained() {
    drained_ = readyQueue_.empty() && (pendingQueue_.empty() || !pool_[pendingQueue_.front()]->finished());
  }

  size_t poolSize() const { return pool_.size(); }
  size_t pendingCount() const { return pendingQueue_.size(); }
  /// Buffers holding memory, for their own or kept for reuse.
  size_t storeCount() const;
  BufferState state(size_t index) const { return states_.at(index); }

 private:
  void release(uint16_t id, session_protocol::StateEngine& engine);
  /// Marks the buffer free and keeps its memory for the next receive (or lets it go).
  void makeFree(size_t index);
  /// Takes the buffer's memory, kept for the next receive (or let go).
  void makeSpare(ReadBufferTcpIp& buffer);
  /// Gives the buffer a kept store unless it has one; false when it has none and none is kept.
  bool adoptSpare(ReadBufferTcpIp& buffer);
  /// The next outstanding receive, given a kept store whose first `headBytes` are `room`, for the head
  /// of the next block to come in the same receive as the last records of a room; null when there is
  /// no head to expect or no kept store.
  ReadBufferTcpIp* storeForNextHead(uint64_t headBytes, std::pair<unsigned char*, uint64_t>& room);
  void start(size_t index);
  /// Performs the receive of `buffer` (at most `limit` bytes, 0: its read size) if the socket has
  /// bytes; true when it finished.
  bool read(ReadBufferTcpIp& buffer, uint64_t limit);
  /// Receives the rest of a large payload that spans receives straight into its room, once every
  /// byte received before it is parsed; true when the socket ran dry before the payload was whole.
  bool readDirect(SessionRawQueue& queue, session_protocol::StateEngine& engine);
  /// The receive of a room's last `size` bytes at `room` (none: 0), of the `following` blocks the engine
  /// placed behind it and of the next block's `head` (the start of the room of `next`); bytes that belong
  /// elsewhere go to the room of `next` too, in order, as if received there. True when the socket ran
  /// dry before all came.
  bool readFollowing(unsigned char* room, uint64_t size, uint32_t following, ReadBufferTcpIp& next,
                     std::pair<unsigned char*, uint64_t> head, SessionRawQueue& queue,
                     session_protocol::StateEngine& engine);
  /// Between blocks of a stream whose records go to rooms: the receive of the blocks expected next, each
  /// into its place (their records in the room the sink gives for the first and behind it), and of the
  /// head after them into the store of the next outstanding receive; bytes that belong elsewhere go to
  /// that store too, in order, as if received there. False when nothing was placed (the next head is
  /// then received alone) or all that was placed came; true when the socket ran dry before.
  bool readExpected(SessionRawQueue& queue, session_protocol::StateEngine& engine);
  /// Performs the next outstanding receive (at most `limit` bytes, 0: a whole store) and collects the
  /// finished ones in order; true when it took all it asked for (the socket may hold more).
  bool collectOne(uint64_t limit);
  void parse(SessionRawQueue& queue, session_protocol::StateEngine& engine);

  std::shared_ptr<HandleTcpIp> handle_;
  std::vector<std::shared_ptr<ReadBufferTcpIp>> pool_;
  std::vector<BufferState> states_;
  std::deque<size_t> pendingQueue_;
  std::deque<size_t> readyQueue_;
  std::vector<UnfilledBytes> spareStores_;
  bool drained_ = false;
};

}  // namespace vexal
