// Vector values of the FENWY family, whose extra header carries named fields.
#pragma once

#include <cstdint>

#include "nodes/records/CoreVectorData.h"

namespace vexal {

/// Demodulator vector with its extra-header fields (minor 1: 48 bytes, minor 2: 52 bytes).
class FenwyDemodulatorVectorData : public CoreVectorData {
 public:
  void decodeExtraHeader() override;

  uint64_t timestamp = 0;
  uint32_t timestampdiff = 0;
  bool abortconfig = false;
  uint8_t triggersource = 0;
  uint32_t triggerlength = 0;
  uint32_t triggerindex = 0;
  uint32_t triggertag = 0;
  uint32_t awgtag = 0;
  double scaling = 0.0;
  double centerfreq = 0.0;
  uint16_t oscillatorsource = 0;
  uint16_t signalsource = 0;
  bool extraHeaderDecoded = false;
};

/// Scope vector with its extra-header fields (minor 1: 48 bytes, minor 2: 64 bytes).
class FenwyScopeVectorData : public CoreVectorData {
 public:
  void decodeExtraHeader() override;
  /// Scales the raw integer samples into doubles, or complex doubles when bit 16 of `sampleFlags` is set.
  void convertSamples();

  uint64_t sampletimestamp = 0;
  uint32_t dt = 0;
  uint32_t sampleFlags = 0;
  double scaling = 1.0;
  double centerfreq = 0.0;
  uint64_t triggertimestamp = 0;
  uint32_t inputselect = 0;
  uint32_t averagecount = 0;
  uint32_t segments = 1;
  uint32_t totalsegments = 1;
  uint32_t firstsegmentindex = 0;
  uint32_t missedtriggers = 0;
  bool extraHeaderDecoded = false;
};

/// Result-logger vector with its extra-header fields (minor 1: 32 bytes).
class FenwyResultLoggerVectorData : public CoreVectorData {
 public:
  void decodeExtraHeader() override;

  uint64_t headerStamp = 0;
  uint32_t headerInfoA = 0;
  uint32_t headerInfoB = 0;
  double scaling = 1.0;
  double centerfreq = 0.0;
  bool extraHeaderDecoded = false;
};

/// The scale of a waveform sample: full scale is 2^17 - 1.
inline constexpr double kWaveformSampleScale = 1.0 / 131071.0;

}  // namespace vexal
