/*
 * Copies a scope wave's settings without its samples and derives channel, segment, clock and
 * memory figures from them. The header is copied by slicing to the base struct, so the time base,
 * which lies outside it, needs its own copy.
 */
#include "nodes/records/CoreScopeWave.h"

#include <cmath>
#include <limits>

namespace vexal {

CoreScopeWave CoreScopeWave::initFromHeader(const CoreScopeWave& other) {
  CoreScopeWave wave(other.timeBase);
  static_cast<ScopeWaveHeader&>(wave) = other;
  return wave;
}

// Clearing keeps the vectors' capacity, so byteSize() doesn't shrink afterwards.
void CoreScopeWave::assignHeader(const CoreScopeWave& other) {
  static_cast<ScopeWaveHeader&>(*this) = other;
  timeBase = other.timeBase;
  int16Samples.clear();
  int32Samples.clear();
  floatSamples.clear();
  int16View = nullptr;
  int32View = nullptr;
  floatView = nullptr;
}

// Looks at the first `n` flags, capped at four, so a larger `n` can't read past the array.
uint32_t CoreScopeWave::countEnabledChannels(uint32_t n) const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < n && i < channelenable.size(); ++i)
    if (channelenable[i] != 0) ++count;
  return count;
}

// Integer division: 1000 samples in 3 segments give 333.
uint64_t CoreScopeWave::samplesPerSegment() const { return totalsegments == 0 ? 0 : totalsamples / totalsegments; }

int64_t CoreScopeWave::dtRatio() const {
  const double ratio = std::trunc(dt / timeBase);
  // A conversion of a value outside int64 is undefined; such headers are faulty, so saturate.
  if (!std::isfinite(ratio))
    return std::isnan(ratio) ? 0
                             : (ratio > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min());
  // The limit is 2^63, the first double above the int64 range, hence `>=` here but a strict `<`
  // below.
  if (ratio >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (ratio < -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ratio);
}

std::size_t CoreScopeWave::byteSize() const {
  return sizeof(CoreScopeWave) + int16Samples.capacity() * sizeof(int16_t) + int32Samples.capacity() * sizeof(int32_t) +
         floatSamples.capacity() * sizeof(float);
}

}  // namespace vexal
