/*
 * Reads one record of a polled event by fixed byte offsets, leaving the element bytes where they
 * are.
 */
#include "nodes/records/VectorBlock.h"

#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"

namespace vexal {

VectorBlock VectorBlock::fromEvent(const EventPayload& event, std::size_t index) {
  const std::size_t start = index * kRecordStride;
  event.require(start, kBytesOffset, "vector block head");
  const uint8_t* p = event.data() + start;
  VectorBlock block;
  block.timestamp = detail::loadField<uint64_t>(p, 0);
  block.sequenceNumber = detail::loadField<uint32_t>(p, 8);
  block.blockNumber = detail::loadField<uint32_t>(p, 12);
  block.totalElements = detail::loadField<uint64_t>(p, 16);
  block.blockOffset = detail::loadField<uint64_t>(p, 24);
  block.blockElements = detail::loadField<uint32_t>(p, 32);
  block.flags = p[36];
  block.elementType = p[37];
  block.extraHeaderInfo = detail::loadField<uint32_t>(p, 40);
  // Points into the event's data, so the block is usable only while that data stays in place.
  block.bytes = p + kBytesOffset;
  // Cannot wrap below zero, because `require` has already thrown for a head outside the data.
  block.bytesAvailable = event.size() - start - kBytesOffset;
  return block;
}

}  // namespace vexal
