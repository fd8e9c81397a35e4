// One oscilloscope shot: the settings it was taken with and up to four channels of samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nodes/records/AlignedAllocator.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

class EventPayload;

/// The fixed settings and counters in front of a scope wave's samples.
struct ScopeWaveHeader {
  uint64_t timestamp = 0;
  uint64_t firstsampletimestamp = 0;
  uint64_t triggertimestamp = 0;
  double dt = detail::kNaN;
  uint32_t enabledchannels = 0;
  std::array<uint8_t, 4> channelenable{};
  std::array<uint8_t, 4> channelinput{};
  uint8_t triggerenable = 0;
  uint8_t triggerinput = 0;
  std::array<uint8_t, 4> channelbwlimit{};
  std::array<uint8_t, 4> channelmath{};
  std::array<float, 4> channelscaling{detail::kNaNf(), detail::kNaNf(), detail::kNaNf(), detail::kNaNf()};
  std::array<double, 4> channeloffset{detail::kNaN, detail::kNaN, detail::kNaN, detail::kNaN};
  uint32_t sequencenumber = 0;
  uint32_t segmentnumber = 0;
  uint32_t totalsegments = 1;
  uint32_t blocknumber = 0;
  uint64_t totalsamples = 0;
  uint8_t datatransfermode = 0;
  uint8_t blockmarker = 0;
  uint8_t flags = 0;
  uint8_t sampleformat = 0;
  uint32_t samplecount = 0;
};

/// One scope shot (or one block or segment of it) with owned samples, or a view into an event's memory.
///
/// At most one of the three sample vectors (or, for a view, one of the three views) holds samples; which
/// one follows from bits 0 and 1 of `sampleformat`. A view is valid only as long as the event it came from.
class CoreScopeWave : public ScopeWaveHeader {
 public:
  template <typename T>
  using AlignedVector = std::vector<T, detail::AlignedAllocator<T, 16>>;

  static constexpr double kDefaultTimeBase = 1.0 / 210e6;

  CoreScopeWave() = default;
  explicit CoreScopeWave(double timeBase) : timeBase(timeBase) {}

  /// A wave with the header and time base of `other` and no samples.
  static CoreScopeWave initFromHeader(const CoreScopeWave& other);
  /// Takes the header and time base of `other`; empties the samples (keeping their storage) and drops views.
  void assignHeader(const CoreScopeWave& other);

  uint8_t sampleFormatType() const { return sampleformat & 0x3; }
  bool isSampleFormatBit2Set() const { return (sampleformat & 0x4) != 0; }
  bool isSampleFormatBit2Clear() const { return !isSampleFormatBit2Set(); }
  bool isFlagBit3Set() const { return (flags & 0x8) != 0; }
  uint32_t countEnabledChannels(uint32_t n) const;
  uint64_t samplesPerSegment() const;
  /// Clock ticks per sample: `dt` / `timeBase` truncated toward zero (0 when not a finite number).
  int64_t dtRatio() const;
  /// Memory estimate: the record plus the reserved capacity of the sample vectors.
  std::size_t byteSize() const;

  AlignedVector<int16_t> int16Samples;
  AlignedVector<int32_t> int32Samples;
  AlignedVector<float> floatSamples;
  const int16_t* int16View = nullptr;
  const int32_t* int32View = nullptr;
  const float* floatView = nullptr;
  double timeBase = kDefaultTimeBase;
};

/// Bytes in front of the samples of a scope event of value type 4, 35 or 36; 0 for any other type.
std::size_t scopeEventHeadBytes(uint32_t valueType);
/// Old single-channel format (value type 4).
CoreScopeWave convertScopeEventV1(const EventPayload& event, bool copySamples);
/// Extended format (value type 35); `totalsegments` and `channeloffset` are 0.
CoreScopeWave convertScopeEventV2(const EventPayload& event, double timeBase, bool copySamples);
/// Extended format with channel offsets and segments (value type 36).
CoreScopeWave convertScopeEventV3(const EventPayload& event, double timeBase, bool copySamples);

}  // namespace vexal
