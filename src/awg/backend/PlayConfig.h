// The play configuration of a play and its 32-bit configuration word.
#pragma once

#include <cstdint>

namespace vexal::awg {

/// The play configuration of a play, as the program node carries it.
struct PlayConfig {
  int32_t channelMask = 0;
  int32_t rate = -1;
  int32_t outputMask = 0;
  bool outputFlag = false;
  int32_t markerBits = 0;
  int32_t configBits = 0;
  int32_t precompFlags = 0;
  bool indexed = false;
  bool noWaveform = false;
};

/// Whether two configurations agree in the eight fields that make up a play
/// configuration (`indexed` is not one of them).
inline bool sameConfiguration(const PlayConfig& a, const PlayConfig& b) {
  return a.channelMask == b.channelMask && a.rate == b.rate && a.outputMask == b.outputMask &&
         a.outputFlag == b.outputFlag && a.markerBits == b.markerBits && a.configBits == b.configBits &&
         a.precompFlags == b.precompFlags && a.noWaveform == b.noWaveform;
}

/// The configuration of a program node that no play has given one yet.
constexpr PlayConfig unknownPlayConfig() { return PlayConfig{-1, 0, 0, false, 0, 0, 0, false, false}; }

/// The 32-bit configuration word of a play configuration; `defaultRate` stands
/// in for a rate of -1.
uint32_t playConfigWord(const PlayConfig& config, int32_t defaultRate);

}  // namespace vexal::awg
