/*
 * Computes the checksum a byte at a time, highest bit first, with a 256-entry table built at
 * compile time.
 */
#include "foundation/utilities/Crc16.h"

#include <array>

namespace vexal {

namespace {

constexpr uint16_t kPolynomial = 0x1021;

// One entry per leading byte: the register's change after shifting that byte through.
constexpr std::array<uint16_t, 256> makeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint16_t value = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      value =
          (value & 0x8000) != 0 ? static_cast<uint16_t>((value << 1) ^ kPolynomial) : static_cast<uint16_t>(value << 1);
    table[byte] = value;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = makeTable();

}  // namespace

uint16_t crc16CcittFalse(const uint8_t* data, size_t size) {
  uint16_t crc = 0xFFFF;
  // The register's high byte combined with the data byte picks the entry: a first byte 0x31 uses
  // 0xFF ^ 0x31 = 0xCE. Size 0 returns 0xFFFF.
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

}  // namespace vexal
