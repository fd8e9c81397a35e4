// Fuzz entry: a binary waveform file (".bin", ".wave") decoded into its signal.
#include "awg/wavefiles/BinaryWaveFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<char> bytes(data, data + size);
  const vexal::awg::Signal signal = vexal::awg::decodeBinaryWave(bytes);
  volatile size_t sum = signal.samples.size() + signal.markers.size() + signal.markerBits.size();
  (void)sum;
  return 0;
}
