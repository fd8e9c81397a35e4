/*
 * Decodes payload fields by moving a cursor towards the payload's end, with each read checked
 * against the bytes that remain. A read that does not fit throws and leaves its cursor where that
 * field began.
 */
#include "connection/binmsg/framing/PayloadReader.h"

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/framing/LittleEndian.h"

namespace vexal {

void requireBytes(PayloadCursor cursor, PayloadCursor end, uint64_t count) {
  // The order matters: with the cursor past the end, the negative difference would turn into a
  // huge unsigned count and pass.
  if (cursor > end || static_cast<uint64_t>(end - cursor) < count) reportCorruptedData();
}

namespace {
template <typename T>
T readNumber(PayloadCursor& cursor, PayloadCursor end) {
  requireBytes(cursor, end, sizeof(T));
  const T value = loadLittleEndian<T>(cursor);
  cursor += sizeof(T);
  return value;
}
}  // namespace

uint16_t readUInt16(PayloadCursor& cursor, PayloadCursor end) { return readNumber<uint16_t>(cursor, end); }
uint32_t readUInt32(PayloadCursor& cursor, PayloadCursor end) { return readNumber<uint32_t>(cursor, end); }
uint64_t readUInt64(PayloadCursor& cursor, PayloadCursor end) { return readNumber<uint64_t>(cursor, end); }

std::string_view readShortString(PayloadCursor& cursor, PayloadCursor end) {
  const uint16_t length = readUInt16(cursor, end);
  requireBytes(cursor, end, length);
  // The view borrows the payload's bytes, so it must not outlive their buffer.
  const std::string_view text(reinterpret_cast<const char*>(cursor), length);
  cursor += length;
  return text;
}

uint16_t readReplyCode(const SessionRawSequence& message) {
  PayloadCursor cursor = message.data;
  return readUInt16(cursor, message.data + message.length);
}

CommandStatus readCommandStatus(const SessionRawSequence& message) {
  PayloadCursor cursor = message.data;
  const PayloadCursor end = message.data + message.length;
  CommandStatus status;
  status.code = readUInt16(cursor, end);
  // Two bytes are a bare code. A payload of 3 to 5 bytes fails as corrupted, as its text length is
  // cut short; 9 bytes hold a code, the length 3 and three characters.
  if (message.length > 2) {
    const uint32_t length = readUInt32(cursor, end);
    requireBytes(cursor, end, length);
    if (length > 0) status.text.emplace(reinterpret_cast<const char*>(cursor), length);
  }
  return status;
}

}  // namespace vexal
