// Packing of a waveform's samples into the 16-bit words of wave memory.
#pragma once

#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/Signal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vexal::awg {

/// A signal's samples packed as little-endian 16-bit words, one per sample, in
/// the signal's (channel-interleaved) order.
class RawWave {
 public:
  virtual ~RawWave() = default;
  /// Bytes of packed data.
  virtual size_t size() const = 0;
  virtual const uint8_t* data() const = 0;
};

/// The bits of its word that an image of `format` gives each sample of a wave whose channels use
/// the marker bits `markers` (the OR of theirs): in format 1, 16 without markers, 15 where only the
/// first is used and 14 where the second is; 14 in every other format. The marker bits take the
/// rest of the word.
int sampleWordBits(SampleFormat format, uint8_t markers);
/// The height that packs into a word of `bits` bits (16, 15 or 14) as the highest `bits` bits of the
/// 16-bit `sample`, exactly: a raw sample's height, so that its word reaches the image as it was.
double heightOfSample(int16_t sample, int bits);

/// One packed word of a sample (clamped to the words' range, from the most negative word up to the
/// largest, which 1.0 gives; rounded half away from zero).
uint16_t packSample16(double value);
uint16_t packSample15(double value, uint8_t marker);
uint16_t packSample14(double value, uint8_t marker);

/// 14-bit samples with two marker bits for every format but 1; for format 1 the
/// width follows the marker bits the channels use; zeros for a placeholder.
std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format);

}  // namespace vexal::awg
