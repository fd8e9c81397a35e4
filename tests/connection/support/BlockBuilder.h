// Test helper that writes binary-protocol blocks byte by byte, independently of the library's encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::test {

using Bytes = std::vector<unsigned char>;

inline void putU16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

inline void putU32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

inline void putU64(Bytes& out, uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

inline void putBytes(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

inline void putString(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

/// Header with an explicit block length, for malformed blocks.
inline void putHeader(Bytes& out, uint16_t type, uint32_t blockLength, uint16_t reference) {
  putU16(out, type);
  putU16(out, 0);
  putU32(out, blockLength);
  putU16(out, reference);
  putU16(out, 0);
}

/// A block without a path field (server replies such as 1, 3, 6, 15, 16).
inline Bytes plainBlock(uint16_t type, uint16_t reference, const Bytes& payload) {
  Bytes out;
  putHeader(out, type, static_cast<uint32_t>(12 + payload.size()), reference);
  putBytes(out, payload);
  return out;
}

/// A block of a path-bearing type: path length, path, payload.
inline Bytes pathBlock(uint16_t type, uint16_t reference, const std::string& path, const Bytes& payload) {
  Bytes out;
  putHeader(out, type, static_cast<uint32_t>(12 + 2 + path.size() + payload.size()), reference);
  putU16(out, static_cast<uint16_t>(path.size()));
  putString(out, path);
  putBytes(out, payload);
  return out;
}

/// Node-data payload (message type 15): value type, count, path, value bytes.
inline Bytes nodeDataPayload(uint16_t valueType, uint32_t count, const std::string& path, const Bytes& value) {
  Bytes out;
  putU16(out, valueType);
  putU32(out, count);
  putU16(out, static_cast<uint16_t>(path.size()));
  putString(out, path);
  putBytes(out, value);
  return out;
}

inline Bytes patternBytes(size_t size, unsigned seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
  return out;
}

}  // namespace vexal::test
