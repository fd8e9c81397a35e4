#include "awg/device/DeviceConstants.h"

#include "awg/support/AwgCompilerError.h"

#include <boost/throw_exception.hpp>

namespace vexal::awg {

std::string awgDeviceTypeName(int deviceType) {
  switch (deviceType) {
  case 1: return "BRALOLI";
  case 2: return "DORVIK";
  case 4: return "BRALOQA";
  case 8: return "FENWYQA";
  case 16: return "FENWYSG";
  default: return {};
  }
}

bool isIstrovGeneration(DeviceType type) {
  return type == DeviceType::DORVIK || type == DeviceType::FENWYQA || type == DeviceType::FENWYSG;
}

namespace {

// The two BRALO families share everything but their type.
DeviceConstants braloConstants(DeviceType type) {
  DeviceConstants c;
  c.type = type;
  c.fifoPlayMode = false;
  c.bitstreamRevision = 38322;
  c.cacheSize = 131072;
  c.cacheGranularity = 32;
  c.maxWavePages = 4;
  c.clockPeriodPs = 4444;
  c.minWaveLength = 16;
  c.waveLengthGranularity = 8;
  c.minDigTriggerWaveLength = 0;
  c.counterCount = 0;
  c.maxProgramWords = 1024;
  c.userRegisterBase = 0;
  c.sampleRate = 1.8e9;
  c.tableIndexBits = 0;
  c.waitWaveImmediate = 0;
  c.oscResetImmediate = 0;
  c.mappedWaveLayout = false;
  c.oscillatorCount = 0;
  return c;
}

DeviceConstants istrovConstants(DeviceType type) {
  DeviceConstants c;
  c.type = type;
  c.cacheGranularity = 64;
  c.maxWavePages = 4;
  c.clockPeriodPs = 3333;
  c.minWaveLength = 32;
  c.waveLengthGranularity = 16;
  c.minDigTriggerWaveLength = 128;
  c.counterCount = 2;
  c.maxProgramWords = 16384;
  c.userRegisterBase = 1165;
  c.tableIndexBits = 10;
  c.mappedWaveLayout = true;
  return c;
}

} // namespace

DeviceConstants getDeviceConstants(DeviceType type) {
  DeviceConstants c;
  switch (type) {
  case DeviceType::BRALOLI:
  case DeviceType::BRALOQA:
    c = braloConstants(type);
    break;
  case DeviceType::DORVIK:
    c = istrovConstants(type);
    c.fifoPlayMode = true;
    c.bitstreamRevision = 68100;
    c.cacheSize = 1048576;
    c.sampleRate = 2.4e9;
    c.waitWaveImmediate = 25;
    c.oscResetImmediate = 5;
    c.oscillatorCount = 0;
    break;
  case DeviceType::FENWYQA:
    c = istrovConstants(type);
    c.bitstreamRevision = 68098;
    c.cacheSize = 1048576;
    c.sampleRate = 2.0e9;
    c.waitWaveImmediate = 16;
    c.oscResetImmediate = 0;
    c.oscillatorCount = 1;
    break;
  case DeviceType::FENWYSG:
    c = istrovConstants(type);
    c.bitstreamRevision = 67897;
    c.cacheSize = 393216;
    c.maxWavePages = 104;
    c.maxProgramWords = 32768;
    c.sampleRate = 2.0e9;
    c.tableIndexBits = 12;
    c.waitWaveImmediate = 16;
    c.oscResetImmediate = 3;
    c.oscillatorCount = 8;
    break;
  default:
    BOOST_THROW_EXCEPTION(AwgCompilerError("Instantiated compiler for unsupported device type"));
  }
  c.cachePageSize = 4096;
  c.maxFifoWavePages = 2;
  c.longPlayPages = 16;
  c.waveAlignment = 64;
  c.registerCount = 16;
  c.userRegisterCount = 1024;
  c.waitOverhead = 6;
  c.bitsPerSample = 16;
  c.waveIndexCount = 16000;
  return c;
}

uint32_t waveformMemorySize(unsigned channels, unsigned length, const DeviceConstants &constants) {
  if (length == 0)
    return 0;
  uint64_t granularity = constants.waveLengthGranularity ? constants.waveLengthGranularity : 1;
  uint64_t samples = (length + granularity - 1) / granularity * granularity;
  if (samples < constants.minWaveLength)
    samples = constants.minWaveLength;
  uint64_t bits = samples * constants.bitsPerSample * channels;
  return static_cast<uint32_t>((bits + 7) / 8);
}

double rawSampleToDouble(uint16_t raw) {
  return static_cast<int16_t>(raw & 0xFFFC) / 32767.0;
}

double rawSampleShiftedToDouble(uint32_t raw) {
  return static_cast<int16_t>((raw >> 2) & 0xFFFF) / 32767.0;
}

uint8_t rawSampleMarkerBits(uint32_t raw) { return static_cast<uint8_t>(raw & 3); }

} // namespace vexal::awg
