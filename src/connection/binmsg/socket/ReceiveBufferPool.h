// The receive pool of the raw session: receives kept outstanding, buffers given back once consumed (private header).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "connection/transport/ReadBufferTcpIp.h"
#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/binmsg/framing/FrameParser.h"

namespace vexal {

/// Pool of receive buffers with a fixed number of receives outstanding; parses collected
/// buffers in the order their receives were started.
class ScatterBufferReleasing {
 public:
  enum class BufferState : uint8_t { Idle = 1, Free = 2, Pending = 16, Ready = 32, Held = 64 };
  static constexpr uint64_t readSize = 0x100000;
  static constexpr size_t outstandingReceives = 13;
  static constexpr size_t shrinkThreshold = 15;

  explicit ScatterBufferReleasing(std::shared_ptr<HandleTcpIp> handle);
  ScatterBufferReleasing(const ScatterBufferReleasing&) = delete;
  ScatterBufferReleasing& operator=(const ScatterBufferReleasing&) = delete;

  /// Returns the buffers whose messages are all consumed, then drops released messages from the queue front.
  void releaseBuffers(SessionRawQueue& queue, session_protocol::StateEngine& engine);
  void refill();
  void collect();
  void shrink();
  void parse(SessionRawQueue& queue, session_protocol::StateEngine& engine);

  size_t poolSize() const { return pool_.size(); }
  size_t pendingCount() const { return pendingQueue_.size(); }
  BufferState state(size_t index) const { return states_.at(index); }

 private:
  void release(uint16_t id, session_protocol::StateEngine& engine);
  void start(size_t index);

  std::shared_ptr<HandleTcpIp> handle_;
  std::vector<std::shared_ptr<ReadBufferTcpIp>> pool_;
  std::vector<BufferState> states_;
  std::deque<size_t> pendingQueue_;
  std::deque<size_t> readyQueue_;
};

}  // namespace vexal
