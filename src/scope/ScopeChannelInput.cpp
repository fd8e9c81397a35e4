/*
 * Reads one channel of a wave as floats, whatever its sample type and layout. The helpers give the
 * channel's position, length and scale, and readChannel turns them into a start and step for one
 * shared loop.
 */
#include "scope/ScopeChannelInput.h"

#include <cmath>
#include <utility>

namespace vexal::detail {

namespace {

template <typename T>
void readAs(std::pair<const T*, uint64_t> samples, uint64_t start, uint64_t step, uint64_t count,
            std::vector<float>& out) {
  out.clear();
  // Also keeps the subtraction below from wrapping.
  if (samples.first == nullptr || start >= samples.second) return;
  // Counts the steps that fit: 10 samples, start 1 and step 3 give 8 / 3 + 1 = 3, at indexes 1, 4
  // and 7.
  const uint64_t available = (samples.second - start - 1) / step + 1;
  if (count > available) count = available;
  out.resize(count);
  const T* in = samples.first + start;
  for (uint64_t k = 0; k < count; ++k) out[k] = static_cast<float>(in[k * step]);
}

}  // namespace

uint64_t samplesPerChannel(const CoreScopeWave& wave) {
  return wave.isFlagBit3Set() ? wave.totalsamples : wave.samplecount;
}

float fullScale(const CoreScopeWave& wave) {
  switch (wave.sampleFormatType()) {
  case 0: return 32768.0f;
  case 1: return 2147483648.0f;
  default: return 1.0f;
  }
}

float channelScale(const CoreScopeWave& wave, uint32_t channel) {
  const float scaling = wave.channelscaling[channel];
  return std::isnan(scaling) ? 1.0f / fullScale(wave) : scaling;
}

uint32_t channelSlot(const CoreScopeWave& wave, uint32_t channel) { return wave.countEnabledChannels(channel); }

// True speaks only for the sample type: `out` may still be short or empty, so callers must check
// its size.
bool readChannel(const CoreScopeWave& wave, uint32_t slot, uint64_t count, std::vector<float>& out) {
  const bool interleaved = wave.isSampleFormatBit2Set();
  const uint64_t step = interleaved ? (wave.enabledchannels == 0 ? 1 : wave.enabledchannels) : 1;
  // Without interleaving, slot 1 of a wave with 500 samples per channel starts at 500.
  const uint64_t start = interleaved ? slot : slot * samplesPerChannel(wave);
  switch (wave.sampleFormatType()) {
  case 0: readAs(samplesOf<int16_t>(wave), start, step, count, out); return true;
  case 1: readAs(samplesOf<int32_t>(wave), start, step, count, out); return true;
  case 2: readAs(samplesOf<float>(wave), start, step, count, out); return true;
  default: out.clear(); return false;
  }
}

}  // namespace vexal::detail
