// What the wave-file readers share: the bounds a reading for the program is held to, and the texts
// with which they refuse a file.
#pragma once

#include "awg/device/AWGCompilerConfig.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
  /// The sample format of the image the samples go into: a raw sample is read as the height that
  /// the image's words give back as that sample (`heightOfSample`).
  SampleFormat imageFormat = SampleFormat::Packed14;
  /// Told what a file holds that the compilation takes otherwise than it is written (a height beyond
  /// full scale, which is clamped), once for each file. May be empty.
  std::function<void(const std::string& text)> warn;
};

/// The bits a raw sample's height is read for while the marker bits of its file are not known: all
/// 16 where the image may give a sample that many (format 1), else the 14 every other format gives.
inline int rawReadingBits(SampleFormat format) { return format == SampleFormat::Packed16 ? 16 : 14; }

/// Reads the heights of raw samples, read for words of `readBits` bits, anew for the words the
/// image gives the wave once the marker bits its channels use (`markers`) are known: each the same
/// highest bits of its 16-bit sample. Nothing to do where the image's words are those read for.
void fitRawHeightsToImage(std::vector<double>& heights, int readBits, SampleFormat format, uint8_t markers);

/// The warning of a height beyond full scale in a wave text file, at its line (counted from 1).
std::string beyondFullScaleMessage(const std::string& path, uint64_t line);
/// The warning of a binary wave file of an odd number of bytes, whose last byte is no sample.
std::string oddLastByteMessage(const std::string& path, uint64_t bytes);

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
