// Test helper: polled events made of sample records, as the detectors receive them.
#pragma once

#include <cstring>
#include <memory>
#include <ostream>
#include <vector>

#include "nodes/records/EventPayload.h"
#include "qvAPI.h"
#include "trigger/TriggerEvent.h"

namespace vexal {

/// Readable trigger events in test failures.
inline void PrintTo(const TriggerEvent& e, std::ostream* out) {
  *out << "{" << e.timestamp << ", 0x" << std::hex << e.bits << std::dec << "}";
}

}  // namespace vexal

namespace vexal::test {

/// One event buffer, reused for every event a test feeds.
class TriggerEventBuffer {
 public:
  TriggerEventBuffer() : event_(std::make_unique<QVEvent>()) { event_->value = event_->data; }

  /// An event of `valueType` holding `records` back to back.
  template <typename Record>
  EventPayload make(uint32_t valueType, const std::vector<Record>& records) {
    return makeRaw(valueType, static_cast<uint32_t>(records.size()), records.data(), records.size() * sizeof(Record));
  }

  EventPayload makeRaw(uint32_t valueType, uint32_t count, const void* bytes, std::size_t size) {
    event_->valueType = valueType;
    event_->count = count;
    if (size != 0) std::memcpy(event_->data, bytes, size);
    return EventPayload(*event_, size);
  }

 private:
  std::unique_ptr<QVEvent> event_;
};

/// A demodulator sample at `t` with x = `x` (y 0) and the trigger field `trigger`.
inline QVDemodSample demod(uint64_t t, double x, uint32_t trigger = 0, uint32_t dio = 0) {
  QVDemodSample s{};
  s.timeStamp = t;
  s.x = x;
  s.dioBits = dio;
  s.trigger = trigger;
  return s;
}

/// Demodulator samples with x = `values`, the first at `t0` and the next each `dt` ticks later.
inline std::vector<QVDemodSample> demodSeries(const std::vector<double>& values, uint64_t t0 = 100, uint64_t dt = 10,
                                              uint32_t trigger = 0) {
  std::vector<QVDemodSample> samples;
  for (std::size_t i = 0; i < values.size(); ++i) samples.push_back(demod(t0 + i * dt, values[i], trigger));
  return samples;
}

}  // namespace vexal::test
