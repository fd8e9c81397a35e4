/*
 * Tracks which stored bytes are valid and how far they are parsed. `setReceived` marks the valid
 * length and rewinds the cursor, and the take and append methods move it forward. Filling grows
 * the storage but never shrinks it, so later receives reuse it.
 */
#include "connection/transport/ReadBuffer.h"

#include <algorithm>
#include <cstring>

namespace vexal {

std::vector<unsigned char> ReadBuffer::takeRemaining() {
  std::vector<unsigned char> bytes(data_.begin() + static_cast<std::ptrdiff_t>(cursor_),
                                   data_.begin() + static_cast<std::ptrdiff_t>(dataLength_));
  cursor_ = dataLength_;
  return bytes;
}

uint64_t ReadBuffer::appendTo(GrowingBytes& target, uint64_t count) {
  // With 10 bytes left, a `count` of 16 takes 10.
  const uint64_t taken = std::min(count, remaining());
  // Sized, then copied in one block: the store's growth leaves the new bytes unwritten.
  const std::size_t size = target.size();
  target.resize(size + taken);
  if (taken > 0) std::memcpy(target.data() + size, cursor(), taken);
  cursor_ += taken;
  return taken;
}

void ReadBuffer::reset() {
  dataLength_ = 0;
  cursor_ = 0;
}

UnfilledBytes ReadBuffer::takeStorage() {
  reset();
  UnfilledBytes bytes;
  // The swap leaves `data_` empty, so `hasStorage` turns false.
  bytes.swap(data_);
  return bytes;
}

void ReadBuffer::adoptStorage(UnfilledBytes bytes) {
  reset();
  data_ = std::move(bytes);
}

void ReadBuffer::assign(const unsigned char* bytes, uint64_t count) {
  // Grown before the copy, since `setReceived` would resize too late.
  if (data_.size() < count) data_.resize(count);
  if (count > 0) std::memcpy(data_.data(), bytes, count);
  setReceived(count);
}

void ReadBuffer::setReceived(uint64_t length) {
  if (data_.size() < length) data_.resize(length);
  dataLength_ = length;
  cursor_ = 0;
}

}  // namespace vexal
