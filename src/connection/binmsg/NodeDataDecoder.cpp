/*
 * Decodes node-data messages into caller-owned events. fillEvent reads value type, count and path
 * in wire order, then hands the rest of the payload to setEventData, which copies a plain value as
 * it is or unpacks a vector frame behind a QVVectorData head. A vector transfer that failed on the
 * server, or a frame that does not fit its vector, still yields an event, marked by the transfer
 * error flag; lengths and types that cannot be represented throw instead.
 */
#include "connection/binmsg/NodeDataDecoder.h"
#include "connection/binmsg/BinmsgMessageTypes.h"

#include <algorithm>
#include <cstring>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "foundation/Exceptions.h"
#include "foundation/ResultCodes.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/Utf8Text.h"
#include "foundation/utilities/VectorElementType.h"

namespace vexal {

namespace {

constexpr uint16_t vectorFrameHeaderSize = 32;
constexpr size_t maxPathLength = 255;
constexpr uint8_t lastFrameFlag = 0x01;
constexpr uint8_t transferErrorFlag = 0x02;
constexpr uint32_t asciizElementType = QV_VECTOR_ELEMENT_TYPE_ASCIIZ;
// One less than maxVectorFrameData, so that the terminating null written behind the text still
// fits the event.
constexpr uint64_t maxAsciizElements = 4193999;
// The framing refuses longer node data as corrupted: nothing longer can be decoded here.
static_assert(session_protocol::StateEngine::maxNodeDataBlock == session_protocol::headerSize + sizeof(uint16_t) +
                                                                     sizeof(uint32_t) + sizeof(uint16_t) +
                                                                     maxPathLength + maxEventSize);

QVVectorData& vectorHead(QVEvent& event) { return *reinterpret_cast<QVVectorData*>(event.data); }

unsigned char* vectorBytes(QVEvent& event) { return event.data + offsetof(QVVectorData, data); }

// Describes a vector without elements whose transfer failed. The time stamp is not touched: the
// caller has already read it from the payload.
void setErrorFrame(QVVectorData& head) {
  head.sequenceNumber = 0;
  head.blockNumber = 0;
  head.totalElements = 0;
  head.blockOffset = 0;
  head.blockElements = 0;
  head.flags = transferErrorFlag;
  head.elementType = 0;
  head.extraHeaderInfo = 0;
}

// The payload is an 8-byte time stamp, a 2-byte frame length, a header of eight 32-bit words and
// then the data. The frame length counts header and data together, so a length of 132 means 100
// bytes of data.
uint64_t setEventVectorData(PayloadCursor cursor, PayloadCursor end, QVEvent& event) {
  QVVectorData& head = vectorHead(event);
  requireBytes(cursor, end, 10);
  head.timeStamp = readUInt64(cursor, end);
  const uint16_t frameLength = readUInt16(cursor, end);

  // These two lengths stand for a failed transfer and carry no frame header; with length 4 a
  // status code follows, which is logged. The event is still delivered, with the error flag set.
  if (frameLength == 0 || frameLength == 4) {
    setErrorFrame(head);
    if (frameLength == 4) {
      requireBytes(cursor, end, 4);
      const uint16_t status = readUInt16(cursor, end);
      VEXAL_LOG(error) << "Error on vector read: " << resultCodeMessage(deviceStatusToResultCode(status));
    } else {
      VEXAL_LOG(error) << "Found a vector transfer error by payload length 0, which will trigger a flag 0x02.";
    }
    return offsetof(QVVectorData, data);
  }

  requireBytes(cursor, end, vectorFrameHeaderSize);
  uint32_t word[8];
  for (uint32_t& w : word) w = readUInt32(cursor, end);
  const uint32_t dataLength = static_cast<uint32_t>(frameLength) - vectorFrameHeaderSize;
  requireBytes(cursor, end, dataLength);
  if (dataLength > maxVectorFrameData) {
    VEXAL_LOG(error) << "Vector frame larger than max event size";
    VEXAL_THROW(ApiLengthException());
  }
  // The range is checked before the cast, so that a number beyond the last known type never
  // becomes an enum value.
  const uint64_t elementSize = word[2] <= QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE
                                   ? elementTypeSize(static_cast<QVVectorElementType_enum>(word[2]))
                                   : 0;
  if (elementSize == 0)
    VEXAL_THROW(QVTypeMismatchException("The data server sent a vector frame of the unknown element type " +
                                        std::to_string(word[2]) + "."));
  // The offset and total come from the server. Frames carry whole 32-bit words (their offsets count
  // words): the last may run up to 3 bytes past the total to fill its last word, and those are cut. A frame
  // that begins past the total, or reaches a word or more beyond it, is no part of the vector: its transfer
  // is flagged as failed, never handed out cut, and the session goes on.
  const uint64_t totalBytes = word[3];
  // With a total of 10 bytes and a word offset of 2, the frame begins at byte 8 and room is 2.
  // Four bytes of data pass, and 2 of them count; 8 bytes reach the limit of room + 4 and flag the
  // frame. The product is taken in 64 bits because a 32-bit one could wrap.
  const uint64_t offsetBytes = static_cast<uint64_t>(word[5]) * 4;
  const uint64_t room = offsetBytes > totalBytes ? 0 : totalBytes - offsetBytes;
  const bool pastTotal = offsetBytes > totalBytes || dataLength >= room + 4;
  if (pastTotal)
    VEXAL_LOG(error) << "Vector frame of " << dataLength << " bytes at byte " << offsetBytes << " of "
                     << escapeInvalidUtf8(std::string_view(event.path, strnlen(event.path, sizeof event.path)))
                     << " reaches past its total of " << totalBytes << " bytes.";
  const uint64_t blockBytes = std::min<uint64_t>(dataLength, room);

  // Filling bytes are copied too and count in the returned size; blockElements alone says how much
  // belongs to the vector.
  if (dataLength > 0) std::memcpy(vectorBytes(event), cursor, dataLength);
  head.sequenceNumber = 0;
  head.blockNumber = word[1];
  head.totalElements = totalBytes / elementSize;
  head.blockOffset = offsetBytes / elementSize;
  head.blockElements = static_cast<uint32_t>(blockBytes / elementSize);
  // word[1] counts frames from 0 and word[0] is their number: frame 2 of 3 is the last. The sum is
  // made in 64 bits, as 0xFFFFFFFF + 1 would otherwise wrap to 0 and match a frame count of 0.
  head.flags = static_cast<uint8_t>((static_cast<uint64_t>(word[1]) + 1 == word[0] ? lastFrameFlag : 0) |
                                    (word[4] != 0 || pastTotal ? transferErrorFlag : 0));
  head.elementType = static_cast<uint8_t>(word[2]);
  head.extraHeaderInfo = word[7];

  if (word[2] == asciizElementType) {
    const char* text = reinterpret_cast<const char*>(vectorBytes(event));
    const size_t length = strnlen(text, head.blockElements);
    if (length != head.blockElements) {
      VEXAL_LOG(warning) << "Vector frame of type ASCIIZ contains null-characters (" << event.path
                         << "). The number of vector elements (" << head.blockElements
                         << ") does not match the string length (" << length << ").";
    }
    if (head.blockElements > maxAsciizElements) VEXAL_THROW(ApiLengthException());
    // The null goes right behind the counted elements, where it may replace a filling byte. It is
    // not part of blockElements.
    vectorBytes(event)[head.blockElements] = 0;
  }
  return offsetof(QVVectorData, data) + dataLength;
}

}  // namespace

bool isVectorValueType(uint32_t valueType) {
  return valueType == QV_VALUE_TYPE_VECTOR_DATA ||
         (valueType >= QV_VALUE_TYPE_FENWY_WAVEFORM_VECTOR && valueType <= QV_VALUE_TYPE_FENWY_DEMODULATOR_VECTOR);
}

uint64_t plainValueSize(PayloadCursor cursor, PayloadCursor end) {
  // Checked before the subtraction, whose negative result would turn into a huge unsigned size.
  if (cursor > end) reportCorruptedData();
  const uint64_t size = static_cast<uint64_t>(end - cursor);
  if (size > maxEventSize) {
    VEXAL_LOG(error) << "Node data larger than max event size";
    VEXAL_THROW(ApiLengthException());
  }
  return size;
}

uint64_t setEventData(PayloadCursor cursor, PayloadCursor end, QVEvent& event) {
  if (cursor > end) reportCorruptedData();
  // The value pointer refers to the event's own data area, so it must be set again if the event is
  // copied elsewhere.
  event.value = event.data;
  if (isVectorValueType(event.valueType)) {
    return setEventVectorData(cursor, end, event);
  }
  const uint64_t size = plainValueSize(cursor, end);
  // An empty value copies nothing, which keeps memcpy from being called with a pointer that may be
  // null.
  if (size > 0) std::memcpy(event.data, cursor, size);
  return size;
}

uint64_t ApiDeserializer::fillEvent(const SessionRawSequence& message, QVEvent& event) {
  if (message.type != binmsg::nodeData)
    VEXAL_THROW(QVException("The message sequence contents do not represent a node value."));
  PayloadCursor cursor = message.data;
  const PayloadCursor end = message.data + message.length;
  event.valueType = readUInt16(cursor, end);
  event.count = readUInt32(cursor, end);
  const uint16_t pathLength = readUInt16(cursor, end);
  if (pathLength > maxPathLength) {
    // Named by as much of it as came (an event holds no more than its first 255 bytes).
    const auto shown = static_cast<size_t>(std::min<int64_t>(end - cursor, maxPathLength));
    VEXAL_THROW(QVException("The node path contained in the message sequence is too large. The data server sent "
                            "node data of a path of " +
                            std::to_string(pathLength) + " bytes: '" +
                            escapeInvalidUtf8(std::string_view(reinterpret_cast<const char*>(cursor), shown)) +
                            "...'."));
  }
  // The length is at most 255 here, so path and terminating null take no more than 256 bytes of
  // the event.
  requireBytes(cursor, end, pathLength);
  std::memcpy(event.path, cursor, pathLength);
  event.path[pathLength] = '\0';
  cursor += pathLength;
  return setEventData(cursor, end, event);
}

}  // namespace vexal
