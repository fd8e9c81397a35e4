/*
 * Checks UTF-8 text strictly and makes invalid text printable. The scanning functions walk the
 * text character by character through one helper, which accepts ASCII itself and leaves longer
 * sequences to the decoder; a length of 0 means invalid at that position.
 */
#include "foundation/utilities/Utf8Text.h"

namespace vexal {

namespace {

/// The length of the valid UTF-8 character at pos, 0 when the byte there starts none.
std::size_t utf8CharacterLength(std::string_view text, std::size_t pos) {
  std::uint32_t codePoint = 0;
  return static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : multiByteUtf8Length(text, pos, codePoint);
}

}  // namespace

// Needs pos inside the text, as the lead byte is read unchecked. An ASCII byte also gives 0, so
// callers handle it first, and codePoint is written only on success. E2 82 AC builds 0x2, 0x82,
// then 0x20AC and returns 3.
std::size_t multiByteUtf8Length(std::string_view text, std::size_t pos, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Refuses values that are well formed bitwise but not allowed: E0 80 80 gives 0, below the
  // minimum 0x800, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

std::size_t firstInvalidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t length = utf8CharacterLength(text, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::string_view::npos;
}

std::string escapeInvalidUtf8(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    const std::size_t length = utf8CharacterLength(text, pos);
    // Only one byte is escaped before the scan resumes, so a valid character right after a broken
    // sequence survives: E2 82 41 becomes \xe2\x82A.
    if (length == 0) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++pos;
      continue;
    }
    out.append(text, pos, length);
    pos += length;
  }
  return out;
}

}  // namespace vexal
