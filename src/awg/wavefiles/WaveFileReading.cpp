/*
 * Converts raw sample heights from one word width to another in place, and builds the texts for
 * wave files that are refused or warned about. The text functions only return strings, so throwing
 * or warning is left to their callers.
 */
#include "awg/wavefiles/WaveFileReading.h"

#include "awg/elf/RawWave.h"
#include "awg/messages/ErrorMessages.h"

#include <cmath>

namespace vexal::awg {

void fitRawHeightsToImage(std::vector<double>& heights, int readBits, SampleFormat format, uint8_t markers) {
  const int imageBits = sampleWordBits(format, markers);
  if (imageBits == readBits) return;
  // The largest positive sample of `readBits` bits: 8191 for 14, 32767 for 16.
  const double full = (1 << (readBits - 1)) - 1;
  for (double& height : heights) {
    // Rounding recovers the whole sample despite floating-point error; the factor then moves it to
    // the top of the 16-bit word, so at 14 bits a height of 1.0 gives 8191 * 4 = 32764.
    const auto sample = static_cast<int16_t>(std::lround(height * full) * (1 << (16 - readBits)));
    height = heightOfSample(sample, imageBits);
  }
}

std::string beyondFullScaleMessage(const std::string& path, uint64_t line) {
  return ErrorMessages::format(80, "CSV file '" + path + "' (line " + std::to_string(line) + ")");
}

std::string oddLastByteMessage(const std::string& path, uint64_t bytes) {
  return "waveform file '" + path + "' holds " + std::to_string(bytes) +
         " bytes, an odd number: its last byte is no 16-bit sample and is left out";
}

std::string notRegularFileMessage(const std::string& path) {
  return "waveform file '" + path + "' is not a regular file";
}

std::string cancelledMessage(const std::string& path) { return "reading waveform file '" + path + "' was cancelled"; }

std::string changedWhileReadMessage(const std::string& path, uint64_t measured, uint64_t read) {
  const std::string named = "waveform file '" + path + "'";
  // Equal counts would get the text for growth below, so a change at the same size needs the
  // overload without counts.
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
