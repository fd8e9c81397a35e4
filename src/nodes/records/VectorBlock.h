// One block of a vector transfer as it stands in a polled event.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexal {

class EventPayload;

/// The fields of one `QVVectorData` record and the element bytes behind it that the event really holds.
struct VectorBlock {
  static constexpr std::size_t kRecordStride = 304;
  static constexpr std::size_t kBytesOffset = 296;

  uint64_t timestamp = 0;
  uint32_t sequenceNumber = 0;
  uint32_t blockNumber = 0;
  uint64_t totalElements = 0;
  uint64_t blockOffset = 0;
  uint32_t blockElements = 0;
  uint8_t flags = 0;
  uint8_t elementType = 0;
  uint32_t extraHeaderInfo = 0;
  const uint8_t* bytes = nullptr;
  /// Element bytes present behind the record; a block announcing more is refused.
  std::size_t bytesAvailable = 0;

  /// Record `index` of the event's array; throws QVAPIException when its head lies outside the data.
  static VectorBlock fromEvent(const EventPayload& event, std::size_t index);
};

}  // namespace vexal
