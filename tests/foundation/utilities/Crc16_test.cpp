// The CRC-16 of program images: the catalogue's check values and a bit-by-bit reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "foundation/utilities/Crc16.h"

namespace vexal {
namespace {

uint16_t crcOf(const std::string& text) {
  return crc16CcittFalse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The register shifted one bit at a time, as the parameters describe it.
uint16_t bitwiseCrc(const std::vector<uint8_t>& data) {
  uint16_t crc = 0xFFFF;
  for (const uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      const bool feedback = (((crc >> 15) & 1) ^ ((byte >> bit) & 1)) != 0;
      crc = static_cast<uint16_t>(crc << 1);
      if (feedback) crc ^= 0x1021;
    }
  }
  return crc;
}

TEST(Crc16, CheckValues) {
  struct Case {
    std::string data;
    uint16_t crc;
  };
  const Case cases[] = {
      {"123456789", 0x29B1},
      {"", 0xFFFF},
      {"A", 0xB915},
      {std::string("\x00", 1), 0xE1F0},
  };
  for (const Case& c : cases) EXPECT_EQ(crcOf(c.data), c.crc) << "\"" << c.data << "\"";
  // The value published for the check text is its number in decimal.
  EXPECT_EQ(crcOf("123456789"), 10673);
}

TEST(Crc16, AgreesWithTheBitwiseRegisterOnImagesOfEverySize) {
  std::mt19937 random(7);
  for (const size_t size : {1U, 2U, 3U, 4U, 255U, 256U, 4096U, 65537U}) {
    std::vector<uint8_t> data(size);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
    EXPECT_EQ(crc16CcittFalse(data.data(), data.size()), bitwiseCrc(data)) << size;
  }
}

}  // namespace
}  // namespace vexal
