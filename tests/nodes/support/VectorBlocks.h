// Test helper: vector transfer blocks written into events in the QVVectorData layout.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/records/VectorBlock.h"
#include "nodes/support/EventBuilder.h"

namespace vexal::testing {

/// The fields of one block; `bytes` follow the 296-byte head.
struct BlockSpec {
  uint32_t blockNumber = 0;
  uint64_t totalElements = 0;
  uint64_t blockOffset = 0;
  uint32_t blockElements = 0;
  uint8_t flags = 0;
  uint8_t elementType = 0;
  uint32_t extraHeaderInfo = 0;
  uint32_t sequenceNumber = 0;
  uint64_t timestamp = 1000;
  // Left empty, the event ends right after the head.
  std::vector<uint8_t> bytes;
};

// Returning the builder by value keeps the event's `value` pointer valid: it points into the
// heap-allocated event, which does not move with the builder.
inline EventBuilder blockEvent(const BlockSpec& layout, uint32_t valueType = 67) {
  EventBuilder b(valueType, 1, "/dev1/vector");
  // put() writes sizeof(T) bytes, so the field types of BlockSpec fix the layout: the 32-bit
  // sequence number at 8 ends where the block number starts at 12.
  b.put(0, layout.timestamp)
      .put(8, layout.sequenceNumber)
      .put(12, layout.blockNumber)
      .put(16, layout.totalElements)
      .put(24, layout.blockOffset)
      .put(32, layout.blockElements)
      .put(36, layout.flags)
      .put(37, layout.elementType)
      .put(40, layout.extraHeaderInfo)
      .size(VectorBlock::kBytesOffset);
  // Must come after size(): bytes() raises the size from 296 to 296 + n, while a later size() call
  // would cut it back to the head.
  if (!layout.bytes.empty()) b.bytes(VectorBlock::kBytesOffset, layout.bytes.data(), layout.bytes.size());
  return b;
}

// Values wrap at 256: iota(3, 254) gives 254, 255, 0.
inline std::vector<uint8_t> iota(std::size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

}  // namespace vexal::testing
