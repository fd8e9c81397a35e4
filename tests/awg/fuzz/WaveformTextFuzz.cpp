// Fuzz entry: a waveform text file (".csv", ".txt") through its parser, for a device type chosen by
// the first byte; the rest is the file. Unparsable files are CsvException, nothing else.
#include "awg/device/DeviceConstants.h"
#include "awg/fuzz/MemoryFile.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexal::awg;
  if (size == 0) return 0;
  static vexal::test::MemoryFile file;
  if (!file.write(data + 1, size - 1)) return 0;
  static const DeviceType types[] = {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::BRALOQA, DeviceType::FENWYQA,
                                     DeviceType::FENWYSG};
  const DeviceType type = types[data[0] % (sizeof types / sizeof types[0])];
  const DeviceConstants constants = getDeviceConstants(type);
  Waveform waveform("w", WaveformKind::TextFile, &constants);
  waveform.file = std::make_shared<Waveform::File>();
  waveform.file->path = file.path();
  CachedParser noCache(0, "");
  try {
    parseWaveformFile(noCache, waveform, type, constants.fifoPlayMode ? 0x10000000 : 0x80000000);
    volatile size_t sum = waveform.signal.samples.size() + waveform.signal.markers.size();
    (void)sum;
  } catch (const CsvException&) {
    // The parser's answer to a file it cannot read.
  }
  return 0;
}
