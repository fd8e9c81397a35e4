// Fuzz entry: a binary waveform file (".bin", ".wave") read from disk into its signal, with a wave
// memory chosen by the first byte, and its bytes decoded in two pieces cut where the second byte
// says: the pieces give the signal the whole gives.
#include "awg/fuzz/MemoryFile.h"
#include "awg/wavefiles/BinaryWaveFile.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexal::awg;
  if (size < 2) return 0;
  static vexal::test::MemoryFile file;
  const uint8_t* bytes = data + 2;
  const size_t count = size - 2;
  if (!file.write(bytes, count)) return 0;
  static const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  // Wave memories around the sizes small inputs reach, and the standard one.
  const uint64_t memory = data[0] % 4 == 0 ? 0x10000000 : uint64_t{data[0]} * 2;
  try {
    const Signal read = readBinaryWaveFile(file.path(), constants, ReadBounds(memory));
    if (read.samples.size() != count / 2) std::abort();
  } catch (const WavetableException&) {
    // Too large for the wave memory chosen.
  }
  const Signal whole = decodeBinaryWave(std::vector<char>(bytes, bytes + count));
  const size_t cut = count ? data[1] % (count + 1) : 0;
  BinaryWaveDecoder decoder;
  decoder.add(bytes, cut);
  decoder.add(bytes + cut, count - cut);
  const Signal pieces = decoder.finish();
  if (pieces.samples != whole.samples || pieces.markers != whole.markers || pieces.markerBits != whole.markerBits)
    std::abort();
  return 0;
}
