// Classes and texts of result codes, and the mapping of device transfer status words to codes.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// 0 for success, 0x4000 for the warnings 0x4000 to 0x4005, 0x8000 for every other code.
int32_t resultCodeClass(int32_t code) noexcept;

/// The text of a code, or "Unknown error code"; the text lives as long as the process.
const std::string& resultCodeMessage(int32_t code);

/// The result code of a vector-transfer status word reported by the data server; only the
/// low 16 bits of the status count.
int32_t deviceStatusToResultCode(uint16_t status) noexcept;

}  // namespace vexal
