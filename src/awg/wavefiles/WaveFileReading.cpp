#include "awg/wavefiles/WaveFileReading.h"

namespace vexal::awg {

std::string notRegularFileMessage(const std::string& path) {
  return "waveform file '" + path + "' is not a regular file";
}

std::string cancelledMessage(const std::string& path) { return "reading waveform file '" + path + "' was cancelled"; }

std::string changedWhileReadMessage(const std::string& path, uint64_t measured, uint64_t read) {
  const std::string named = "waveform file '" + path + "'";
  if (read < measured)
    return named + " was cut short while it was read: it ended after " + std::to_string(read) + " of its " +
           std::to_string(measured) + " bytes";
  return named + " grew while it was read: from " + std::to_string(measured) + " bytes to " + std::to_string(read);
}

std::string changedWhileReadMessage(const std::string& path) {
  return "waveform file '" + path + "' changed while it was read";
}

std::string tooLargeMessage(const std::string& path, uint64_t waveMemoryBytes) {
  return "waveform file '" + path + "' does not fit into the wave memory of " + std::to_string(waveMemoryBytes) +
         " bytes";
}

}  // namespace vexal::awg
