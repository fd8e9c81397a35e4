/*
 * Translates between the 12 header bytes on the wire and their fields, and tells from type and
 * length whether a path follows. Type lies at offset 0, block length at 4 and reference at 8.
 */
#include "connection/binmsg/framing/BlockHeader.h"

#include <algorithm>

#include "connection/binmsg/framing/LittleEndian.h"

namespace vexal::session_protocol {

namespace {
// Server replies and the few requests whose payload starts with something other than a path.
constexpr std::array<MessageType, 17> typesWithoutPath = {1,  3,  6,  10, 12, 14, 15, 16, 22,
                                                          23, 24, 25, 32, 36, 38, 50, 51};
}  // namespace

BlockHeader BlockHeader::decode(const unsigned char* bytes) {
  BlockHeader header;
  header.type = loadLittleEndian<uint16_t>(bytes);
  header.blockLength = loadLittleEndian<uint32_t>(bytes + 4);
  header.reference = loadLittleEndian<uint16_t>(bytes + 8);
  return header;
}

std::array<unsigned char, headerSize> BlockHeader::encode(MessageType type, uint64_t payloadSize, uint16_t reference) {
  // Zeroed first, so the bytes that no field covers go out as 0.
  std::array<unsigned char, headerSize> bytes{};
  storeLittleEndian<uint16_t>(bytes.data(), type);
  // The length on the wire counts the header too: 5 payload bytes give 17. The sum must fit 32
  // bits.
  storeLittleEndian<uint32_t>(bytes.data() + 4, static_cast<uint32_t>(payloadSize + headerSize));
  storeLittleEndian<uint16_t>(bytes.data() + 8, reference);
  return bytes;
}

bool isPathBearing(MessageType type, uint32_t blockLength) {
  if (blockLength == headerSize) return false;
  // A type missing from the list counts as path-bearing.
  return std::find(typesWithoutPath.begin(), typesWithoutPath.end(), type) == typesWithoutPath.end();
}

}  // namespace vexal::session_protocol
