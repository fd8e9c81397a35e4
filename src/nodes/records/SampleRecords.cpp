/*
 * Builds sample records from the bytes of an event. Records with a field table go through
 * decodeRecord, while the others load their fields here at explicit offsets. In both cases the
 * event's bounds are checked before the first load, and data that is too short throws
 * QVAPIException instead of giving a partial record. Lengths and counts found inside the data are
 * checked against the bytes that are really there before they are used.
 */
#include "nodes/records/SampleRecords.h"

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/Exceptions.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/RecordFields.h"

namespace vexal {

using detail::loadField;

CoreDemodSample::CoreDemodSample(const EventPayload& event, std::size_t index) {
  // element vouches for a whole stride, and decodeRecord asserts at compile time that the table's
  // fields end within it, so the single check covers every field.
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreAuxInSample::CoreAuxInSample(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreDioSample::CoreDioSample(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreImpedanceSample::CoreImpedanceSample(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

// For example, realz 3 and imagz 4 give 5.
double CoreImpedanceSample::absZ() const { return std::sqrt(realz * realz + imagz * imagz); }
// The angle is in radians, and atan2 keeps the quadrant: realz -1 with imagz 1 gives about 2.356,
// where the arctangent of the quotient would give -0.785.
double CoreImpedanceSample::phaseZ() const { return std::atan2(imagz, realz); }

CoreCounterSample::CoreCounterSample(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreTriggerSample::CoreTriggerSample(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreDouble::CoreDouble(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreInteger::CoreInteger(const EventPayload& event, std::size_t index) {
  decodeRecord(*this, event.element(index, kEventStride));
}

CoreComplex::CoreComplex(const EventPayload& event, std::size_t index) {
  // This record has no field table because its value joins two wire doubles, at bytes 8 and 16, in
  // one member.
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  value = {loadField<double>(p, 8), loadField<double>(p, 16)};
}

namespace {

// A byte array's length comes from the data server; it must fit in the data behind it.
std::string readByteArray(const EventPayload& event, std::size_t lengthOffset) {
  // The four length bytes must be present before they can be read, and this check also keeps
  // lengthOffset + 4 within the data for the next one.
  event.require(lengthOffset, 4, "byte array length");
  const uint32_t length = loadField<uint32_t>(event.data(), lengthOffset);
  if (!event.holds(lengthOffset + 4, length))
    VEXAL_THROW(QVAPIException("Event data of " + std::to_string(event.size()) +
                               " bytes is too short for a byte array of " + std::to_string(length) + " bytes."));
  // The explicit length keeps NUL bytes inside the value, and a length of 0 gives an empty string.
  // With lengthOffset 8 and length 5 the text takes bytes 12 to 16, so the event needs 17 bytes.
  return std::string(reinterpret_cast<const char*>(event.data() + lengthOffset + 4), length);
}

// Names sit in fixed-width fields that a faulty sender may leave without a terminator.
std::string readFixedName(const uint8_t* field, std::size_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  // A name that fills the field has no NUL, so strnlen stops at the width instead of running into
  // the bytes behind it.
  return std::string(text, strnlen(text, width));
}

}  // namespace

CoreString CoreString::fromByteArray(const EventPayload& event) {
  CoreString result;
  result.value = readByteArray(event, 0);
  return result;
}

CoreString CoreString::fromByteArrayWithTimestamp(const EventPayload& event) {
  // The 12 bytes are the 8-byte timestamp and the 4-byte length that follows it; the text itself
  // is checked in readByteArray.
  event.require(0, 12, "time-stamped byte array");
  CoreString result;
  result.timestamp = loadField<uint64_t>(event.data(), 0);
  result.value = readByteArray(event, 8);
  return result;
}

CoreTreeChange CoreTreeChange::fromOldRecord(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kOldEventStride);
  // The old record carries no timestamp, so that member keeps its initial value.
  CoreTreeChange result;
  result.action = loadField<uint32_t>(p, 0);
  result.name = readFixedName(p + 4, 32);
  return result;
}

CoreTreeChange CoreTreeChange::fromRecord(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  CoreTreeChange result;
  result.timestamp = loadField<uint64_t>(p, 0);
  result.action = loadField<uint32_t>(p, 8);
  // The name field is 36 bytes wide here, against 32 in the old record, and follows the timestamp
  // and action at byte 12.
  result.name = readFixedName(p + 12, 36);
  return result;
}

CoreAsyncReply::CoreAsyncReply(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  sampletimestamp = loadField<uint64_t>(p, 8);
  command = loadField<uint16_t>(p, 16);
  resultcode = loadField<uint16_t>(p, 18);
  tag = loadField<uint32_t>(p, 20);
}

CorePwaWave::CorePwaWave(const EventPayload& event) {
  // This must come first: the bin check below subtracts kHeadBytes from the size, which would wrap
  // round to a huge number for a shorter event.
  event.require(0, kHeadBytes, "PWA wave head");
  const uint8_t* p = event.data();
  timestamp = loadField<uint64_t>(p, 0);
  samplecount = loadField<uint64_t>(p, 8);
  inputselect = loadField<uint32_t>(p, 16);
  oscselect = loadField<uint32_t>(p, 20);
  harmonic = loadField<uint32_t>(p, 24);
  const uint32_t binCount = loadField<uint32_t>(p, 28);
  frequency = loadField<double>(p, 32);
  type = p[40];
  mode = p[41];
  overflow = p[42];
  commensurable = p[43];
  // Dividing the remaining bytes counts whole bins only and avoids a product that could overflow.
  // The check stands before reserve so that a wrong count cannot cause a large allocation.
  if (binCount > (event.size() - kHeadBytes) / kBinStride)
    VEXAL_THROW(QVAPIException("Event data of " + std::to_string(event.size()) +
                               " bytes is too short for a PWA wave of " + std::to_string(binCount) + " bins."));
  bins.reserve(binCount);
  for (uint32_t i = 0; i < binCount; ++i) {
    // Widening i makes the offset at least size_t wide, whatever the type of kBinStride.
    const uint8_t* b = p + kHeadBytes + std::size_t{i} * kBinStride;
    CorePwaBin bin;
    bin.binphase = loadField<double>(b, 0);
    bin.x = loadField<double>(b, 8);
    bin.y = loadField<double>(b, 16);
    bin.countbin = loadField<uint32_t>(b, 24);
    bins.push_back(bin);
  }
}

}  // namespace vexal
