// The texts with which the wave-file readers refuse a file before reading it.
#pragma once

#include <cstdint>
#include <string>

namespace vexal::awg {

/// A wave file that is a named pipe, a device or a folder: refused without waiting for it.
std::string notRegularFileMessage(const std::string& path);
/// A wave file whose samples cannot fit into the device's wave memory of that many bytes.
std::string tooLargeMessage(const std::string& path, uint64_t waveMemoryBytes);

}  // namespace vexal::awg
