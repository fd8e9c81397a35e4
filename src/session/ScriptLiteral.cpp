/*
 * Texts are turned into literals by one shared walk over their bytes, which sorts them into ASCII,
 * valid UTF-8 sequences and stray bytes and asks a callback of the style what to write. The Python
 * and C# styles take the walk's output and put quotes around it; the MATLAB style uses the walk
 * only to visit the characters and gathers its own pieces. The command-line text needs no decoding
 * and goes byte by byte.
 */
#include "session/ScriptLiteral.h"

#include "foundation/utilities/Utf8Text.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace vexal {

namespace {

// Takes a single byte. A code point must not be passed here, because the cast would cut it: U+010A
// would look like a line feed. The callbacks therefore deal with multiByte before they ask.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string hexEscape(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

/// Walks the text, handing each byte that needs care to `escape` (which appends its replacement and
/// answers true) and copying the rest. Valid UTF-8 sequences are offered as their code point with
/// `multiByte` set; the escape may decline them, and they are then copied unchanged.
template <class Escape>
std::string escapeText(const std::string& text, Escape&& escape) {
  std::string out;
  out.reserve(text.size() + 2);
  for (size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      if (!escape(out, c, false, false)) out.push_back(static_cast<char>(c));
      ++pos;
      continue;
    }
    uint32_t codePoint = 0;
    // A length of 0 means that no valid sequence starts here. Only this one byte is then consumed,
    // so a valid character right after it is still recognised.
    const size_t length = multiByteUtf8Length(text, pos, codePoint);
    if (length == 0) {
      escape(out, c, false, true);  // a byte outside valid UTF-8 is always escaped
      ++pos;
      continue;
    }
    // A declined sequence is copied from the source bytes, so it needs no encoding again.
    if (!escape(out, codePoint, true, false)) out.append(text, pos, length);
    pos += length;
  }
  return out;
}

}  // namespace

std::string pythonLiteral(const std::string& text) {
  return "'" +
         escapeText(text,
                    [](std::string& out, uint32_t c, bool multiByte, bool invalid) {
                      // This must come before the switch and the control test, which are meant for
                      // single bytes. The bytes C3 A9 stay as they are, while a lone FF becomes
                      // \xff.
                      if (multiByte) return false;
                      if (invalid) {
                        out += hexEscape("\\x%02x", c);
                        return true;
                      }
                      switch (c) {
                      case '\\': out += "\\\\"; return true;
                      case '\'': out += "\\'"; return true;
                      case '\n': out += "\\n"; return true;
                      case '\r': out += "\\r"; return true;
                      case '\t': out += "\\t"; return true;
                      default: break;
                      }
                      if (!isControl(static_cast<unsigned char>(c))) return false;
                      out += hexEscape("\\x%02x", c);
                      return true;
                    }) +
         "'";
}

std::string netLiteral(const std::string& text) {
  return "\"" +
         escapeText(text,
                    [](std::string& out, uint32_t c, bool multiByte, bool invalid) {
                      if (multiByte) {
                        if (c != 0x85 && c != 0x2028 && c != 0x2029) return false;
                        out += hexEscape("\\u%04x", c);
                        return true;
                      }
                      switch (c) {
                      case '\\': out += "\\\\"; return true;
                      case '"': out += "\\\""; return true;
                      case '\n': out += "\\n"; return true;
                      case '\r': out += "\\r"; return true;
                      case '\t': out += "\\t"; return true;
                      default: break;
                      }
                      // \x in C# takes up to four digits, so the fixed-width \u form is used.
                      if (!invalid && !isControl(static_cast<unsigned char>(c))) return false;
                      out += hexEscape("\\u%04x", c);
                      return true;
                    }) +
         "\"";
}

// The callback answers true for every character, so the walk's own output stays empty and is
// dropped; the result is built from the pieces alone.
std::string matlabLiteral(const std::string& text) {
  // Pieces of the concatenation: quoted runs and char(N) terms.
  std::vector<std::string> pieces;
  std::string run;
  bool open = false;
  // Ends the quoted run, if one is open, before a char(N) term or the end of the text. Without the
  // flag, two control bytes in a row would get an empty '' between them.
  const auto closeRun = [&] {
    if (open) pieces.push_back("'" + run + "'");
    run.clear();
    open = false;
  };
  escapeText(text, [&](std::string&, uint32_t c, bool multiByte, bool invalid) {
    if (!multiByte && (invalid || isControl(static_cast<unsigned char>(c)))) {
      closeRun();
      pieces.push_back("char(" + std::to_string(c) + ")");
      return true;
    }
    open = true;
    // The callback receives the code point and not the source bytes, so the sequence is encoded
    // again. U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
    if (multiByte) {
      std::string encoded;
      if (c < 0x800) {
        encoded = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        encoded = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        encoded = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                   static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
      run += encoded;
    } else if (c == '\'') {
      run += "''";
    } else {
      run.push_back(static_cast<char>(c));
    }
    return true;
  });
  // The last run has no control byte after it to close it.
  closeRun();
  if (pieces.empty()) return "''";
  // A lone quoted run needs no brackets. A lone char(N) term does get them: a single line feed
  // gives [char(10)].
  if (pieces.size() == 1 && pieces.front().front() == '\'') return pieces.front();
  std::string joined = "[";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i != 0) joined += " ";
    joined += pieces[i];
  }
  return joined + "]";
}

std::string telnetText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up do not count as control bytes, so UTF-8 text passes unchanged; a line
    // feed becomes \x0a.
    if (isControl(c)) {
      out += hexEscape("\\x%02x", c);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace vexal
