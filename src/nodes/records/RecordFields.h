// The field tables of the fixed-size sample records: name, member, wire offset and the columns of
// every file format, once.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "nodes/records/ByteLoad.h"
#include "nodes/records/SampleRecords.h"
#include "qvAPIEvents.h"

namespace vexal {

/// A field's column in CSV files: its title and the significant digits of a floating-point value.
struct CsvColumn {
  const char* title;
  int digits;
};

constexpr CsvColumn csv(const char* title, int digits = 6) { return {title, digits}; }

/// A field's column in MAT files: its name, none where the field is not written; a complex column
/// also names the field that holds its imaginary part (the field itself holds the real part).
struct MatColumn {
  const char* name = nullptr;
  const char* imaginaryField = nullptr;
};

constexpr MatColumn mat(const char* name) { return {name, nullptr}; }
constexpr MatColumn matComplex(const char* name, const char* imaginaryField) { return {name, imaginaryField}; }
inline constexpr MatColumn noMat{};

/// The element type of a field's column in HDF5 files, under the field's name; void where the
/// field has none.
template <class Element>
struct Hdf5Column {};

template <class Element>
inline constexpr Hdf5Column<Element> hdf5{};
inline constexpr Hdf5Column<void> noHdf5{};

/// One field of a sample record: the name it is published under, the record member that holds it, its
/// byte offset in the data server's record and its columns in the file formats. The wire type is the
/// member's type.
template <class Record, class Wire, class Hdf5Element>
struct RecordField {
  using WireType = Wire;
  using Hdf5Type = Hdf5Element;
  const char* name;
  Wire Record::*member;
  std::size_t offset;
  CsvColumn csv;
  MatColumn mat;
};

template <class Record, class Wire, class Hdf5Element>
constexpr RecordField<Record, Wire, Hdf5Element> wireField(const char* name, Wire Record::*member, std::size_t offset,
                                                           CsvColumn csv, MatColumn mat, Hdf5Column<Hdf5Element>) {
  return {name, member, offset, csv, mat};
}

/// The layout of a record type in the data server's events: `kFields`, a tuple of its fields in wire
/// order, the record's stride `Record::kEventStride`, and `CRecord`, the C interface's structure of
/// the record, which has the same fields at the same offsets. Only the records whose every field is
/// read as it stands have a layout.
template <class Record>
struct RecordLayout;

/// The records that have a field table.
template <class Record>
concept TabledRecord = requires {
  RecordLayout<Record>::kFields;
};

// clang-format off
template <>
struct RecordLayout<CoreDemodSample> {
  using S = CoreDemodSample;
  using CRecord = QVDemodSample;
  //                                  name         member          wire  CSV                MAT                HDF5
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0,  csv("timestamp"), mat("timestamp"), hdf5<uint64_t>),
                                      wireField("x",         &S::x,         8,  csv("x"),         mat("x"),         hdf5<double>),
                                      wireField("y",         &S::y,         16, csv("y"),         mat("y"),         hdf5<double>),
                                      wireField("frequency", &S::frequency, 24, csv("freq", 14),  mat("frequency"), hdf5<double>),
                                      wireField("phase",     &S::phase,     32, csv("phase"),     mat("phase"),     hdf5<double>),
                                      wireField("dio",       &S::dio,       40, csv("dio"),       mat("bits"),      hdf5<uint64_t>),
                                      wireField("trigger",   &S::trigger,   44, csv("trigger"),   noMat,            hdf5<uint64_t>),
                                      wireField("auxin0",    &S::auxin0,    48, csv("auxin0"),    mat("auxin0"),    hdf5<double>),
                                      wireField("auxin1",    &S::auxin1,    56, csv("auxin1"),    mat("auxin1"),    hdf5<double>)};
};

template <>
struct RecordLayout<CoreAuxInSample> {
  using S = CoreAuxInSample;
  using CRecord = QVAuxInSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0,  csv("timestamp"), mat("timestamp"), noHdf5),
                                      wireField("auxin0",    &S::ch0,       8,  csv("ch0"),       mat("ch0"),       noHdf5),
                                      wireField("auxin1",    &S::ch1,       16, csv("ch1"),       mat("ch1"),       noHdf5)};
};

template <>
struct RecordLayout<CoreDioSample> {
  using S = CoreDioSample;
  using CRecord = QVDIOSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0, csv("timestamp"), mat("timestamp"), noHdf5),
                                      wireField("dio",       &S::bits,      8, csv("bits"),      mat("bits"),      noHdf5)};
};

