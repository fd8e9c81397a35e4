// The version of a vector extra header.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

/// Major, minor and patch number; packs into one byte as major << 5 | minor.
struct SemVer {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;

  /// From the packed byte of a transfer: major in bits 5 to 7, minor in bits 0 to 4, patch 0.
  static SemVer fromPackedByte(uint8_t packed) { return {uint32_t{packed} >> 5, uint32_t{packed} & 0x1fu, 0}; }
  uint8_t toPackedByte() const { return static_cast<uint8_t>((major << 5) | minor); }
  std::string toString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  }
  bool operator==(const SemVer&) const = default;
};

}  // namespace vexal
