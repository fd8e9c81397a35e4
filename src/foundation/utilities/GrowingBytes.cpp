/*
 * Manages one `realloc` block that moves between objects by swapping pointer, size and capacity
 * together.
 */
#include "foundation/utilities/GrowingBytes.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace vexal {

GrowingBytes::~GrowingBytes() { std::free(data_); }

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept { swap(other); }

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept {
  // The temporary ends up with the old block and frees it; self-assignment gets its own bytes
  // back.
  GrowingBytes taken(std::move(other));
  swap(taken);
  return *this;
}

void GrowingBytes::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // On failure the old block stays valid and owned, so `data_` is replaced only after the check.
  void* grown = std::realloc(data_, bytes);
  if (grown == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(grown);
  capacity_ = bytes;
}

void GrowingBytes::resize(std::size_t bytes) {
  reserve(bytes);
  size_ = bytes;
}

void GrowingBytes::swap(GrowingBytes& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
}

}  // namespace vexal
