#include "awg/wavefiles/BinaryWaveFile.h"

#include "awg/device/DeviceConstants.h"

#include <cstdint>

namespace vexal::awg {

Signal decodeBinaryWave(const std::vector<char>& bytes) {
  std::vector<double> values;
  std::vector<uint8_t> markers;
  uint8_t used = 0;
  values.reserve(bytes.size() / 2);
  markers.reserve(bytes.size() / 2);
  for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
    const auto raw = static_cast<uint16_t>(static_cast<uint8_t>(bytes[k]) | static_cast<uint8_t>(bytes[k + 1]) << 8);
    values.push_back(rawSampleToDouble(raw));
    markers.push_back(static_cast<uint8_t>(raw & 3u));
    used |= static_cast<uint8_t>(raw & 3u);
  }
  return Signal(std::move(values), std::move(markers), std::vector<uint8_t>{used});
}

}  // namespace vexal::awg
