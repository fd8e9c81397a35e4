#include "nodes/records/SampleRecords.h"

#include <cmath>
#include <cstring>
#include <string>

#include "foundation/Exceptions.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"

namespace vexal {

using detail::loadField;

CoreDemodSample::CoreDemodSample(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  x = loadField<double>(p, 8);
  y = loadField<double>(p, 16);
  frequency = loadField<double>(p, 24);
  phase = loadField<double>(p, 32);
  dio = loadField<uint32_t>(p, 40);
  trigger = loadField<uint32_t>(p, 44);
  auxin0 = loadField<double>(p, 48);
  auxin1 = loadField<double>(p, 56);
}

CoreAuxInSample::CoreAuxInSample(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  ch0 = loadField<double>(p, 8);
  ch1 = loadField<double>(p, 16);
}

CoreDioSample::CoreDioSample(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  bits = loadField<uint32_t>(p, 8);
}

CoreImpedanceSample::CoreImpedanceSample(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  realz = loadField<double>(p, 8);
  imagz = loadField<double>(p, 16);
  frequency = loadField<double>(p, 24);
  phase = loadField<double>(p, 32);
  flags = loadField<uint32_t>(p, 40);
  trigger = loadField<uint32_t>(p, 44);
  param0 = loadField<double>(p, 48);
  param1 = loadField<double>(p, 56);
  drive = loadField<double>(p, 64);
  bias = loadField<double>(p, 72);
}

double CoreImpedanceSample::absZ() const { return std::sqrt(realz * realz + imagz * imagz); }
double CoreImpedanceSample::phaseZ() const { return std::atan2(imagz, realz); }

CoreCounterSample::CoreCounterSample(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  counter = loadField<int32_t>(p, 8);
  trigger = loadField<uint32_t>(p, 12);
}

CoreTriggerSample::CoreTriggerSample(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  sampletick = loadField<uint64_t>(p, 8);
  trigger = loadField<uint32_t>(p, 16);
  missedtriggers = loadField<uint32_t>(p, 20);
  awgtrigger = loadField<uint32_t>(p, 24);
  dio = loadField<uint32_t>(p, 28);
  sequenceindex = loadField<uint32_t>(p, 32);
}

CoreDouble::CoreDouble(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  value = loadField<double>(p, 8);
}

CoreInteger::CoreInteger(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  value = loadField<int64_t>(p, 8);
}

CoreComplex::CoreComplex(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kEventStride);
  timestamp = loadField<uint64_t>(p, 0);
  value = {loadField<double>(p, 8), loadField<double>(p, 16)};
}

namespace {

// A byte array's length comes from the data server; it must fit in the data behind it.
std::string readByteArray(const EventPayload& event, std::size_t lengthOffset) {
  event.require(lengthOffset, 4, "byte array length");
  const uint32_t length = loadField<uint32_t>(event.data(), lengthOffset);
  if (!event.holds(lengthOffset + 4, length))
    VEXAL_THROW(QVAPIException("Event data of " + std::to_string(event.size()) +
                               " bytes is too short for a byte array of " + std::to_string(length) + " bytes."));
  return std::string(reinterpret_cast<const char*>(event.data() + lengthOffset + 4), length);
}

// Names sit in fixed-width fields that a faulty sender may leave without a terminator.
std::string readFixedName(const uint8_t* field, std::size_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string(text, strnlen(text, width));
}

}  // namespace

CoreString CoreString::fromByteArray(const EventPayload& event) {
  CoreString result;
  result.value = readByteArray(event, 0);
  return result;
}

CoreString CoreString::fromByteArrayWithTimestamp(const EventPayload& event) {
  event.require(0, 12, "time-stamped byte array");
  CoreString result;
  result.timestamp = loadField<uint64_t>(event.data(), 0);
  result.value = readByteArray(event, 8);
  return result;
}

CoreTreeChange CoreTreeChange::fromOldRecord(const EventPayload& event, std::size_t index) {
  const uint8_t* p = event.element(index, kOldEventStride);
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
  if (binCount > (event.size() - kHeadBytes) / kBinStride)
    VEXAL_THROW(QVAPIException("Event data of " + std::to_string(event.size()) +
                               " bytes is too short for a PWA wave of " + std::to_string(binCount) + " bins."));
  bins.reserve(binCount);
  for (uint32_t i = 0; i < binCount; ++i) {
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
