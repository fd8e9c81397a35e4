// Bounds-checked readers of the little-endian fields of binary-protocol payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connection/binmsg/framing/ReceivedMessage.h"

namespace vexal {

/// Status code and optional text of a command-status message (type 16).
struct CommandStatus {
  uint16_t code = 0;
  std::optional<std::string> text;
};

/// Reads little-endian values at a cursor that it advances; a read past `end` is corrupted data.
using PayloadCursor = const unsigned char*;

uint16_t readUInt16(PayloadCursor& cursor, PayloadCursor end);
uint32_t readUInt32(PayloadCursor& cursor, PayloadCursor end);
uint64_t readUInt64(PayloadCursor& cursor, PayloadCursor end);
/// A 16-bit length followed by that many characters, seen where they lie in the payload.
std::string_view readShortString(PayloadCursor& cursor, PayloadCursor end);
/// Fails as corrupted data unless `count` bytes remain.
void requireBytes(PayloadCursor cursor, PayloadCursor end, uint64_t count);

/// The first 16-bit word of a message's payload.
uint16_t readReplyCode(const SessionRawSequence& message);
/// Status and, when the payload carries a non-empty one, the text of a command-status message.
CommandStatus readCommandStatus(const SessionRawSequence& message);

}  // namespace vexal
