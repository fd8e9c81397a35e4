// Fuzz entry: a waveform text file (".csv", ".txt") through its parser; the first byte chooses the
// device type and a small or the standard wave memory, the rest is the file. Unparsable files and
// files too large for the memory are CsvException, nothing else; a parsed signal is consistent and
// holds finite numbers only, the same to the bit as a reading of the file a byte at a time gives.
#include "awg/device/DeviceConstants.h"
#include "awg/fuzz/MemoryFile.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexal::awg;
  if (size == 0) return 0;
  static vexal::test::MemoryFile file;
  if (!file.write(data + 1, size - 1)) return 0;
  static const DeviceType types[] = {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::BRALOQA, DeviceType::FENWYQA,
                                     DeviceType::FENWYSG};
  constexpr size_t typeCount = sizeof types / sizeof types[0];
  const DeviceType type = types[data[0] % typeCount];
  const uint64_t memory = (data[0] / typeCount) % 2 ? 128 : 0x10000000;
  const DeviceConstants constants = getDeviceConstants(type);
  Waveform waveform("w", WaveformKind::TextFile, &constants);
  waveform.file = std::make_shared<Waveform::File>();
  waveform.file->path = file.path();
  CachedParser noCache(0, "");
  // A small file is read also a byte at a time, character by character through the reader: the
  // whole tokens and lines that larger blocks let it take at once must give the same.
  std::string byCharacter = "not read";
  std::vector<double> byCharacterSamples;
  if (size <= 4096) {
    Waveform other("w", WaveformKind::TextFile, &constants);
    other.file = std::make_shared<Waveform::File>();
    other.file->path = file.path();
    ReadBounds bounds(memory);
    bounds.blockBytes = 1;
    try {
      parseWaveformFile(noCache, other, type, bounds);
      byCharacter.clear();
      byCharacterSamples = other.signal.samples;
    } catch (const CsvException& e) {
      byCharacter = e.what();
    }
  }
  try {
    parseWaveformFile(noCache, waveform, type, ReadBounds(memory));
  } catch (const CsvException& e) {
    // The parser's answer to a file it cannot read.
    if (size <= 4096 && byCharacter != e.what()) std::abort();
    return 0;
  }
  if (size <= 4096 && (!byCharacter.empty() || byCharacterSamples.size() != waveform.signal.samples.size() ||
                       std::memcmp(byCharacterSamples.data(), waveform.signal.samples.data(),
                                   byCharacterSamples.size() * sizeof(double)) != 0))
    std::abort();
  const Signal& s = waveform.signal;
  if (s.markers.size() != s.samples.size() || s.markerBits.size() != s.channels ||
      s.length * s.channels > s.samples.size() || !fitsWaveMemory(s.channels, s.length, constants, memory))
    std::abort();
  for (double sample : s.samples)
    if (!std::isfinite(sample)) std::abort();
  return 0;
}
