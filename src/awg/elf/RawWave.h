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

/// One packed word of a sample (clamped to -1..1, rounded half away from zero).
uint16_t packSample16(double value);
uint16_t packSample15(double value, uint8_t marker);
uint16_t packSample14(double value, uint8_t marker);

/// 14-bit samples with two marker bits for every format but 1; for format 1 the
/// width follows the marker bits the channels use; zeros for a placeholder.
std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format);

}  // namespace vexal::awg
