#include "foundation/utilities/TextUtil.h"

#include <algorithm>
#include <locale>

#include <boost/algorithm/string/erase.hpp>

namespace vexal {

void removePathParts(std::string& name) {
  boost::algorithm::erase_all(name, "../");
  boost::algorithm::erase_all(name, "/");
  boost::algorithm::erase_all(name, "..\\");
  boost::algorithm::erase_all(name, "\\");
}

void sanitizeFileName(std::string& name) {
  removePathParts(name);
  // The system would end the name at a zero byte and write another file than the one asked for.
  std::replace(name.begin(), name.end(), '\0', '_');
  // One pass of removals can leave a parent reference behind ("....//" gives
  // ".."); such a name, like "." or nothing, must not reach a path.
  if (name.empty() || name == "." || name == "..") {
    name.assign(std::max<std::size_t>(name.size(), 1), '_');
  }
}

void truncateUtf8(std::string& text, std::size_t n) {
  if (n >= text.size()) {
    return;
  }
  auto byteAt = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto isContinuation = [&](std::size_t i) { return (byteAt(i) & 0xC0) == 0x80; };
  std::size_t cut = n;
  if (n > 0 && isContinuation(n)) {
    std::size_t q = n;
    while (q > 0 && isContinuation(q - 1)) {
      --q;
    }
    if (q > 0) {
      --q;
      const unsigned char lead = byteAt(q);
      std::size_t length = 0;
      if ((lead & 0xE0) == 0xC0) {
        length = 2;
      } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
      } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
      }
      if (length != 0 && q + length > n) {
        cut = q;
      }
    }
  }
  text.erase(cut);
}

std::string toStringOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

namespace {

// The character classification of the global locale at the time of the call.
const std::ctype<char>& caseFacet(const std::locale& locale) { return std::use_facet<std::ctype<char>>(locale); }

}  // namespace

std::string lowerCase(std::string text) {
  // Most texts lowered are node paths that are in lower case already. ASCII without capitals stays
  // as it is in every locale, so those skip the copy of the global locale and its facet lookup.
  const bool lowered = std::none_of(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z'); });
  if (lowered) return text;
  const std::locale locale;
  caseFacet(locale).tolower(text.data(), text.data() + text.size());
  return text;
}

std::string upperCase(std::string text) {
  const std::locale locale;
  caseFacet(locale).toupper(text.data(), text.data() + text.size());
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  const std::locale locale;
  const std::ctype<char>& facet = caseFacet(locale);
  return std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return facet.tolower(x) == facet.tolower(y); });
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool isAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

namespace {

// Whether text begins with one or more double-quoted words separated by ", " followed by ": ".
bool beginsWithQuotedWordList(const std::string& text) {
  std::size_t i = 0;
  for (;;) {
    if (i >= text.size() || text[i] != '"') {
      return false;
    }
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string::npos || close == i + 1) {
      return false;
    }
    i = close + 1;
    if (text.compare(i, 2, ": ") == 0) {
      return true;
    }
    if (text.compare(i, 2, ", ") != 0) {
      return false;
    }
    i += 2;
  }
}

}  // namespace

std::string formatHelpText(std::string text, std::size_t width, std::size_t indent, const std::string& label) {
  std::size_t continuationIndent = indent;
  std::size_t remembered = 0;
  if (!label.empty()) {
    const char* separator = beginsWithQuotedWordList(text) ? " = " : ": ";
    text = std::string(indent, ' ') + label + separator + text;
    continuationIndent = indent + label.size() + 2;
    remembered = continuationIndent;
  }
  // The index is deliberately not moved past an inserted line break and
  // indent, so the scan revisits the last characters before the break. The
  // spaces of an inserted indent are never taken as a wrap point, which would
  // otherwise wrap forever when the indent is wider than the width.
  std::size_t lastSpace = 0;
  std::size_t column = 0;
  std::size_t indentBegin = 0;
  std::size_t indentEnd = 0;
  for (std::size_t i = 0; i < text.size(); ++i, ++column) {
    if (text[i] != ' ' || (i >= indentBegin && i < indentEnd)) {
      continue;
    }
    if (column > width && lastSpace != 0) {
      text.replace(lastSpace, 1, "\n" + std::string(continuationIndent, ' '));
      indentBegin = lastSpace + 1;
      indentEnd = indentBegin + continuationIndent;
      column -= remembered;
      remembered = continuationIndent;
      lastSpace = 0;
    } else {
      remembered = column;
      lastSpace = i;
    }
  }
  return text;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace vexal
