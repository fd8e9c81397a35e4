// A bounds-checked read position in bytes of MAT data, and the reader's error for malformed input.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// Raises `QVAPIException` "Malformed MAT data: " followed by `detail` and ".".
[[noreturn]] void throwMalformedMAT(const std::string& detail);

/// The bytes of one element (or of a whole inflated stream) as the reader walks through them.
///
/// Every read is checked against what remains, so that sizes and counts taken from a file can never
/// make the reader leave its bytes; a window is the input of one nested element.
class MATInput {
 public:
  /// Elements may nest at most this deep; deeper input is refused instead of exhausting the stack.
  static constexpr unsigned kMaxDepth = 200;

  MATInput(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}

  uint64_t remaining() const { return size_ - offset_; }
  const uint8_t* position() const { return data_ + offset_; }

  /// Raises the truncation error unless `count` bytes remain; called before anything is sized by them.
  void require(uint64_t count) const;
  void read(void* out, uint64_t count);
  uint32_t readWord();
  void skip(uint64_t count);
  /// Moves back over `count` bytes just read.
  void unread(uint64_t count);
  /// Skips the padding after `bytes` data bytes; at the very end of the input a missing padding is
  /// tolerated.
  void skipPadding(uint64_t bytes);
  /// The next `count` bytes as an input one nesting level deeper; this input moves past them. In
  /// inflated bytes an element may claim more than was compressed (libmatio declares character arrays
  /// larger than it writes them): there the window ends with the bytes, and reads stay checked.
  MATInput window(uint64_t count);

  unsigned depth() const { return depth_; }
  bool insideCompressed() const { return insideCompressed_; }
  /// An input over inflated bytes found at this input's level.
  MATInput inflated(const uint8_t* data, uint64_t size) const;

 private:
  void need(uint64_t count, const char* what) const;

  const uint8_t* data_;
  uint64_t size_;
  uint64_t offset_ = 0;
  unsigned depth_ = 0;
  bool insideCompressed_ = false;
  bool inflatedLevel_ = false;
};

}  // namespace vexal
