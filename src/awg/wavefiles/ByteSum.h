// A fast 64-bit sum of bytes, for telling bytes that changed from those read before.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexal::awg {

/// A 64-bit sum of bytes, far cheaper than their SHA-1: four lanes of eight bytes, each taken by a
/// multiplication and a rotation that change the lane for any change of its word. A cache entry
/// carries the sum of its contents, checked when it is found, so that an entry whose bytes changed
/// where they lie (same size, so its sections still agree) is not taken for the file's samples; the
/// two readings of a wave file compare their blocks by it.
class ByteSum {
 public:
  void add(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    total_ += count;
    // The lanes in locals, which the bytes read cannot alias: they stay in registers.
    uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (; count >= 32; p += 32, count -= 32) {
      a = round(a, word(p));
      b = round(b, word(p + 8));
      c = round(c, word(p + 16));
      d = round(d, word(p + 24));
    }
    for (; count >= 8; p += 8, count -= 8) a = round(a, word(p));
    for (; count > 0; ++p, --count) b = round(b, *p);
    lanes_[0] = a;
    lanes_[1] = b;
    lanes_[2] = c;
    lanes_[3] = d;
  }
  uint64_t finish() const {
    uint64_t sum = total_;
    for (uint64_t lane : lanes_) sum = round(sum ^ lane, lane) * prime1 + prime4;
    sum ^= sum >> 33;
    sum *= prime2;
    sum ^= sum >> 29;
    sum *= prime3;
    return sum ^ (sum >> 32);
  }

 private:
  static constexpr uint64_t prime1 = 0x9E3779B185EBCA87, prime2 = 0xC2B2AE3D27D4EB4F, prime3 = 0x165667B19E3779F9,
                            prime4 = 0x85EBCA77C2B2AE63;
  static uint64_t word(const uint8_t* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
  }
  // The multiplication is off the lane's chain (an addition and a rotation): the lanes go as fast
  // as the words can be multiplied.
  static uint64_t round(uint64_t lane, uint64_t w) {
    lane += w * prime2;
    return (lane << 31) | (lane >> 33);
  }

  uint64_t lanes_[4] = {prime1 + prime2, prime2, 0, 0 - prime1};
  uint64_t total_ = 0;
};

/// The sum of one piece of bytes.
inline uint64_t byteSum(const void* bytes, size_t count) {
  ByteSum sum;
  sum.add(bytes, count);
  return sum.finish();
}

}  // namespace vexal::awg
