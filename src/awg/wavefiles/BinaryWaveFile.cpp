#include "awg/wavefiles/BinaryWaveFile.h"

#include "awg/elf/RawWave.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/wavefiles/WaveFileReading.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "foundation/utilities/RegularFileReader.h"

#include <algorithm>
#include <array>

namespace vexal::awg {

BinaryWaveDecoder::BinaryWaveDecoder(uint64_t bytes, uint64_t spareSamples, SampleFormat format)
    : format_(format),
      bits_(rawReadingBits(format)) {
  values_.reserve(bytes / 2 + spareSamples);
  markers_.reserve(bytes / 2 + spareSamples);
}

void BinaryWaveDecoder::add(const uint8_t* bytes, size_t count) {
  size_t k = 0;
  auto word = [this](uint8_t low, uint8_t high) {
    const auto raw = static_cast<uint16_t>(low | high << 8);
    values_.push_back(heightOfSample(static_cast<int16_t>(raw & 0xFFFCu), bits_));
    markers_.push_back(static_cast<uint8_t>(raw & 3u));
    used_ |= static_cast<uint8_t>(raw & 3u);
  };
  if (heldByte_ >= 0 && count > 0) {
    word(static_cast<uint8_t>(heldByte_), bytes[0]);
    heldByte_ = -1;
    k = 1;
  }
  for (; k + 1 < count; k += 2) word(bytes[k], bytes[k + 1]);
  if (k < count) heldByte_ = bytes[k];
}

Signal BinaryWaveDecoder::finish() {
  fitRawHeightsToImage(values_, bits_, format_, used_);
  return Signal(std::move(values_), std::move(markers_), std::vector<uint8_t>{used_});
}

Signal decodeBinaryWave(const std::vector<char>& bytes, SampleFormat format) {
  BinaryWaveDecoder decoder(bytes.size(), 0, format);
  decoder.add(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return decoder.finish();
}

Signal readBinaryWaveFile(const std::string& path, const DeviceConstants& constants, const ReadBounds& bounds) {
  RegularFileReader file(path);
  if (file.state() == RegularFileReader::State::notRegularFile) throw WavetableException(notRegularFileMessage(path));
  if (file.state() != RegularFileReader::State::open) throw WavetableException(ErrorMessages::format(217, path));
  // The size at the open is what is read: a file that grows meanwhile cannot outgrow the check.
  const uint64_t size = file.size();
  const uint64_t samples = size / 2;
  if (!fitsWaveMemory(1, samples, constants, bounds.waveMemoryBytes))
    throw WavetableException(tooLargeMessage(path, bounds.waveMemoryBytes));
  if (bounds.beforeSamples) bounds.beforeSamples(samples);
  // Room for the padding the wavetable gives the length later, so that it grows in place.
  BinaryWaveDecoder decoder(size, paddedWaveLength(samples, constants) - samples, bounds.imageFormat);
  std::array<uint8_t, 1 << 16> block;
  uint64_t read = 0;
  for (uint64_t asked = 0; read < size;) {
    if (cancelledAfter(bounds, read, asked)) throw WavetableException(cancelledMessage(path));
    const std::ptrdiff_t n =
        file.read(block.data(), static_cast<size_t>(std::min<uint64_t>(block.size(), size - read)));
    if (n < 0) throw WavetableException(ErrorMessages::format(217, path));
    if (n == 0) break;
    decoder.add(block.data(), static_cast<size_t>(n));
    read += static_cast<uint64_t>(n);
  }
  // A file cut short while it is read would give a shorter wave than the one measured.
  if (read < size) throw WavetableException(changedWhileReadMessage(path, size, read));
  // Samples are whole words: a byte without its partner cannot be one, and is not taken silently.
  if (size % 2 != 0 && bounds.warn) bounds.warn(oddLastByteMessage(path, size));
  return decoder.finish();
}

}  // namespace vexal::awg