template <>
struct RecordLayout<CoreImpedanceSample> {
  using S = CoreImpedanceSample;
  using CRecord = QVImpedanceSample;
  static constexpr std::tuple kFields{
      wireField("timestamp", &S::timestamp, 0,  csv("timestamp"), mat("timestamp"),            hdf5<uint64_t>),
      wireField("realz",     &S::realz,     8,  csv("realz"),     matComplex("z", "imagz"),    hdf5<double>),
      wireField("imagz",     &S::imagz,     16, csv("imagz"),     noMat,                       hdf5<double>),
      wireField("frequency", &S::frequency, 24, csv("freq", 14),  mat("frequency"),            hdf5<double>),
      wireField("phase",     &S::phase,     32, csv("phase"),     mat("phase"),                hdf5<double>),
      wireField("flags",     &S::flags,     40, csv("flags"),     mat("flags"),                hdf5<uint32_t>),
      wireField("trigger",   &S::trigger,   44, csv("trigger"),   noMat,                       hdf5<uint32_t>),
      wireField("param0",    &S::param0,    48, csv("param0"),    mat("param0"),               hdf5<double>),
      wireField("param1",    &S::param1,    56, csv("param1"),    mat("param1"),               hdf5<double>),
      wireField("drive",     &S::drive,     64, csv("drive"),     mat("drive"),                hdf5<double>),
      wireField("bias",      &S::bias,      72, csv("bias"),      mat("bias"),                 hdf5<double>)};
};

template <>
struct RecordLayout<CoreCounterSample> {
  using S = CoreCounterSample;
  using CRecord = QVCounterSample;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0,  csv("timestamp"), mat("timestamp"), noHdf5),
                                      wireField("counter",   &S::counter,   8,  csv("counter"),   mat("counter"),   noHdf5),
                                      wireField("trigger",   &S::trigger,   12, csv("trigger"),   mat("trigger"),   noHdf5)};
};

template <>
struct RecordLayout<CoreTriggerSample> {
  using S = CoreTriggerSample;
  using CRecord = QVTriggerSample;
  static constexpr std::tuple kFields{
      wireField("timestamp",      &S::timestamp,      0,  csv("timeStamp"),      mat("timestamp"),     noHdf5),
      wireField("sampletick",     &S::sampletick,     8,  csv("sampleTick"),     mat("sampletick"),    noHdf5),
      wireField("trigger",        &S::trigger,        16, csv("trigger"),        mat("trigger"),       noHdf5),
      wireField("missedtriggers", &S::missedtriggers, 20, csv("missedTriggers"), mat("missedtrigger"), noHdf5),
      wireField("awgtrigger",     &S::awgtrigger,     24, csv("awgTrigger"),     mat("awgtrigger"),    noHdf5),
      wireField("dio",            &S::dio,            28, csv("dio"),            mat("dio"),           noHdf5),
      wireField("sequenceindex",  &S::sequenceindex,  32, csv("sequenceIndex"),  mat("sequenceindex"), noHdf5)};
};

template <>
struct RecordLayout<CoreDouble> {
  using S = CoreDouble;
  using CRecord = QVDoubleDataTS;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0, csv("timestamp"), mat("timestamp"), hdf5<uint64_t>),
                                      wireField("value",     &S::value,     8, csv("value"),     mat("value"),     hdf5<double>)};
};

template <>
struct RecordLayout<CoreInteger> {
  using S = CoreInteger;
  using CRecord = QVIntegerDataTS;
  static constexpr std::tuple kFields{wireField("timestamp", &S::timestamp, 0, csv("timestamp"), mat("timestamp"), hdf5<uint64_t>),
                                      wireField("value",     &S::value,     8, csv("value"),     mat("value"),     hdf5<int64_t>)};
};
// clang-format on

/// The field at position I of a record's table.
template <class Record, std::size_t I>
inline constexpr const auto& fieldAt = std::get<I>(RecordLayout<Record>::kFields);

/// The number of fields of a record's table.
template <class Record>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_const_t<decltype(RecordLayout<Record>::kFields)>>;

/// Calls `visit(std::integral_constant<std::size_t, I>{})` for every position I of a record's table, in
/// order, so that the visit reads the field as the constant `fieldAt<Record, I>`.
template <class Record, class Visit>
constexpr void forEachFieldAt(Visit&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (visit(std::integral_constant<std::size_t, I>{}), ...); }
  (std::make_index_sequence<kFieldCount<Record>>{});
}

