#include "awg/wavefiles/Sha1.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VEXAL_SHA1_INSTRUCTIONS 1
#endif

namespace vexal::awg {
namespace {

constexpr std::array<uint32_t, 5> initialState{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t bigEndianWord(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

/// The 80 rounds of each 64-byte block, as the standard writes them.
void compressPortable(std::array<uint32_t, 5>& state, const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = bigEndianWord(data + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int t = 0; t < 80; ++t) {
      if (t >= 16) w[t & 15] = rotl(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
      uint32_t f = 0, k = 0;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const uint32_t next = rotl(a, 5) + f + e + k + w[t & 15];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#ifdef VEXAL_SHA1_INSTRUCTIONS

bool processorHasShaInstructions() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool ssse3 = (c & (1u << 9)) != 0, sse41 = (c & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool sha = (b & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

/// Four rounds of group G (0 to 19) with the SHA instructions: the message words of the group
/// (from the three before it and the one four before, kept in a ring of four), E of the group from
/// A before the previous group (or from the state's E in the first), the rounds of the group's
/// function.
template <int G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void shaGroup(__m128i& abcd, __m128i& e,
                                                                                __m128i& before, __m128i (&w)[4]) {
  if constexpr (G >= 4)
    w[G % 4] =
        _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w[G % 4], w[(G + 1) % 4]), w[(G + 2) % 4]), w[(G + 3) % 4]);
  __m128i input;
  if constexpr (G == 0)
    input = _mm_add_epi32(e, w[0]);
  else
    input = _mm_sha1nexte_epu32(before, w[G % 4]);
  before = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, input, G / 5);
}

template <int... G>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void
shaGroups(__m128i& abcd, __m128i& e, __m128i& before, __m128i (&w)[4], std::integer_sequence<int, G...>) {
  (shaGroup<G>(abcd, e, before, w), ...);
}

__attribute__((target("sha,sse4.1,ssse3"))) void compressInstructions(std::array<uint32_t, 5>& state,
                                                                      const uint8_t* data, size_t blocks) {
  // The words of a block are big-endian and go into the registers with the first word highest.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcdBefore = abcd, eBefore = e;
    __m128i w[4];
    for (int k = 0; k < 4; ++k)
      w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)), reverse);
    __m128i before = abcd;
    shaGroups(abcd, e, before, w, std::make_integer_sequence<int, 20>{});
    e = _mm_sha1nexte_epu32(before, eBefore);
    abcd = _mm_add_epi32(abcd, abcdBefore);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

#else

bool processorHasShaInstructions() { return false; }

void compressInstructions(std::array<uint32_t, 5>& state, const uint8_t* data, size_t blocks) {
  compressPortable(state, data, blocks);
}

#endif

}  // namespace

bool Sha1::usesShaInstructions() {
  static const bool has = processorHasShaInstructions();
  return has;
}

Sha1::Sha1() : Sha1(usesShaInstructions()) {}

Sha1::Sha1(bool instructions) : state_(initialState), instructions_(instructions) {}

void Sha1::compress(const uint8_t* blocks, size_t count) {
  if (instructions_)
    compressInstructions(state_, blocks, count);
  else
    compressPortable(state_, blocks, count);
}

void Sha1::add(const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  totalBytes_ += count;
  if (pendingBytes_ > 0) {
    const size_t taken = std::min(count, pending_.size() - pendingBytes_);
    std::memcpy(pending_.data() + pendingBytes_, p, taken);
    pendingBytes_ += taken;
    p += taken;
    count -= taken;
    if (pendingBytes_ < pending_.size()) return;
    compress(pending_.data(), 1);
    pendingBytes_ = 0;
  }
  compress(p, count / 64);
  p += count / 64 * 64;
  count %= 64;
  std::memcpy(pending_.data(), p, count);
  pendingBytes_ = count;
}

Sha1::Digest Sha1::finish() {
  // A one bit, zeros up to 8 bytes before a block's end, then the message's length in bits.
  const uint64_t bits = totalBytes_ * 8;
  uint8_t tail[72] = {0x80};
  const size_t padding = (pendingBytes_ < 56 ? 56 : 120) - pendingBytes_;
  for (int k = 0; k < 8; ++k) tail[padding + k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
  add(tail, padding + 8);
  Digest digest;
  for (size_t k = 0; k < state_.size(); ++k)
    for (int b = 0; b < 4; ++b) digest[4 * k + b] = static_cast<uint8_t>(state_[k] >> (24 - 8 * b));
  return digest;
}

Sha1::Digest Sha1::portable(const void* bytes, size_t count) {
  Sha1 sha(false);
  sha.add(bytes, count);
  return sha.finish();
}

}  // namespace vexal::awg
