// Byte stores that grow in place where the allocator can, for payloads gathered from receives.
#pragma once

#include <cstddef>

namespace vexal {

/// Bytes whose growth leaves the new bytes unwritten and keeps the block where the allocator can
/// extend it: large blocks are remapped by the kernel instead of copied, so a store that grows in
/// steps costs about what one block of its final size would. Growth gives exactly the room asked
/// for; the caller picks the steps. Room is kept until the store goes (`clear` only empties it).
class GrowingBytes {
 public:
  GrowingBytes() = default;
  ~GrowingBytes();
  GrowingBytes(GrowingBytes&& other) noexcept;
  GrowingBytes& operator=(GrowingBytes&& other) noexcept;
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t capacity() const { return capacity_; }

  /// Room for at least `bytes`, keeping what is held; std::bad_alloc when there is no memory.
  void reserve(std::size_t bytes);
  /// Sets the size, reserving exactly what a larger size needs; added bytes are unwritten.
  void resize(std::size_t bytes);
  void clear() { size_ = 0; }
  void swap(GrowingBytes& other) noexcept;

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vexal
