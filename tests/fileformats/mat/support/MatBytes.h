// Test helpers: the bytes an element writes, and byte sequences written as hex text.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fileformats/mat/MATBase.h"

namespace vexal::test {

using Bytes = std::vector<uint8_t>;

/// Bytes from hex text such as "0E 00 00 00"; blanks are ignored.
inline Bytes hexBytes(const std::string& text) {
  Bytes bytes;
  std::istringstream in(text);
  std::string pair;
  while (in >> pair) bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
  return bytes;
}

/// Bytes as hex text, for readable failures.
inline std::string hexText(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 0xF];
  }
  return text;
}

inline Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

/// The bytes of a file.
inline Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// What `serialize` writes after `updateSize`.
inline Bytes serialized(MATBase& element) {
  element.updateSize();
  std::ostringstream out;
  element.serialize(out);
  return toBytes(out.str());
}

/// What `serializeElement` writes after `updateSize`.
inline Bytes serializedAsTopLevel(MATBase& element) {
  element.updateSize();
  std::ostringstream out;
  element.serializeElement(out);
  return toBytes(out.str());
}

}  // namespace vexal::test
