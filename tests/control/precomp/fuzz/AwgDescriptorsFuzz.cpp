// Fuzz entry: arbitrary bytes as the AWG descriptors text, every waveform entry described, and the
// same bytes unpacked as a waveform's words with each described channel count.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "control/precomp/AwgDescriptors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vexal::precomp::AwgDescriptors descriptors;
  try {
    descriptors = vexal::precomp::readAwgDescriptors(text);
  } catch (const std::exception&) {
    return 0;
  }
  for (const vexal::precomp::AwgWaveEntry& entry : descriptors.waveforms) {
    try {
      const vexal::precomp::AwgWaveDescriptor d = vexal::precomp::describeAwgWave(entry);
      (void)vexal::precomp::awgWaveTooLong(d.length);
      for (const int64_t channel : {0, 1})
        (void)vexal::precomp::unpackAwgChannel(data, size, d.channels, d.markersPresent, channel);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
