// What the wave-file readers share: the bounds a reading for the program is held to, and the texts
// with which they refuse a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace vexal::awg {

/// What a wave file read for the program is held to.
struct ReadBounds {
  ReadBounds() = default;
  explicit ReadBounds(uint64_t waveMemory) : waveMemoryBytes(waveMemory) {}

  /// Bytes of the device's wave memory: a file whose samples need more is refused before they
  /// are made.
  uint64_t waveMemoryBytes = 0;
  /// Asked with the samples (over all channels) a file gives before they are made: the
  /// compilation's own limit on the samples it holds, which throws to refuse them. A long text file
  /// asks it also while it is read, with the samples its lines so far give at least. May be empty.
  std::function<void(uint64_t samples)> beforeSamples;
  /// Asked now and then while a large file is read: true when the compilation is cancelled (a
  /// caller's interrupt may also be thrown from it). May be empty.
  std::function<bool()> cancelled;
  /// Told before each block of a text file is read, with the bytes this reading of it read before
  /// (the tests change the file there, at every point of its readings). May be empty.
  std::function<void(uint64_t read)> beforeBlock;
  /// Bytes read from a text file at a time. Whatever the size, the reading gives the same: lines
  /// cut between two blocks are read as whole ones are (the tests read in small blocks too).
  size_t blockBytes = size_t{1} << 20;
};

/// A wave file that is a named pipe, a device or a folder: refused without waiting for it.
std::string notRegularFileMessage(const std::string& path);
/// A wave file whose samples cannot fit into the device's wave memory of that many bytes.
std::string tooLargeMessage(const std::string& path, uint64_t waveMemoryBytes);
/// A wave file whose reading the compilation's cancellation ended.
std::string cancelledMessage(const std::string& path);
/// A wave file that another reading found `measured` bytes long and a later one, which makes its
/// samples, `read` bytes: it was cut short, or grew, while it was read.
std::string changedWhileReadMessage(const std::string& path, uint64_t measured, uint64_t read);
/// A wave file whose bytes one reading found other than another did, at the same size.
std::string changedWhileReadMessage(const std::string& path);

/// Asks `bounds.cancelled` whenever another 16 MB have been read since it last asked (`asked`
/// holds where that was); false without asking in between.
inline bool cancelledAfter(const ReadBounds& bounds, uint64_t read, uint64_t& asked) {
  constexpr uint64_t every = uint64_t{1} << 24;
  if (!bounds.cancelled || read - asked < every) return false;
  asked = read;
  return bounds.cancelled();
}

}  // namespace vexal::awg
