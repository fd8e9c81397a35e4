// Little-endian loads and stores of fixed-width numbers at unaligned addresses.
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>
#include <vector>

namespace vexal {

static_assert(std::endian::native == std::endian::little, "the binary protocol code assumes a little-endian host");

template <typename T>
T loadLittleEndian(const unsigned char* bytes) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <typename T>
void storeLittleEndian(unsigned char* bytes, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(bytes, &value, sizeof(T));
}

/// Appends `value` to a message payload under construction.
template <typename T>
void appendLittleEndian(std::vector<unsigned char>& payload, T value) {
  const size_t at = payload.size();
  payload.resize(at + sizeof(T));
  storeLittleEndian<T>(payload.data() + at, value);
}

}  // namespace vexal
