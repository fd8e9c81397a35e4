// One of the two alternating send buffers of the raw session (Boost.Asio; private header).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/transport/WriteBufferTcpIp.h"

namespace vexal {

/// Up to 64 byte segments (headers, swapped-in payloads, raw bytes) sent as one gathered write.
class GatherBufferSessionRaw {
 public:
  static constexpr uint64_t maxSegments = 64;
  static constexpr uint64_t byteCapacity = 0x20000;

  explicit GatherBufferSessionRaw(std::shared_ptr<HandleTcpIp> handle) : writer_(std::move(handle)) {}

  /// Adds the 12-byte header and, unless empty, the payload (swapped in, not copied).
  void transfer(MessageType type, uint16_t reference, std::vector<unsigned char>& payload);
  /// Adds a copy of raw bytes as one segment; returns the segment count.
  uint64_t transferRaw(const char* bytes, uint32_t length);
  /// True when one more message would cross the segment or byte limit.
  bool needsFlush() const { return segmentCount_ + 1 >= maxSegments || byteCount_ >= byteCapacity; }
  bool canTakeMessage() const { return segmentCount_ + 1 <= maxSegments - 1 && byteCount_ < byteCapacity; }
  uint64_t segmentCount() const { return segmentCount_; }
  uint64_t byteCount() const { return byteCount_; }
  void reset();
  void send();
  WriteBufferTcpIp& writer() { return writer_; }

 private:
  std::vector<unsigned char>& nextSegment();
  void throwIfFull() const;

  uint64_t segmentCount_ = 0;
  uint64_t byteCount_ = 0;
  std::vector<std::vector<unsigned char>> segments_;
  std::vector<boost::asio::const_buffer> sendList_;
  WriteBufferTcpIp writer_;
};

}  // namespace vexal