/// The positions of the fields for which `Select{}(field)` holds, in table order.
template <class Record, class Select>
consteval auto selectFields() {
  constexpr auto chosen = std::apply([](const auto&... f) { return std::array<bool, sizeof...(f)>{Select{}(f)...}; },
                                     RecordLayout<Record>::kFields);
  constexpr std::size_t count = [&] {
    std::size_t n = 0;
    for (bool c : chosen) n += c ? 1 : 0;
    return n;
  }();
  std::array<std::size_t, count> positions{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i]) positions[n++] = i;
  return positions;
}

/// Whether T is a record with a field table and any field for which `Select{}(field)` holds.
template <class T, class Select>
consteval bool anyField() {
  if constexpr (TabledRecord<T>) {
    return selectFields<T, Select>().size() > 0;
  } else {
    return false;
  }
}

/// The position of the named field in the record's table; a name the record lacks does not compile.
template <class Record>
consteval std::size_t fieldIndex(std::string_view name) {
  std::size_t index = 0;
  std::size_t found = kFieldCount<Record>;
  std::apply([&](const auto&... f) { ((std::string_view(f.name) == name ? (found = index++) : index++), ...); },
             RecordLayout<Record>::kFields);
  if (found == kFieldCount<Record>) throw "the record has no field of this name";
  return found;
}

/// The byte offset of the named field in the record; a name the record lacks does not compile where
/// the offset is needed as a constant.
template <class Record>
consteval std::size_t fieldOffset(std::string_view name) {
  const auto offsets = std::apply([](const auto&... f) { return std::array<std::size_t, sizeof...(f)>{f.offset...}; },
                                  RecordLayout<Record>::kFields);
  return offsets[fieldIndex<Record>(name)];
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

namespace detail {

/// Whether `member` lies at bytes [offset, offset + its size) of the record: given another value, the
/// record's bytes change there and nowhere else.
template <class Record, class Wire>
constexpr bool memberLiesAt(Wire Record::*member, std::size_t offset) {
  std::array<unsigned char, sizeof(Wire)> zeros{};
  std::array<unsigned char, sizeof(Wire)> marks{};
  for (unsigned char& mark : marks) mark = 0xA5;
  Record before{};
  before.*member = std::bit_cast<Wire>(zeros);
  Record after = before;
  after.*member = std::bit_cast<Wire>(marks);
  using Bytes = std::array<unsigned char, sizeof(Record)>;
  const Bytes a = std::bit_cast<Bytes>(before);
  const Bytes b = std::bit_cast<Bytes>(after);
  for (std::size_t i = 0; i < sizeof(Record); ++i)
    if ((a[i] != b[i]) != (i >= offset && i < offset + sizeof(Wire))) return false;
  return true;
}

}  // namespace detail

/// Whether a record's memory is its wire layout: its fields fill the record's stride without a gap,
/// each member at its field's offset, so that a run of records is one block copy of their bytes in an
/// event. False for records without a field table.
template <class Record>
consteval bool memoryIsWireLayout() {
  if constexpr (!TabledRecord<Record>) {
    return false;
  } else {
    if (sizeof(Record) != Record::kEventStride) return false;
    // Gaps first: the bytes of a gap have no value that the members' check could read.
    return std::apply(
        [](const auto&... f) {
          return (sizeof(typename std::decay_t<decltype(f)>::WireType) + ...) == sizeof(Record) &&
                 (detail::memberLiesAt(f.member, f.offset) && ...);
        },
        RecordLayout<Record>::kFields);
  }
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

/// The record as the C interface's structure: every field at its offset in the data server's record,
/// which the structure repeats; bytes that no field covers are zero.
template <class Record>
typename RecordLayout<Record>::CRecord toCSample(const Record& record) {
  using CRecord = typename RecordLayout<Record>::CRecord;
  static_assert(sizeof(CRecord) == Record::kEventStride && std::is_trivially_copyable_v<CRecord>);
  CRecord out{};
  auto* bytes = reinterpret_cast<uint8_t*>(&out);
  std::apply([&](const auto&... f) { (detail::storeField(bytes, f.offset, record.*f.member), ...); },
             RecordLayout<Record>::kFields);
  return out;
}

/// The record that the C interface's structure holds, the counterpart of `toCSample`.
template <class Record>
Record fromCSample(const typename RecordLayout<Record>::CRecord& sample) {
  using CRecord = typename RecordLayout<Record>::CRecord;
  static_assert(sizeof(CRecord) == Record::kEventStride && std::is_trivially_copyable_v<CRecord>);
  Record record;
  decodeRecord(record, reinterpret_cast<const uint8_t*>(&sample));
  return record;
}

/// Calls `visit` once with every field of a record, in wire order, as its arguments.
template <class Record, class Visit>
decltype(auto) withFields(Visit&& visit) {
  return std::apply(visit, RecordLayout<Record>::kFields);
}

}  // namespace vexal
