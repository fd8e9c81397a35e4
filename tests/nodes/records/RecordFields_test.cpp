// The field tables of the sample records agree with the public header's C structures, field by field.
#include "nodes/records/RecordFields.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "nodes/qvDataAppend.h"
#include "qvAPI.h"

namespace vexal {
namespace {

/// A record whose table places its two fields where its members are not.
struct SwappedRecord {
  // The two 8-byte members fill the 16 bytes without a gap, so the stride cannot be the reason
  // when this record fails the layout check. The exchanged offsets in its table are.
  static constexpr std::size_t kEventStride = 16;
  uint64_t timestamp = 0;
  double value = 0;
};

}  // namespace

// An explicit specialization must stand in a namespace that encloses the primary template. The
// unnamed namespace does not, so it is closed before this and opened again after it.
template <>
struct RecordLayout<SwappedRecord> {
  using S = SwappedRecord;
  // The table puts value at 0 and timestamp at 8, while in memory timestamp is the member at 0 and
  // value the one at 8. The offsets still rise without overlap, so the table is wrong about memory
  // but not broken in itself.
  static constexpr std::tuple kFields{wireField("value", &S::value, 0, csv("value"), noMat, noHdf5),
                                      wireField("timestamp", &S::timestamp, 8, csv("timestamp"), noMat, noHdf5)};
};

namespace {

/// The table's names and offsets of one record, in wire order.
template <class Record>
std::vector<std::pair<std::string, std::size_t>> tableOf() {
  // withFields hands over the table's entries as one parameter pack, which expands into one name
  // and offset pair per entry. The names become std::string, so a later comparison is by text and
  // not by pointer.
  return withFields<Record>([](const auto&... f) {
    return std::vector<std::pair<std::string, std::size_t>>{{f.name, f.offset}...};
  });
}

using Layout = std::vector<std::pair<std::string, std::size_t>>;

// Vectors compare element by element, so a missing, extra, renamed or reordered field fails just
// as a wrong offset does. The stride is compared apart from the offsets because bytes behind the
// last field show in no offset.
TEST(RecordFields, OffsetsAreThoseOfThePublicStructures) {
  struct Case {
    const char* record;
    Layout table;
    // Expected side, written out by hand with offsetof, so it changes with the C header and not
    // with the tables under test.
    Layout header;
    std::size_t stride;
    std::size_t headerSize;
  };
  // The names are those of the record tables and need not match the C members: ch0 of the
  // auxiliary-input structure is listed as auxin0, and bits of the digital I/O structure as dio.
  const Case cases[] = {
      {"demodulator sample",
       tableOf<CoreDemodSample>(),
       {{"timestamp", offsetof(QVDemodSample, timeStamp)},
        {"x", offsetof(QVDemodSample, x)},
        {"y", offsetof(QVDemodSample, y)},
        {"frequency", offsetof(QVDemodSample, frequency)},
        {"phase", offsetof(QVDemodSample, phase)},
        {"dio", offsetof(QVDemodSample, dioBits)},
        {"trigger", offsetof(QVDemodSample, trigger)},
        {"auxin0", offsetof(QVDemodSample, auxIn0)},
        {"auxin1", offsetof(QVDemodSample, auxIn1)}},
       CoreDemodSample::kEventStride,
       sizeof(QVDemodSample)},
      {"auxiliary-input sample",
       tableOf<CoreAuxInSample>(),
       {{"timestamp", offsetof(QVAuxInSample, timeStamp)},
        {"auxin0", offsetof(QVAuxInSample, ch0)},
        {"auxin1", offsetof(QVAuxInSample, ch1)}},
       CoreAuxInSample::kEventStride,
       sizeof(QVAuxInSample)},
      {"digital I/O sample",
       tableOf<CoreDioSample>(),
       {{"timestamp", offsetof(QVDIOSample, timeStamp)}, {"dio", offsetof(QVDIOSample, bits)}},
       CoreDioSample::kEventStride,
       sizeof(QVDIOSample)},
      {"impedance sample",
       tableOf<CoreImpedanceSample>(),
       {{"timestamp", offsetof(QVImpedanceSample, timeStamp)},
        {"realz", offsetof(QVImpedanceSample, realz)},
        {"imagz", offsetof(QVImpedanceSample, imagz)},
        {"frequency", offsetof(QVImpedanceSample, frequency)},
        {"phase", offsetof(QVImpedanceSample, phase)},
        {"flags", offsetof(QVImpedanceSample, flags)},
        {"trigger", offsetof(QVImpedanceSample, trigger)},
        {"param0", offsetof(QVImpedanceSample, param0)},
        {"param1", offsetof(QVImpedanceSample, param1)},
        {"drive", offsetof(QVImpedanceSample, drive)},
        {"bias", offsetof(QVImpedanceSample, bias)}},
       CoreImpedanceSample::kEventStride,
       sizeof(QVImpedanceSample)},
      {"counter sample",
       tableOf<CoreCounterSample>(),
       {{"timestamp", offsetof(QVCounterSample, timeStamp)},
        {"counter", offsetof(QVCounterSample, counter)},
        {"trigger", offsetof(QVCounterSample, trigger)}},
       CoreCounterSample::kEventStride,
       sizeof(QVCounterSample)},
      {"trigger sample",
       tableOf<CoreTriggerSample>(),
       {{"timestamp", offsetof(QVTriggerSample, timeStamp)},
        {"sampletick", offsetof(QVTriggerSample, sampleTick)},
        {"trigger", offsetof(QVTriggerSample, trigger)},
        {"missedtriggers", offsetof(QVTriggerSample, missedTriggers)},
        {"awgtrigger", offsetof(QVTriggerSample, awgTrigger)},
        {"dio", offsetof(QVTriggerSample, dio)},
        {"sequenceindex", offsetof(QVTriggerSample, sequenceIndex)}},
       CoreTriggerSample::kEventStride,
       sizeof(QVTriggerSample)},
      {"time-stamped double",
       tableOf<CoreDouble>(),
       {{"timestamp", offsetof(QVDoubleDataTS, timeStamp)}, {"value", offsetof(QVDoubleDataTS, value)}},
       CoreDouble::kEventStride,
       sizeof(QVDoubleDataTS)},
      {"time-stamped integer",
       tableOf<CoreInteger>(),
       {{"timestamp", offsetof(QVIntegerDataTS, timeStamp)}, {"value", offsetof(QVIntegerDataTS, value)}},
       CoreInteger::kEventStride,
       sizeof(QVIntegerDataTS)},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each record that disagrees,
  // and the streamed name tells which one it was.
  for (const Case& c : cases) {
    EXPECT_EQ(c.table, c.header) << c.record;
    EXPECT_EQ(c.stride, c.headerSize) << c.record;
  }
}

TEST(RecordFields, RunsAreBlockCopiesExactlyWhereTheMembersLieAsTheTablesSay) {
  // Appending copies a run of these records in one block; a member moved in a record, or an offset
  // changed in its table, would turn that off without another sign.
  static_assert(detail::kWireLayout<CoreDemodSample>);
  // These are compile-time checks: a layout that no longer fits stops the build of this test, and
  // nothing is left to do at run time.
  static_assert(detail::kWireLayout<CoreAuxInSample>);
  static_assert(detail::kWireLayout<CoreImpedanceSample>);
  static_assert(detail::kWireLayout<CoreCounterSample>);
  static_assert(detail::kWireLayout<CoreDouble>);
  static_assert(detail::kWireLayout<CoreInteger>);
  // Field by field: records with a gap behind their fields, records without a table, and a table
  // that does not describe its record's memory.
  static_assert(!detail::kWireLayout<CoreDioSample>);
  // The last field, the 32-bit sequenceindex at 32, ends at byte 36, yet one element takes 40
  // bytes. Such a gap rules out the block copy.
  static_assert(!detail::kWireLayout<CoreTriggerSample>);
  static_assert(!detail::kWireLayout<CoreComplex>);
  // Size and stride agree here, so this fails on the offsets alone: the table says 0 for value,
  // but the member lies at 8.
  static_assert(!memoryIsWireLayout<SwappedRecord>());
}

TEST(RecordFields, OffsetsByName) {
  // Worked from the field sizes: timestamp, x and y take 8 bytes each, so frequency starts at 24.
  // In the impedance sample 8 + 4 * 8 + 4 gives 44 for trigger, and in the counter sample 8 + 4
  // gives 12, so one name has a different offset in each record.
  static_assert(fieldOffset<CoreDemodSample>("frequency") == 24);
  static_assert(fieldOffset<CoreImpedanceSample>("trigger") == 44);
  static_assert(fieldOffset<CoreCounterSample>("trigger") == 12);
  static_assert(fieldOffset<CoreDouble>("value") == 8);
  // Soundness is a separate question from block copying: the trigger sample passes here although
  // kWireLayout is false for it.
  static_assert(layoutIsSound<CoreTriggerSample>());
}

}  // namespace
}  // namespace vexal
