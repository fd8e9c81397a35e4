#include "awg/wavefiles/WaveFileReading.h"

namespace vexal::awg {

std::string notRegularFileMessage(const std::string& path) {
  return "waveform file '" + path + "' is not a regular file";
}

std::string cancelledMessage(const std::string& path) { return "reading waveform file '" + path + "' was cancelled"; }

std::string tooLargeMessage(const std::string& path, uint64_t waveMemoryBytes) {
  return "waveform file '" + path + "' does not fit into the wave memory of " + std::to_string(waveMemoryBytes) +
         " bytes";
}

}  // namespace vexal::awg
