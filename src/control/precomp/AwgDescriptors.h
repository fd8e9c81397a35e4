// Reading the AWG waveform descriptors an instrument publishes, and one channel of a waveform's words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexal::precomp {

/// The longest AWG wave the advisor loads, in samples.
inline constexpr int64_t kMaxAwgWaveLength = 10000000;

/// One element of the descriptors' "waveforms" array: the texts of the keys the advisor reads.
struct AwgWaveEntry {
  std::optional<std::string> channels;
  std::optional<std::string> length;
  std::optional<std::string> markerBits;
};

/// The descriptors text, read.
struct AwgDescriptors {
  /// False when the text is not JSON; `error` then holds the parser's message.
  bool parsed = false;
  std::string error;
  /// The text as parsed (escaped as the instrument's texts are).
  std::string text;
  std::vector<AwgWaveEntry> waveforms;
};

/// What the advisor needs of one waveform.
struct AwgWaveDescriptor {
  int32_t channels = 0;
  int32_t length = 0;
  bool markersPresent = false;
};

/// Reads the descriptors from the bytes of the descriptors node. A text without "waveforms" throws
/// the property tree's path error.
AwgDescriptors readAwgDescriptors(std::string text);

/// The channel count, length and marker presence of one waveform. A missing key throws the property
/// tree's path error; a count or length that is no number throws std::invalid_argument "invalid stoi
/// argument", one out of range std::out_of_range "stoi argument out of range".
AwgWaveDescriptor describeAwgWave(const AwgWaveEntry& entry);

/// Whether a wave of this length is beyond what the advisor loads; a negative length is.
bool awgWaveTooLong(int32_t length);

/// One channel of a waveform's little-endian 16-bit words, interleaved per sample (one word per
/// channel, then a marker word when markers are present), scaled to -1 .. 1. The channel falls back
/// to 0 when the waveform has fewer channels. Nothing for a channel count below 1.
std::vector<double> unpackAwgChannel(const uint8_t* bytes, std::size_t size, int64_t channels, bool markersPresent,
                                     int64_t channel);

}  // namespace vexal::precomp
