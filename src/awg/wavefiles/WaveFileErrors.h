// What the wave-file readers share: the texts with which they refuse a file, and the cancellation
// they ask while they read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vexal::awg {

/// A wave file that is a named pipe, a device or a folder: refused without waiting for it.
std::string notRegularFileMessage(const std::string& path);
/// A wave file whose samples cannot fit into the device's wave memory of that many bytes.
std::string tooLargeMessage(const std::string& path, uint64_t waveMemoryBytes);
/// A wave file whose reading the compilation's cancellation ended.
std::string cancelledMessage(const std::string& path);

/// Asked while a large wave file is read: true when the compilation is cancelled (a caller's own
/// interrupt may also be thrown from it). May be empty.
using ReadCancelled = std::function<bool()>;

/// Asks `cancelled` whenever another 16 MB have been read since it last asked (`asked` holds where
/// that was); false without asking in between.
inline bool cancelledAfter(const ReadCancelled& cancelled, uint64_t read, uint64_t& asked) {
  constexpr uint64_t every = uint64_t{1} << 24;
  if (!cancelled || read - asked < every) return false;
  asked = read;
  return cancelled();
}

}  // namespace vexal::awg
