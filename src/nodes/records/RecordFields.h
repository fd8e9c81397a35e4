// The field tables of the fixed-size sample records: name, member, wire offset and wire type, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "nodes/records/ByteLoad.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

/// One field of a sample record: the name it is published under, the record member that holds it and
/// its byte offset in the data server's record. The wire type is the member's type.
template <class Record, class Wire>
struct RecordField {
  using WireType = Wire;
  const char* name;
  Wire Record::*member;
  std::size_t offset;
};

template <class Record, class Wire>
constexpr RecordField<Record, Wire> wireField(const char* name, Wire Record::*member, std::size_t offset) {
  return {name, member, offset};
}

/// The layout of a record type in the data server's events: `kFields`, a tuple of its fields in wire
/// order, and the record's stride `Record::kEventStride`. Only the records whose every field is read
/// as it stands have a layout.
template <class Record>
struct RecordLayout;

template <>
struct RecordLayout<CoreDemodSample> {
  using S = CoreDemodSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0),
                                      wireField("x", &S::x, 8),
                                      wireField("y", &S::y, 16),
                                      wireField("frequency", &S::frequency, 24),
                                      wireField("phase", &S::phase, 32),
                                      wireField("dio", &S::dio, 40),
                                      wireField("trigger", &S::trigger, 44),
                                      wireField("auxin0", &S::auxin0, 48),
                                      wireField("auxin1", &S::auxin1, 56)};
};

template <>
struct RecordLayout<CoreAuxInSample> {
  using S = CoreAuxInSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0), wireField("auxin0", &S::ch0, 8),
                                      wireField("auxin1", &S::ch1, 16)};
};

template <>
struct RecordLayout<CoreDioSample> {
  using S = CoreDioSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0), wireField("dio", &S::bits, 8)};
};

template <>
struct RecordLayout<CoreImpedanceSample> {
  using S = CoreImpedanceSample;
  static constexpr std::tuple kFields{
      wireField("timestamp", &S::timestamp, 0), wireField("realz", &S::realz, 8),
      wireField("imagz", &S::imagz, 16),        wireField("frequency", &S::frequency, 24),
      wireField("phase", &S::phase, 32),        wireField("flags", &S::flags, 40),
      wireField("trigger", &S::trigger, 44),    wireField("param0", &S::param0, 48),
      wireField("param1", &S::param1, 56),      wireField("drive", &S::drive, 64),
      wireField("bias", &S::bias, 72)};
};

template <>
struct RecordLayout<CoreCounterSample> {
  using S = CoreCounterSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0), wireField("counter", &S::counter, 8),
                                      wireField("trigger", &S::trigger, 12)};
};

template <>
struct RecordLayout<CoreTriggerSample> {
  using S = CoreTriggerSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0),
                                      wireField("sampletick", &S::sampletick, 8),
                                      wireField("trigger", &S::trigger, 16),
                                      wireField("missedtriggers", &S::missedtriggers, 20),
                                      wireField("awgtrigger", &S::awgtrigger, 24),
                                      wireField("dio", &S::dio, 28),
                                      wireField("sequenceindex", &S::sequenceindex, 32)};
};

template <>
struct RecordLayout<CoreDouble> {
  using S = CoreDouble;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0), wireField("value", &S::value, 8)};
};

template <>
struct RecordLayout<CoreInteger> {
  using S = CoreInteger;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0), wireField("value", &S::value, 8)};
};

/// The byte offset of the named field in the record; a name the record lacks does not compile where
/// the offset is needed as a constant.
template <class Record>
consteval std::size_t fieldOffset(std::string_view name) {
  std::size_t offset = Record::kEventStride;
  std::apply([&](const auto&... f) { ((std::string_view(f.name) == name ? (offset = f.offset, 0) : 0), ...); },
             RecordLayout<Record>::kFields);
  if (offset == Record::kEventStride) throw "the record has no field of this name";
  return offset;
}

/// Whether the fields lie in wire order, each behind the one before and all within the record's stride.
template <class Record>
consteval bool layoutIsSound() {
  bool sound = true;
  std::size_t end = 0;
  std::apply(
      [&](const auto&... f) {
        ((sound = sound && f.offset >= end, end = f.offset + sizeof(typename std::decay_t<decltype(f)>::WireType)),
         ...);
      },
      RecordLayout<Record>::kFields);
  return sound && end <= Record::kEventStride;
}

/// Reads every field of a record from its bytes in an event.
template <class Record>
void decodeRecord(Record& record, const uint8_t* bytes) {
  static_assert(layoutIsSound<Record>(), "a field lies outside the record or overlaps the one before");
  std::apply(
      [&](const auto&... f) {
        ((record.*f.member = detail::loadField<typename std::decay_t<decltype(f)>::WireType>(bytes, f.offset)), ...);
      },
      RecordLayout<Record>::kFields);
}

/// Calls `visit` once with every field of a record, in wire order, as its arguments.
template <class Record, class Visit>
decltype(auto) withFields(Visit&& visit) {
  return std::apply(visit, RecordLayout<Record>::kFields);
}

}  // namespace vexal
