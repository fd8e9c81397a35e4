// How the detectors read the elements of a polled event: per sample type its layout and fields.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/SampleRecords.h"
#include "qvAPIEvents.h"
#include "trigger/qvTrigger.h"

namespace vexal::detail {

/// Per sample type of the detectors: the event value types it is read from, its record layout (the
/// C structure of the event), the signal a level detector compares and the bit fields the other
/// detectors test. Fields are read in place from the event's bytes.
template <typename T>
struct TriggerSample;

template <>
struct TriggerSample<CoreDemodSample> {
  using Record = QVDemodSample;
  static bool reads(std::uint32_t valueType) { return valueType == QV_VALUE_TYPE_DEMOD_SAMPLE; }
  static SignalReader signal(const qvTrigger& trigger) { return trigger.demodSignal(); }
  static std::uint32_t eventBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, trigger));
  }
  static std::uint32_t digitalBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, dioBits));
  }
  static std::uint32_t hardwareBits(const std::uint8_t* p) { return eventBits(p); }
};

template <>
struct TriggerSample<CoreImpedanceSample> {
  using Record = QVImpedanceSample;
  static bool reads(std::uint32_t valueType) { return valueType == QV_VALUE_TYPE_IMPEDANCE_SAMPLE; }
  static SignalReader signal(const qvTrigger& trigger) { return trigger.impedanceSignal(); }
  static std::uint32_t eventBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, trigger));
  }
  static std::uint32_t digitalBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, flags));
  }
  static std::uint32_t hardwareBits(const std::uint8_t* p) { return eventBits(p); }
};

template <>
struct TriggerSample<CoreAuxInSample> {
  using Record = QVAuxInSample;
  static bool reads(std::uint32_t valueType) { return valueType == QV_VALUE_TYPE_AUXIN_SAMPLE; }
  static SignalReader signal(const qvTrigger& trigger) { return trigger.auxInSignal(); }
  static std::uint32_t eventBits(const std::uint8_t*) { return 0; }
};

template <>
struct TriggerSample<CoreDioSample> {
  using Record = QVDIOSample;
  static bool reads(std::uint32_t valueType) { return valueType == QV_VALUE_TYPE_DIO_SAMPLE; }
  static std::uint32_t eventBits(const std::uint8_t*) { return 0; }
  static std::uint32_t digitalBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, bits));
  }
};

template <>
struct TriggerSample<CoreCounterSample> {
  using Record = QVCounterSample;
  static bool reads(std::uint32_t valueType) { return valueType == QV_VALUE_TYPE_COUNTER_SAMPLE; }
  static std::uint32_t eventBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, trigger));
  }
  static std::uint32_t hardwareBits(const std::uint8_t* p) { return eventBits(p); }
  static std::uint32_t counter(const std::uint8_t* p) { return loadField<std::uint32_t>(p, offsetof(Record, counter)); }
};

template <>
struct TriggerSample<CoreTriggerSample> {
  using Record = QVTriggerSample;
  static bool reads(std::uint32_t valueType) { return valueType == QV_VALUE_TYPE_TRIGGER_SAMPLE; }
  static std::uint32_t eventBits(const std::uint8_t* p) {
    return loadField<std::uint32_t>(p, offsetof(Record, trigger));
  }
  static std::uint32_t hardwareBits(const std::uint8_t* p) { return eventBits(p); }
};

/// Scalars carry no time of their own: every element gets the caller's timestamp. The timestamped
/// forms (value types 32 and 33) pair each value with a time that the detectors do not use.
template <std::uint32_t BareType, std::uint32_t StampedType, SignalReader::Kind Kind>
struct ScalarTriggerSample {
  using Record = void;
  static bool reads(std::uint32_t valueType) { return valueType == BareType || valueType == StampedType; }
  static std::uint32_t eventBits(const std::uint8_t*) { return 0; }
  /// The value is the element itself; `TriggerSamples` points at it in both forms.
  static SignalReader signal(const qvTrigger&) { return {Kind, 0, 0}; }
};

template <>
struct TriggerSample<double>
    : ScalarTriggerSample<QV_VALUE_TYPE_DOUBLE_DATA, QV_VALUE_TYPE_DOUBLE_DATA_TS, SignalReader::Kind::real> {};
template <>
struct TriggerSample<std::int64_t>
    : ScalarTriggerSample<QV_VALUE_TYPE_INTEGER_DATA, QV_VALUE_TYPE_INTEGER_DATA_TS, SignalReader::Kind::integer> {};

/// The elements of one event of records of type T, read in place. An event of a value type the
/// detector does not read has no elements for it; an event whose data is shorter than its count
/// announces throws.
template <typename T>
class TriggerSamples {
 public:
  TriggerSamples(const EventPayload& event, std::uint64_t callerTime) : callerTime_(callerTime) {
    if (!TriggerSample<T>::reads(event.valueType())) return;
    if constexpr (std::is_arithmetic_v<T>) {
      // Bare values, or (timestamp, value) pairs: point at the value.
      const bool stamped = event.valueType() >= QV_VALUE_TYPE_DOUBLE_DATA_TS;
      stride_ = stamped ? 16 : 8;
      offset_ = stamped ? 8 : 0;
    } else {
      stride_ = sizeof(typename TriggerSample<T>::Record);
    }
    event.require(0, std::size_t{event.count()} * stride_, "trigger samples");
    data_ = event.data() + offset_;
    size_ = event.count();
  }

  std::size_t size() const { return size_; }
  /// The bytes of element `i`.
  const std::uint8_t* operator[](std::size_t i) const { return data_ + i * stride_; }

  std::uint64_t time(const std::uint8_t* element) const {
    if constexpr (std::is_arithmetic_v<T>) {
      return callerTime_;
    } else {
      return loadField<std::uint64_t>(element, 0);
    }
  }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t stride_ = 0;
  std::size_t offset_ = 0;
  std::uint64_t callerTime_;
};

}  // namespace vexal::detail
