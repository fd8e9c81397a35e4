// The samples, markers and channels of one waveform.
#pragma once

#include <cstdint>
#include <vector>

namespace vexal::awg {

/// The samples of one waveform, interleaved by channel, with their marker
/// bytes; a placeholder stands for silence without storing samples.
struct Signal {
  std::vector<double> samples;
  std::vector<uint8_t> markers;
  std::vector<uint8_t> markerBits;
  uint16_t channels = 1;
  bool placeholder = false;
  uint64_t length = 0;

  /// From samples, markers and per-channel marker bits.
  Signal(std::vector<double> samples, std::vector<uint8_t> markers, std::vector<uint8_t> markerBits);
  /// From samples of a channel count, without markers.
  Signal(std::vector<double> samples, uint16_t channels);
  /// A placeholder of that length over the given per-channel marker bits.
  static Signal makePlaceholder(uint64_t length, std::vector<uint8_t> markerBits);
  /// An empty one-channel signal to append to, with room for `length` samples.
  explicit Signal(uint64_t length);
  /// An empty signal to append to, over the given per-channel marker bits.
  Signal(uint64_t length, std::vector<uint8_t> markerBits);

  /// Appends one sample and its marker byte. Called for every sample a
  /// waveform function makes: inline, and without a division for the
  /// common one-channel signal and a sample without a marker.
  void append(double value, uint8_t marker) {
    samples.push_back(value);
    markers.push_back(marker);
    const uint64_t count = samples.size();
    if (marker != 0 && !markerBits.empty()) markerBits[(count - 1) % markerBits.size()] |= marker;
    length = channels == 1 ? count : channels ? count / channels : 0;
  }
  /// Whether every frame of the length has its samples and markers.
  bool hasAllSamples() const {
    const uint64_t wanted = uint64_t{channels} * length;
    return samples.size() >= wanted && markers.size() >= wanted;
  }
  /// Gives a placeholder its zero samples and markers; never shrinks.
  void ensureSize();
  /// ORs the other per-channel marker bits into this signal's.
  void mergeMarkerBits(const std::vector<uint8_t>& other);
};

}  // namespace vexal::awg
