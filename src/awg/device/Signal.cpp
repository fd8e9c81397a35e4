/*
 * Builds waveform signals from finished samples, as empty buffers to append to, or as placeholders
 * that get zero samples only on request. Length counts frames, so a complete signal holds length
 * times channels samples.
 */
#include "awg/device/Signal.h"

#include <cstddef>

namespace vexal::awg {

Signal::Signal(std::vector<double> s, std::vector<uint8_t> m, std::vector<uint8_t> bits)
    : samples(std::move(s)),
      markers(std::move(m)),
      markerBits(std::move(bits)),
      channels(static_cast<uint16_t>(markerBits.size())) {
  // Division drops an incomplete last frame: 7 samples on 2 channels give length 3. No marker bits
  // means no channels, hence length 0.
  length = channels ? samples.size() / channels : 0;
}

// The marker count reads the member, since the parameter has been moved from; this relies on
// samples being declared before markers.
Signal::Signal(std::vector<double> s, uint16_t channelCount)
    : samples(std::move(s)),
      markers(samples.size(), 0),
      markerBits(channelCount, 0),
      channels(channelCount) {
  length = channels ? samples.size() / channels : 0;
}

Signal Signal::makePlaceholder(uint64_t length, std::vector<uint8_t> markerBits) {
  // No room for its samples, not even for a moment: a placeholder of a
  // billion samples takes none of the process's memory until they are made.
  Signal s({}, {}, std::move(markerBits));
  s.length = length;
  s.placeholder = true;
  return s;
}

Signal::Signal(uint64_t len) : markerBits{0}, channels(1), length(len) {
  samples.reserve(len);
  markers.reserve(len);
}

Signal::Signal(uint64_t len, std::vector<uint8_t> bits)
    : markerBits(std::move(bits)),
      channels(static_cast<uint16_t>(markerBits.size())),
      length(len) {
  samples.reserve(len * channels);
  markers.reserve(len * channels);
}

// The placeholder flag stays set, so a repeated call finds the sizes reached and changes nothing.
void Signal::ensureSize() {
  if (!placeholder) return;
  std::size_t total = static_cast<std::size_t>(channels) * length;
  if (samples.size() < total) samples.resize(total, 0.0);
  if (markers.size() < total) markers.resize(total, 0);
}

// Channels beyond the shorter of the two lists are left alone.
void Signal::mergeMarkerBits(const std::vector<uint8_t>& other) {
  for (std::size_t i = 0; i < markerBits.size() && i < other.size(); ++i) markerBits[i] |= other[i];
}

}  // namespace vexal::awg
