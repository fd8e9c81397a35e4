// Test helper: scope blocks and segments built in memory, and a processor under test with its
// settings, result node and a clock the test moves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nodes/records/CoreScopeWave.h"
#include "scope/ScopeProcessor.h"

namespace vexal::testing {

/// A 16-bit block of a shot: `channels` enabled from channel 0, `samples` already laid out as the
/// format says, one sample per channel per `samplecount`.
inline CoreScopeWave int16Block(uint32_t channels, uint64_t totalsamples, const std::vector<int16_t>& samples,
                                uint8_t format = 0) {
  CoreScopeWave wave(1e-9);
  wave.dt = 1e-8;
  wave.enabledchannels = channels;
  for (uint32_t c = 0; c < channels; ++c) {
    wave.channelenable[c] = 1;
    wave.channeloffset[c] = 0.0;
  }
  wave.totalsamples = totalsamples;
  wave.totalsegments = 1;
  wave.sampleformat = format;
  wave.samplecount = static_cast<uint32_t>(samples.size() / (channels == 0 ? 1 : channels));
  wave.int16Samples.assign(samples.begin(), samples.end());
  wave.blockmarker = 1;
  return wave;
}

/// A complete float segment of one channel (channel 0), `values` its samples.
inline CoreScopeWave floatSegment(const std::vector<float>& values, uint32_t segment = 0, uint32_t segments = 1) {
  CoreScopeWave wave(1e-9);
  wave.dt = 1e-8;
  wave.enabledchannels = 1;
  wave.channelenable = {1, 0, 0, 0};
  wave.channelscaling[0] = 1.0f;
  wave.channeloffset[0] = 0.0;
  wave.sampleformat = 2;
  wave.totalsamples = values.size();
  wave.samplecount = static_cast<uint32_t>(values.size());
  wave.segmentnumber = segment;
  wave.totalsegments = segments;
  wave.floatSamples.assign(values.begin(), values.end());
  wave.blockmarker = 1;
  return wave;
}

/// What a processor needs around it: the module's settings, its result node, names and clock.
struct ProcessorBench {
  detail::ScopeSettings settings;
  std::shared_ptr<detail::ScopeNode> result = std::make_shared<detail::ScopeNode>(true);
  int64_t nowNs = 0;
  std::shared_ptr<TimeTracker> clock = std::make_shared<TimeTracker>([this] { return nowNs; });
  uint32_t namesMade = 0;
  detail::HistoryNameSource names = [this](uint64_t) { return "record " + std::to_string(namesMade++); };

  /// The processor's working chunk filled with `segment`, then `process`ed: the way the block
  /// assembly delivers a complete shot.
  void feed(detail::ScopeProcessor& processor, const CoreScopeWave& segment) const {
    auto chunk = processor.beginChunk(segment);
    chunk->samples.back() = segment;
    processor.process(chunk);
  }
  const CoreScopeWave& lastRecord() const { return result->lastDataChunk().samples.back(); }
};

}  // namespace vexal::testing
