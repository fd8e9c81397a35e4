// Reader of memory image text files: hexadecimal data words, "@" byte addresses and C-style comments.
#pragma once

#include <cstdint>

namespace vexal {

/// Reads the memory image file fileName into buffer (cleared first) and returns
/// a result code: 0 success, 0x8011 the file cannot be opened or read, 0x800E a
/// syntax error, 0x8010 data beyond the buffer end or a token over 4095 digits.
/// bytesUsed, when not null, receives the largest end position written.
std::int32_t parseMemFile(const char* fileName, std::uint8_t* buffer, std::int32_t bufferSize, std::int32_t* bytesUsed);

}  // namespace vexal
