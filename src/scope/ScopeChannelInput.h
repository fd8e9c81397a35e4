// Reading one channel of an assembled scope segment as single-precision values.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "nodes/records/CoreScopeWave.h"

namespace vexal::detail {

/// The wave's samples of type T (int16_t, int32_t or float) and how many there are: its own store,
/// or the view it was decoded with. Views come from the decoders, which cut the sample count to what
/// the event holds.
template <typename T>
std::pair<const T*, uint64_t> samplesOf(const CoreScopeWave& wave) {
  const auto pick = [&wave](const auto& store, const T* view) -> std::pair<const T*, uint64_t> {
    if (!store.empty()) return {store.data(), store.size()};
    if (view == nullptr) return {nullptr, 0};
    return {view, uint64_t{wave.enabledchannels} * wave.samplecount};
  };
  if constexpr (std::is_same_v<T, int16_t>)
    return pick(wave.int16Samples, wave.int16View);
  else if constexpr (std::is_same_v<T, int32_t>)
    return pick(wave.int32Samples, wave.int32View);
  else
    return pick(wave.floatSamples, wave.floatView);
}

/// Samples per channel of a wave: `totalsamples` when its flags say so, else `samplecount`.
uint64_t samplesPerChannel(const CoreScopeWave& wave);

/// Full scale of the wave's sample format: 32768 for 16-bit, 2147483648 for 32-bit integer, 1 otherwise.
float fullScale(const CoreScopeWave& wave);

/// The channel's scaling, or for an undefined one the inverse full scale of the sample format.
float channelScale(const CoreScopeWave& wave, uint32_t channel);

/// Number of enabled channels before `channel`: its slot in the sample arrays.
uint32_t channelSlot(const CoreScopeWave& wave, uint32_t channel);

/// The first `count` raw samples of the channel in `slot` (channel after channel, or interleaved),
/// converted to float into `out`; `out` is cut to the samples the wave really holds. False for a
/// sample type that is none of 16-bit, 32-bit integer and float.
bool readChannel(const CoreScopeWave& wave, uint32_t slot, uint64_t count, std::vector<float>& out);

}  // namespace vexal::detail
