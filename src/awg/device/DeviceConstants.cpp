/*
 * Looks up the constants of a device type in a table fixed at compile time, and does the
 * arithmetic that depends on them. Lookups by type share one search, whose null result becomes an
 * empty name or an exception depending on the caller. Size questions start from the padded length,
 * so the byte count and the fit test agree on what a waveform occupies. The raw sample helpers
 * need no constants.
 */
#include "awg/device/DeviceConstants.h"

#include "awg/support/AwgCompilerError.h"

#include <boost/throw_exception.hpp>

#include <array>
#include <iterator>

namespace vexal::awg {

namespace {

// One record per device type, transcribed from the table of device constants.
constexpr DeviceConstants deviceConstantsTable[] = {
#include "awggen/DeviceConstantsTable.inc"
};

// Filled from the table itself, so the list keeps its order and cannot miss a record. Its static
// storage keeps the returned span valid.
constexpr auto deviceTypes = [] {
  std::array<DeviceType, std::size(deviceConstantsTable)> types{};
  for (std::size_t i = 0; i < types.size(); ++i) types[i] = deviceConstantsTable[i].type;
  return types;
}();

const DeviceConstants* findDeviceConstants(DeviceType type) {
  for (const auto& constants : deviceConstantsTable)
    if (constants.type == type) return &constants;
  return nullptr;
}

}  // namespace

std::span<const DeviceType> awgDeviceTypes() { return deviceTypes; }

std::string awgDeviceTypeName(DeviceType type) {
  const DeviceConstants* constants = findDeviceConstants(type);
  return constants ? std::string(constants->name) : std::string();
}

std::optional<DeviceType> awgDeviceTypeFromName(std::string_view name) {
  for (const auto& constants : deviceConstantsTable)
    if (constants.name == name) return constants.type;
  return std::nullopt;
}

bool isIstrovGeneration(DeviceType type) {
  return type == DeviceType::DORVIK || type == DeviceType::FENWYQA || type == DeviceType::FENWYSG;
}

DeviceConstants getDeviceConstants(DeviceType type) {
  if (const DeviceConstants* constants = findDeviceConstants(type)) return *constants;
  BOOST_THROW_EXCEPTION(AwgCompilerError("Instantiated compiler for unsupported device type"));
}

// With granularity 16, length 33 becomes (33 + 15) / 16 * 16 = 48. A granularity of 0 counts as 1,
// which avoids a division by zero. The minimum is applied last and is not rounded again.
uint64_t paddedWaveLength(uint64_t length, const DeviceConstants& constants) {
  if (length == 0) return 0;
  const uint64_t granularity = constants.waveLengthGranularity ? constants.waveLengthGranularity : 1;
  const uint64_t padded = (length + granularity - 1) / granularity * granularity;
  return padded < constants.minWaveLength ? constants.minWaveLength : padded;
}

uint64_t waveformMemoryBytes(uint64_t channels, uint64_t length, const DeviceConstants& constants) {
  const uint64_t bits = paddedWaveLength(length, constants) * constants.bitsPerSample * channels;
  return (bits + 7) / 8;
}

bool fitsWaveMemory(uint64_t channels, uint64_t length, const DeviceConstants& constants, uint64_t memoryBytes) {
  uint64_t bits = 0;
  if (__builtin_mul_overflow(paddedWaveLength(length, constants), uint64_t{constants.bitsPerSample}, &bits) ||
      __builtin_mul_overflow(bits, channels, &bits))
    return false;
  // Rounds up to whole bytes without adding 7 first, which could wrap when the bit count is close
  // to 2^64.
  return bits / 8 + (bits % 8 != 0) <= memoryBytes;
}

uint32_t waveformMemorySize(unsigned channels, unsigned length, const DeviceConstants& constants) {
  return static_cast<uint32_t>(waveformMemoryBytes(channels, length, constants));
}

// The mask comes before the signed cast, so markers never reach the value: 0x7FFF becomes 0x7FFC,
// or 32764 / 32767.
double rawSampleToDouble(uint16_t raw) { return static_cast<int16_t>(raw & 0xFFFC) / 32767.0; }

// Here the value sits above the markers, in bits 2 to 17: 0x1FFFC shifts to 0x7FFF, which gives
// 1.0.
double rawSampleShiftedToDouble(uint32_t raw) { return static_cast<int16_t>((raw >> 2) & 0xFFFF) / 32767.0; }

uint8_t rawSampleMarkerBits(uint32_t raw) { return static_cast<uint8_t>(raw & 3); }

}  // namespace vexal::awg
