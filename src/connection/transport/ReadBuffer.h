// The byte store of one receive buffer: valid data with a parse cursor, free of any socket.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/utilities/GrowingBytes.h"
#include "foundation/utilities/UnfilledBytes.h"

namespace vexal {

/// Bytes of one receive and the position up to which the framing has parsed them.
/// Messages point into `data`, so the vector is never reallocated while data is valid. A receive
/// overwrites the store, so it is sized without being zeroed first.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  virtual ~ReadBuffer() = default;

  bool hasData() const { return cursor_ < dataLength_; }
  uint64_t remaining() const { return dataLength_ - cursor_; }
  uint64_t dataLength() const { return dataLength_; }
  const unsigned char* cursor() const { return data_.data() + cursor_; }
  void advance(uint64_t count) { cursor_ += count; }
  unsigned char takeByte() { return data_[cursor_++]; }

  /// Moves every unparsed byte out and leaves the cursor at the end of the valid data.
  std::vector<unsigned char> takeRemaining();
  /// Appends up to `count` unparsed bytes to `target`; returns how many were taken.
  uint64_t appendTo(GrowingBytes& target, uint64_t count);
  /// Forgets the data; the vector keeps its size and capacity.
  void reset();
  /// Makes `bytes` the valid data, as a completed receive would (used by tests and replays).
  void assign(const unsigned char* bytes, uint64_t count);
  /// Whether the buffer holds memory for receives at all.
  bool hasStorage() const { return !data_.empty(); }
  /// Moves the memory out (for another buffer to receive into); the buffer is left empty.
  UnfilledBytes takeStorage();
  /// Receives into `bytes` from now on; the buffer must hold no valid data.
  void adoptStorage(UnfilledBytes bytes);

 protected:
  /// The first `length` bytes of the vector become the valid data, cursor at the start.
  void setReceived(uint64_t length);
  UnfilledBytes& storage() { return data_; }

 private:
  UnfilledBytes data_;
  uint64_t cursor_ = 0;
  uint64_t dataLength_ = 0;
};

}  // namespace vexal
