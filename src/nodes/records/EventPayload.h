// A polled event together with the number of bytes its value array really holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qvAPI.h"

namespace vexal {

/// Bounds every read of an event's value array by the bytes the connection actually decoded into it.
///
/// `QVEvent` carries no size of its data, so whoever fills an event passes the byte count of the
/// decoded payload alongside; the record, scope and vector decoders never read past it.
class EventPayload {
 public:
  /// `dataBytes`: bytes of the value array that hold decoded data (the payload length).
  EventPayload(const QVEvent& event, std::size_t dataBytes);

  /// For an event whose value pointer points at its own data area: bounded by that area's size.
  static EventPayload wholeDataArea(const QVEvent& event);

  const QVEvent& event() const { return event_; }
  uint32_t valueType() const { return static_cast<uint32_t>(event_.valueType); }
  uint32_t count() const { return event_.count; }
  /// The node path, read up to its NUL and never past the 256-byte field.
  std::string_view path() const;

  const uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

  /// Whether `bytes` bytes starting at `offset` lie inside the data.
  bool holds(std::size_t offset, std::size_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }

  /// Start of element `index` of an array of fixed-size records; throws QVAPIException when the
  /// element does not lie inside the data.
  const uint8_t* element(std::size_t index, std::size_t stride) const;

  /// Throws QVAPIException unless `bytes` bytes at `offset` lie inside the data.
  void require(std::size_t offset, std::size_t bytes, const char* what) const;

  /// The same event with its data starting `offset` bytes later (empty past the end): a record of
  /// variable length that lies at a fixed step within the event.
  EventPayload from(std::size_t offset) const;

 private:
  const QVEvent& event_;
  const uint8_t* data_;
  std::size_t size_;
};

}  // namespace vexal
