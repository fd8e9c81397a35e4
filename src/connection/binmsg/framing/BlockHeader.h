// Layout of the 12-byte block header of the binary message protocol.
#pragma once

#include <array>
#include <cstdint>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal::session_protocol {

constexpr uint32_t headerSize = 12;
/// Bytes of the path-length field of a path-bearing block.
constexpr uint32_t pathLengthSize = 2;

/// The decoded fields of one block header (reserved fields are ignored on receipt).
struct BlockHeader {
  MessageType type = 0;
  uint32_t blockLength = 0;
  uint16_t reference = 0;

  static BlockHeader decode(const unsigned char* bytes);
  /// The 12 header bytes for a block of `payloadSize` bytes after the header.
  static std::array<unsigned char, headerSize> encode(MessageType type, uint64_t payloadSize, uint16_t reference);
};

/// True when a block of this type and length carries a path length and path before its payload.
bool isPathBearing(MessageType type, uint32_t blockLength);

}  // namespace vexal::session_protocol
