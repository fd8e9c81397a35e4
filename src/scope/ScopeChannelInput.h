// Reading one channel of an assembled scope segment as single-precision values.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/records/CoreScopeWave.h"

namespace vexal::detail {

/// Samples per channel of a wave: `totalsamples` when its flags say so, else `samplecount`.
uint64_t samplesPerChannel(const CoreScopeWave& wave);

/// The channel's scaling, or for an undefined one the inverse full scale of the sample format.
float channelScale(const CoreScopeWave& wave, uint32_t channel);

/// Number of enabled channels before `channel`: its slot in the sample arrays.
uint32_t channelSlot(const CoreScopeWave& wave, uint32_t channel);

/// The first `count` raw samples of the channel in `slot` (channel after channel, or interleaved),
/// converted to float into `out`; `out` is cut to the samples the wave really holds. False for a
/// sample type that is none of 16-bit, 32-bit integer and float.
bool readChannel(const CoreScopeWave& wave, uint32_t slot, uint64_t count, std::vector<float>& out);

}  // namespace vexal::detail
