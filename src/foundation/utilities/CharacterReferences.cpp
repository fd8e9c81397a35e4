/*
 * Decodes numeric character references to UTF-8 or ASCII and escapes text for XML. The scanning
 * helpers locate well-formed references and `charRefValue` reads their numbers. The functions that
 * change a text in place build a new string from the stretches between references and assign it at
 * the end, because their views and positions refer to the old text. Decoding finishes with
 * `escapeInvalidCharRefs`, which handles the surrogate references it left standing.
 */
#include "foundation/utilities/CharacterReferences.h"
#include "foundation/utilities/TextUtil.h"

#include <array>
#include <limits>

#include <boost/algorithm/string/replace.hpp>

namespace vexal {
namespace {

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Length of the numeric reference "&#x[0-9a-fA-F]+;" or "&#[0-9]+;" starting at pos, 0 when none starts there.
std::size_t charRefLengthAt(std::string_view text, std::size_t pos) {
  // The shortest reference, such as "&#1;", has four characters; this also keeps the reads up to
  // `pos + 2` in range.
  if (text.size() < pos + 4 || text[pos] != '&' || text[pos + 1] != '#') {
    return 0;
  }
  std::size_t i = pos + 2;
  bool (*digit)(char) = isDecimalDigit;
  // Only a lower-case "x" selects hexadecimal; "&#X41;" fails below because "X" is no decimal
  // digit.
  if (text[i] == 'x') {
    digit = isHexDigit;
    ++i;
  }
  const std::size_t firstDigit = i;
  while (i < text.size() && digit(text[i])) {
    ++i;
  }
  // At least one digit and the semicolon are required: "&#x41;" stops at index 5 and returns 6,
  // while "&#x;" returns 0.
  if (i == firstDigit || i == text.size() || text[i] != ';') {
    return 0;
  }
  return i + 1 - pos;
}

/// Position and length of one numeric reference in a text.
struct CharRef {
  std::size_t pos;
  std::size_t length;
};

// Leftmost reference at or after from; pos is npos when there is none.
CharRef findCharRef(std::string_view text, std::size_t from) {
  // A failed candidate is passed by one character only, so in "&#&#65;" the search fails at 0 and
  // still finds the reference at 2.
  for (std::size_t pos = text.find("&#", from); pos != std::string_view::npos; pos = text.find("&#", pos + 1)) {
    if (const std::size_t length = charRefLengthAt(text, pos)) {
      return {pos, length};
    }
  }
  return {std::string_view::npos, 0};
}

bool isSurrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Two UTF-16 code units that are both surrogates; halves that do not form a
// high-low pair produce nothing.
void appendSurrogatePair(std::string& out, std::uint32_t high, std::uint32_t low) {
  // Both values are known to be surrogates, so one bound each tells high from low. 0xD83D and
  // 0xDE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
  if (high <= 0xDBFF && low >= 0xDC00) {
    appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
  }
}

}  // namespace

std::string htmlEntitiesToPlainText(const std::string& text) {
  static const std::array<std::pair<const char*, const char*>, 11> table{{
      {"&#8201;", " "},
      {"&#178;", "^2"},
      {"&#179;", "^3"},
      {"&#956;", "u"},
      {"&#60;", "<"},
      {"&#62;", ">"},
      {"&#38;", "&"},
      {"&#8486;", "Ohm"},
      {"&#43;", "+"},
      {"&#8722;", "-"},
      {"&#215;", "x"},
  }};
  std::string result = text;
  // Only the exact decimal spellings match, so "&#x3C;" stays as it is. Each entry works on the
  // result of the ones before it, which makes the table's order matter.
  for (const auto& [reference, replacement] : table) {
    boost::algorithm::replace_all(result, reference, replacement);
  }
  return result;
}

std::uint16_t charRefValue(std::string_view reference) {
  // Saturating like the stream extraction into an unsigned 16-bit value does.
  const bool hex = reference.find('x') != std::string_view::npos;
  const std::uint32_t base = hex ? 16 : 10;
  std::uint32_t value = 0;
  // Callers pass texts of the reference form: "&#" and an optional lower-case "x" lead the digits.
  for (std::size_t i = hex ? 3 : 2; i < reference.size(); ++i) {
    const char c = reference[i];
    std::uint32_t digit;
    if (isDecimalDigit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = value * base + digit;
    // Testing after each digit keeps the next multiplication within 32 bits, since the value
    // carried over is at most 65535. "&#70000;" reaches 7000, then 70000, and returns 65535.
    if (value > std::numeric_limits<std::uint16_t>::max()) {
      return std::numeric_limits<std::uint16_t>::max();
    }
  }
  return static_cast<std::uint16_t>(value);
}

void decodeNumericCharRefs(std::string& text) {
  const std::string_view in(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  CharRef r = findCharRef(in, 0);
  while (r.pos != std::string_view::npos) {
    out.append(in.substr(copied, r.pos - copied));
    const std::string_view rText = in.substr(r.pos, r.length);
    const std::uint16_t v = charRefValue(rText);
    std::size_t next = r.pos + r.length;
    if (!isSurrogate(v)) {
      appendUtf8(out, v);
      copied = next;
      r = findCharRef(in, next);
      continue;
    }
    // A surrogate means nothing alone, so the next reference is fetched, even when other text lies
    // between the two.
    const CharRef s = findCharRef(in, next);
    if (s.pos == std::string_view::npos) {
      out.append(rText);
      copied = next;
      break;
    }
    const std::uint16_t w = charRefValue(in.substr(s.pos, s.length));
    // Only halves with nothing between them are joined; an adjacent pair in the wrong order
    // disappears from the output.
    if (isSurrogate(w) && s.pos == next) {
      appendSurrogatePair(out, v, w);
    } else if (isSurrogate(w)) {
      // Text separates the two halves, so the whole stretch is copied unchanged:
      // "&#55357;a&#56832;" stays, and the final escaping rewrites both ampersands.
      out.append(in.substr(r.pos, s.pos + s.length - r.pos));
    } else {
      // The second reference is an ordinary character: "&#55357;&#65;" becomes "&#55357;A" here
      // and "&amp;#55357;A" after the final escaping.
      out.append(in.substr(r.pos, s.pos - r.pos));
      appendUtf8(out, w);
    }
    copied = s.pos + s.length;
    r = findCharRef(in, copied);
  }
  out.append(in.substr(copied));
  escapeInvalidCharRefs(out);
  text = std::move(out);
}

void escapeInvalidCharRefs(std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (CharRef r = findCharRef(text, 0); r.pos != std::string::npos; r = findCharRef(text, r.pos + r.length)) {
    const std::uint16_t v = charRefValue(std::string_view(text).substr(r.pos, r.length));
    if (isSurrogate(v) || v <= 31) {
      out.append(text, copied, r.pos - copied);
      out += "&amp;";
      // Skips just the ampersand, so the rest of the reference is copied with the following text:
      // "a&#5;b" becomes "a&amp;#5;b".
      copied = r.pos + 1;
    }
  }
  // Each escaped reference sets `copied` to at least 1, so 0 means nothing was found and the text
  // stays untouched.
  if (copied != 0) {
    out.append(text, copied, std::string::npos);
    text = std::move(out);
  }
}

void escapeXml(std::string& text) {
  // Ampersands that already begin "gt;", "lt;", "amp;", "quot;" or a numeric
  // reference are kept, so escaping twice changes nothing more.
  auto beginsEntity = [&text](std::size_t amp) {
    const std::string_view rest = std::string_view(text).substr(amp + 1);
    for (std::string_view named : {"gt;", "lt;", "amp;", "quot;"}) {
      if (rest.starts_with(named)) {
        return true;
      }
    }
    return charRefLengthAt(text, amp) != 0;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      // Entities outside the list are escaped too: "&apos;" becomes "&amp;apos;".
      out += beginsEntity(i) ? "&" : "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  text = std::move(out);
}

}  // namespace vexal
