// Test helper: builds a polled event in memory, field by field at the offsets of the C layouts.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "nodes/records/EventPayload.h"
#include "qvAPI.h"

namespace vexal::testing {

/// A heap-allocated QVEvent whose data is written at explicit offsets; tracks the bytes written.
class EventBuilder {
 public:
  explicit EventBuilder(uint32_t valueType, uint32_t count = 1, const std::string& path = "/dev1/node")
      : event_(std::make_unique<QVEvent>()) {
    event_->valueType = valueType;
    event_->count = count;
    std::memset(event_->path, 0, sizeof(event_->path));
    std::memcpy(event_->path, path.data(), std::min(path.size(), sizeof(event_->path) - 1));
    event_->value = event_->data;
  }

  template <typename T>
  EventBuilder& put(std::size_t offset, T value) {
    std::memcpy(event_->data + offset, &value, sizeof(T));
    size_ = std::max(size_, offset + sizeof(T));
    return *this;
  }
  EventBuilder& bytes(std::size_t offset, const void* data, std::size_t n) {
    std::memcpy(event_->data + offset, data, n);
    size_ = std::max(size_, offset + n);
    return *this;
  }
  /// Declares the data size, for example to cut an event short.
  EventBuilder& size(std::size_t n) {
    size_ = n;
    return *this;
  }

  std::size_t size() const { return size_; }
  QVEvent& event() { return *event_; }
  EventPayload payload() const { return EventPayload(*event_, size_); }

 private:
  std::unique_ptr<QVEvent> event_;
  std::size_t size_ = 0;
};

}  // namespace vexal::testing
