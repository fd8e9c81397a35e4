// Report of reply contents that are shorter or other than their fields require.
#pragma once

namespace vexal {

/// The text of the failure that `reportCorruptedData` throws, by which a caller tells corrupted
/// communication from other failures.
inline constexpr const char* kCorruptedDataText =
    "Corrupted data detected in the communication between an API session and the data server.";

/// Logs and throws `QVException` with `kCorruptedDataText`.
[[noreturn]] void reportCorruptedData();

}  // namespace vexal
