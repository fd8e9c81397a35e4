// One received binary-protocol message as the framing hands it to the connection.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace vexal {

/// Message type of a binary-protocol block; opaque to the framing except for the path rule.
using MessageType = uint16_t;

/// One message cut from the received byte stream; the payload stays in the buffer named by `bufferId`.
struct SessionRawSequence {
  /// The connection has finished with the message.
  static constexpr uint16_t consumed = 0x0001;
  /// The session has returned the message's buffer to its pool.
  static constexpr uint16_t released = 0x0002;
  /// The scope assembler keeps the message for a later block.
  static constexpr uint16_t held = 0x0004;

  MessageType type = 0;
  uint32_t length = 0;
  uint16_t reference = 0;
  const unsigned char* data = nullptr;
  std::string path;
  uint64_t sequence = 0;
  uint16_t bufferId = 0;
  uint16_t flags = 0;
  /// The records of a node-data message that were received straight into their destination
  /// (`recordBytes` of them); the payload then ends where they begin.
  const unsigned char* records = nullptr;
  uint32_t recordBytes = 0;

  bool isConsumed() const { return (flags & consumed) != 0; }
  bool isReleased() const { return (flags & released) != 0; }
  void markConsumed() { flags |= consumed; }
};

/// The connection's queue of received messages, oldest first.
using SessionRawQueue = std::deque<SessionRawSequence>;

}  // namespace vexal
