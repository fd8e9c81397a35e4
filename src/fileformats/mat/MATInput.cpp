/*
 * Walks an offset through bytes it does not own: reads and skips check what remains before the
 * offset moves, so a raised error leaves the position as it was.
 */
#include "fileformats/mat/MATInput.h"

#include <algorithm>
#include <cstring>

#include "fileformats/mat/MATTypes.h"
#include "foundation/Exceptions.h"

namespace vexal {

void throwMalformedMAT(const std::string& detail) {
  VEXAL_THROW(QVAPIException("Malformed MAT data: " + detail + "."));
}

void MATInput::need(uint64_t count, const char* what) const {
  if (count > remaining())
    throwMalformedMAT(std::string(what) + " of " + std::to_string(count) + " bytes where only " +
                      std::to_string(remaining()) + " remain");
}

void MATInput::require(uint64_t count) const { need(count, "a read"); }

void MATInput::read(void* out, uint64_t count) {
  need(count, "a read");
  // An empty input may carry a null pointer, which memcpy must not get even for zero bytes.
  if (count != 0) std::memcpy(out, data_ + offset_, count);
  offset_ += count;
}

uint32_t MATInput::readWord() {
  uint32_t word;
  read(&word, sizeof word);
  return word;
}

void MATInput::skip(uint64_t count) {
  need(count, "a skip");
  offset_ += count;
}

void MATInput::unread(uint64_t count) { offset_ -= std::min(count, offset_); }

void MATInput::skipPadding(uint64_t bytes) { offset_ += std::min(matPadding(bytes), remaining()); }

MATInput MATInput::window(uint64_t count) {
  // With 60 bytes left, a claim of 100 becomes a window of 60.
  if (inflatedLevel_) count = std::min(count, remaining());
  need(count, "an element");
  if (depth_ + 1 > kMaxDepth) throwMalformedMAT("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
  MATInput inner(data_ + offset_, count);
  // `inflatedLevel_` stays false in the window, so a nested element that claims more than its
  // parent holds is refused.
  inner.depth_ = depth_ + 1;
  inner.insideCompressed_ = insideCompressed_;
  offset_ += count;
  return inner;
}

MATInput MATInput::inflated(const uint8_t* data, uint64_t size) const {
  MATInput inner(data, size);
  // Inflating adds no level of its own; windows raise the depth.
  inner.depth_ = depth_;
  inner.insideCompressed_ = true;
  inner.inflatedLevel_ = true;
  return inner;
}

}  // namespace vexal
