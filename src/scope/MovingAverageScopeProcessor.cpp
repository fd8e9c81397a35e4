/*
 * Turns each assembled segment into scaled float samples, averages them per channel and stores
 * them in the result record. The base class first checks the segment and readies the record. Each
 * enabled channel is then read raw, resampled at the trigger's fractional offset, scaled and
 * merged, and finishSegment stamps the record.
 */
#include "scope/MovingAverageScopeProcessor.h"

#include <algorithm>

#include "scope/ScopeChannelInput.h"
#include "scope/SubSampleResampling.h"

namespace vexal::detail {

void MovingAverageScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending_ = true;
}

void MovingAverageScopeProcessor::process(const std::shared_ptr<ScopeChunk>& chunk) {
  const CoreScopeWave& segment = chunk->samples.back();
  const uint64_t perSegment = segment.totalsamples;
  if (!processSegment(chunk, perSegment)) return;
  CoreScopeWave& record = resultWave();
  // A refused segment returns above before the flag is cleared, so a pending restart waits for the
  // next accepted one.
  const bool restart = settings_.averagerRestart || restartPending_;
  const uint64_t length = perSegment * segmentsOf(segment);
  const bool pchip = settings_.resamplingMode == static_cast<int32_t>(ResamplingMode::Pchip);
  const bool knownMode = pchip || settings_.resamplingMode == static_cast<int32_t>(ResamplingMode::Linear);

  bool averaging = false;
  TriggerAlignment alignment;
  for (uint32_t c = 0; c < 4; ++c) {
    if (segment.channelenable[c] == 0) continue;
    ChannelAverager& averager = averagers_[c];
    averager.update(settings_.averagerWeight, length, restart);
    record.channelscaling[c] = 1.0f;
    record.channeloffset[c] = 0.0;
    record.channelmath[c] = averager.active() ? 1 : 0;
    // The offset depends on the segment alone, so the first averaging channel works it out for the
    // others.
    if (averager.active() && !averaging) {
      averaging = true;
      alignment = subSampleTriggerOffset(segment);
    }
    // The channel's stretch of the record then keeps what it held.
    if (!knownMode || segment.samplecount == 0) continue;
    const uint64_t b = samplesPerChannel(segment);
    if (!readChannel(segment, channelSlot(segment, c), b, raw_)) continue;
    const float frac = averager.active() ? alignment.frac : 0.0f;
    const float scale = channelScale(segment, c);
    const auto offset = static_cast<float>(segment.channeloffset[c]);

    // With 1000 samples per segment, segment 2 starts at index 2000. The count is cut to the
    // record's end and to the samples read, so the write loop stays inside the channel's stretch.
    uint64_t i = uint64_t{segment.segmentnumber} * perSegment;
    const uint64_t end = record.totalsamples;
    uint64_t count = i < end ? std::min<uint64_t>(segment.samplecount, end - i) : 0;
    count = std::min<uint64_t>(count, raw_.size());
    aligned_.resize(count);
    resampleAt(raw_.data(), raw_.size(), frac, pchip ? ResamplingMode::Pchip : ResamplingMode::Linear, count,
               aligned_.data());
    float* out = record.floatSamples.data() + uint64_t{channelSlot(record, c)} * record.totalsamples;
    for (uint64_t k = 0; k < count; ++k, ++i) out[i] = averager.merge(scale * aligned_[k] + offset, i);
  }
  if (averaging) {
    // Added once per segment, not per channel; processSegment sets both stamps afresh each time,
    // so shifts don't pile up.
    record.timestamp += static_cast<uint64_t>(alignment.shift);
    record.firstsampletimestamp += static_cast<uint64_t>(alignment.shift);
  }
  restartPending_ = false;
  finishSegment(chunk);
}

}  // namespace vexal::detail
