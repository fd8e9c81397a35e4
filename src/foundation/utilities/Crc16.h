// The 16-bit cyclic redundancy check that instruments compare with a loaded program image.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexal {

/// CRC-16 with polynomial 0x1021, initial value 0xFFFF, no reflection and no final XOR (the
/// CCITT-FALSE parameters: "123456789" gives 0x29B1).
uint16_t crc16CcittFalse(const uint8_t* data, size_t size);

}  // namespace vexal
