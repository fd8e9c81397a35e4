// Report of reply contents that are shorter or other than their fields require.
#pragma once

namespace vexal {

/// Logs and throws `QVException` "Corrupted data detected in the communication between an API session and the data
/// server.".
[[noreturn]] void reportCorruptedData();

}  // namespace vexal
