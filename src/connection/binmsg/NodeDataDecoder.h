// Decoding of binary-protocol node-data payloads into poll events.
#pragma once

#include <cstdint>

#include "connection/binmsg/framing/PayloadReader.h"
#include "connection/binmsg/framing/ReceivedMessage.h"
#include "qvAPI.h"

namespace vexal {

/// Bytes of the data area of a `QVEvent`.
constexpr uint64_t maxEventSize = 0x400000;
/// Largest vector-frame data that fits behind the `QVVectorData` head in an event.
constexpr uint64_t maxVectorFrameData = 4194000;

/// Turns node-data messages (type 15) into `QVEvent` records: plain values are copied
/// verbatim, vector frames are unpacked into one `QVVectorData` block.
class ApiDeserializer {
 public:
  /// Decodes a whole node-data message: value type, count, path, then the value payload.
  /// Returns the bytes of the data area that hold the decoded value.
  static uint64_t fillEvent(const SessionRawSequence& message, QVEvent& event);
};

/// Decodes the value payload into an event whose value type, count and path are already set;
/// returns the bytes of the data area that hold the decoded value.
uint64_t setEventData(PayloadCursor cursor, PayloadCursor end, QVEvent& event);

/// Bytes of a plain (not vector) value payload; `ApiLengthException` when they would not fit an event.
uint64_t plainValueSize(PayloadCursor cursor, PayloadCursor end);

/// True for the value types whose payload is one vector frame.
bool isVectorValueType(uint32_t valueType);

}  // namespace vexal
