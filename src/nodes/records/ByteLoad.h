// Little-endian field reads and writes of unaligned byte buffers of the data server's event layouts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace vexal::detail {

static_assert(std::endian::native == std::endian::little, "the event layouts are little-endian and read in place");

/// Reads one trivially copyable field at `offset` bytes behind `base`; memcpy keeps unaligned reads defined.
template <typename T>
inline T loadField(const uint8_t* base, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, base + offset, sizeof(T));
  return value;
}

/// Writes one trivially copyable field at `offset` bytes behind `base`, the counterpart of `loadField`.
template <typename T>
inline void storeField(uint8_t* base, std::size_t offset, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(base + offset, &value, sizeof(T));
}

}  // namespace vexal::detail
