// Fuzz entry: a waveform text file (".csv", ".txt") through its parser; the first byte chooses the
// device type and a small or the standard wave memory, the rest is the file. Unparsable files and
// files too large for the memory are CsvException, nothing else; a parsed signal is consistent and
// holds finite numbers only.
#include "awg/device/DeviceConstants.h"
#include "awg/fuzz/MemoryFile.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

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
  try {
    parseWaveformFile(noCache, waveform, type, ReadBounds(memory));
  } catch (const CsvException&) {
    // The parser's answer to a file it cannot read.
    return 0;
  }
  const Signal& s = waveform.signal;
  if (s.markers.size() != s.samples.size() || s.markerBits.size() != s.channels ||
      s.length * s.channels > s.samples.size() || !fitsWaveMemory(s.channels, s.length, constants, memory))
    std::abort();
  for (double sample : s.samples)
    if (!std::isfinite(sample)) std::abort();
  return 0;
}
