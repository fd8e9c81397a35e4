/*
 * Pairs an event with a byte count and checks reads of its value array against that count. The
 * constructor and wholeDataArea set the limit, element and require enforce it by throwing, and
 * from narrows it to a later part. The event is held by reference, so it must outlive the payload.
 */
#include "nodes/records/EventPayload.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/Exceptions.h"

namespace vexal {

EventPayload::EventPayload(const QVEvent& event, std::size_t dataBytes)
    : event_(event),
      data_(static_cast<const uint8_t*>(event.value)),
      size_(data_ ? dataBytes : 0) {}

EventPayload EventPayload::wholeDataArea(const QVEvent& event) {
  // A value pointer that leads elsewhere gets size 0, so element then throws for every index.
  const bool ownArea = event.value == static_cast<const void*>(event.data);
  return EventPayload(event, ownArea ? sizeof(event.data) : 0);
}

std::string_view EventPayload::path() const {
  return std::string_view(event_.path, strnlen(event_.path, sizeof(event_.path)));
}

const uint8_t* EventPayload::element(std::size_t index, std::size_t stride) const {
  // Dividing first keeps index * stride from overflowing: 100 bytes at stride 24 hold 4 elements,
  // so index 3 passes and index 4 throws.
  if (stride != 0 && index < size_ / stride && holds(index * stride, stride)) return data_ + index * stride;
  VEXAL_THROW(QVAPIException("Event data of " + std::to_string(size_) + " bytes holds no element " +
                             std::to_string(index) + " of " + std::to_string(stride) + " bytes."));
}

void EventPayload::require(std::size_t offset, std::size_t bytes, const char* what) const {
  if (!holds(offset, bytes))
    VEXAL_THROW(QVAPIException(std::string("Event data of ") + std::to_string(size_) + " bytes is too short for the " +
                               what + "."));
}

EventPayload EventPayload::from(std::size_t offset) const {
  // The tail refers to the same event, so its count() is still that of the whole event.
  EventPayload tail(*this);
  const std::size_t skipped = std::min(offset, size_);
  tail.data_ += skipped;
  tail.size_ -= skipped;
  return tail;
}

}  // namespace vexal
