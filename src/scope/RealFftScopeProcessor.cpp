/*
 * Computes a one-sided spectrum for each enabled channel of a segment and merges it into that
 * channel's running average. The base class checks the segment and prepares a record with room for
 * the bins of all segments. All averagers are updated before the first channel is transformed, and
 * the record is stamped once the last one is written.
 */
#include "scope/RealFftScopeProcessor.h"

#include <cmath>

#include "foundation/logging/Logging.h"
#include "scope/ScopeChannelInput.h"
#include "scope/SpectrumScaling.h"

namespace vexal::detail {

void RealFftScopeProcessor::reset() {
  InPlaceScopeProcessor::reset();
  restartPending_ = true;
}

void RealFftScopeProcessor::process(const std::shared_ptr<ScopeChunk>& chunk) {
  const CoreScopeWave& segment = chunk->samples.back();
  const uint64_t bins = fftHalfLength(segment.totalsamples);
  if (!processSegment(chunk, bins)) return;
  CoreScopeWave& record = resultWave();
  // Stays in force over refused segments, since the flag is cleared only after an accepted one.
  const bool restart = settings_.averagerRestart || restartPending_;
  for (uint32_t c = 0; c < 4; ++c) {
    if (segment.channelenable[c] == 0) continue;
    averagers_[c].update(settings_.averagerWeight, bins * segmentsOf(segment), restart);
    record.channelscaling[c] = 1.0f;
    record.channeloffset[c] = 0.0;
    // Gives 2 without averaging and 3 with it.
    record.channelmath[c] = 2 | (averagers_[c].active() ? 1 : 0);
  }
  for (uint32_t c = 0; c < 4; ++c)
    if (segment.channelenable[c] != 0) transformChannel(segment, c, record);
  restartPending_ = false;
  finishSegment(chunk);
}

void RealFftScopeProcessor::transformChannel(const CoreScopeWave& segment, uint32_t channel, CoreScopeWave& record) {
  const uint64_t b = samplesPerChannel(segment);
  const uint64_t n = fftLength(b);
  const uint64_t bins = n / 2;
  if (!readChannel(segment, channelSlot(segment, channel), n, raw_)) {
    VEXAL_LOG(error) << "Unsupported scope sample format for real FFT, scope block ignored.";
    return;
  }
  // Too few samples for a full transform: the channel's bins are left as they were.
  if (bins == 0 || raw_.size() < n) return;
  const float scale = channelScale(segment, channel);
  const auto offset = static_cast<float>(segment.channeloffset[channel]);
  fft_.setSize(n);
  if (fft_.length() != n) return;
  const auto window = windows_.get(static_cast<FftWindowType>(settings_.fftWindow), n);
  // Scale and offset go in before the window weight, so the offset is windowed along with the
  // signal.
  for (uint64_t i = 0; i < n; ++i)
    fft_.setInput(i, static_cast<float>(window->coefficient(i)) * (scale * raw_[i] + offset));
  fft_.execute();

  const SpectrumScaling scaling(*window, n, segment.dt, settings_);
  ChannelAverager& averager = averagers_[channel];
  float* out = record.floatSamples.data() + uint64_t{channelSlot(record, channel)} * record.totalsamples;
  // With 512 bins per segment, segment 3 starts at bin 1536.
  uint64_t i = uint64_t{segment.segmentnumber} * bins;
  for (uint64_t k = 0; k < bins && i < record.totalsamples; ++k, ++i)
    out[i] = averager.merge(scaling.apply(fft_.oneSidedMagnitude(k)), i);
}

}  // namespace vexal::detail
