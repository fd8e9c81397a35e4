// Binary waveform files (".bin", ".wave"): 16-bit little-endian samples with two marker bits each.
#pragma once

#include "awg/device/DeviceConstants.h"
#include "awg/device/Signal.h"
#include "awg/wavefiles/WaveFileReading.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexal::awg {

/// Turns the bytes of a binary waveform file, handed in pieces of any size, into its one-channel
/// signal: each 16-bit word is a sample whose low two bits are its markers; a trailing odd byte is
/// ignored. A word may be split between two pieces. Each sample's height is the one that an image
/// of `format` packs back into its word, markers included (`heightOfSample`).
class BinaryWaveDecoder {
 public:
  /// Takes room at once for the samples of `bytes` bytes plus `spareSamples`.
  explicit BinaryWaveDecoder(uint64_t bytes = 0, uint64_t spareSamples = 0,
                             SampleFormat format = SampleFormat::Packed14);
  void add(const uint8_t* bytes, size_t count);
  /// The signal of everything added.
  Signal finish();

 private:
  std::vector<double> values_;
  std::vector<uint8_t> markers_;
  uint8_t used_ = 0;
  int heldByte_ = -1;  ///< the first byte of a word whose second byte is in the next piece
  SampleFormat format_;
  int bits_;  ///< of the words the heights are read for until the markers used are known
};

/// The signal of a binary waveform file's bytes, for an image of `format`.
Signal decodeBinaryWave(const std::vector<char>& bytes, SampleFormat format = SampleFormat::Packed14);

/// Reads a binary waveform file block by block, held to the bounds. A file that is not a regular
/// file (a named pipe, a device, a folder) is refused as it is found; by its size, one whose
/// samples need more of the device's wave memory than there is, and the samples it gives are asked
/// for (`bounds.beforeSamples`), before it is read; its samples are read for an image of
/// `bounds.imageFormat`. The memory taken is that of the signal. A long
/// reading fails when the compilation is cancelled. Throws WavetableException, and what
/// `beforeSamples` throws.
Signal readBinaryWaveFile(const std::string& path, const DeviceConstants& constants, const ReadBounds& bounds);

}  // namespace vexal::awg
