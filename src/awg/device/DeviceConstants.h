// The per-device-type constants every part of the sequencer compiler reads.
#pragma once

#include "awg/device/AwgDeviceType.h"

#include <cstdint>
#include <string_view>

namespace vexal::awg {

/// Constants of one AWG core family, made once per compilation and never changed.
struct DeviceConstants {
  DeviceType type = DeviceType::BRALOLI;
  std::string_view name;  ///< the type's name, as users write it ("BRALOLI")
  bool fifoPlayMode = false;
  uint32_t bitstreamRevision = 0;
  uint32_t cacheSize = 0;
  uint32_t cacheGranularity = 0;
  uint32_t cachePageSize = 0;
  uint32_t maxWavePages = 0;
  uint32_t maxFifoWavePages = 0;
  uint32_t longPlayPages = 0;
  uint32_t waveAlignment = 0;
  uint64_t registerCount = 0;
  uint64_t userRegisterCount = 0;
  uint32_t clockPeriodPs = 0;
  uint32_t waitOverhead = 0;
  uint32_t minWaveLength = 0;
  uint32_t waveLengthGranularity = 0;
  uint32_t minDigTriggerWaveLength = 0;
  uint32_t bitsPerSample = 0;
  uint32_t counterCount = 0;
  uint64_t maxProgramWords = 0;
  uint64_t waveIndexCount = 0;
  uint32_t userRegisterBase = 0;
  double sampleRate = 0.0;
  uint32_t tableIndexBits = 0;
  uint32_t waitWaveImmediate = 0;
  uint32_t oscResetImmediate = 0;
  bool mappedWaveLayout = false;
  int32_t oscillatorCount = 0;
};

/// The constants of a device type; any other value throws the compiler error
/// "Instantiated compiler for unsupported device type".
DeviceConstants getDeviceConstants(DeviceType type);

/// The length a waveform takes in wave memory: rounded up to the device's
/// granularity and raised to its minimum length; 0 stays 0.
uint64_t paddedWaveLength(uint64_t length, const DeviceConstants& constants);
/// Bytes a waveform of that many channels and samples takes in wave memory.
uint32_t waveformMemorySize(unsigned channels, unsigned length, const DeviceConstants& constants);
/// The same for any size, without the 32-bit limit: for sizes asked for
/// before a waveform is made.
uint64_t waveformMemoryBytes(uint64_t channels, uint64_t length, const DeviceConstants& constants);

/// Whether a waveform of that many channels and samples fits into wave memory
/// of that many bytes; counts whose size exceeds 64 bits do not.
bool fitsWaveMemory(uint64_t channels, uint64_t length, const DeviceConstants& constants, uint64_t memoryBytes);

/// A raw 16-bit wave-file word as a sample value (two marker bits cleared).
double rawSampleToDouble(uint16_t raw);
/// A raw integer sample of a text file on the newer families as a sample value.
double rawSampleShiftedToDouble(uint32_t raw);
/// The marker bits of a raw sample (its two low bits).
uint8_t rawSampleMarkerBits(uint32_t raw);

}  // namespace vexal::awg
