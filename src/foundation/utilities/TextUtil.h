// Small text operations shared by the file writers, the command log, the help output and the C interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexal {

/// Removes every "../", "/", "..\" and "\", in this order.
void removePathParts(std::string& name);

/// Removes path separators and parent references from a file name (`removePathParts`). The result
/// is never empty, "." or ".."; such names become underscores.
void sanitizeFileName(std::string& name);

/// Cuts text to at most n bytes without splitting a multi-byte UTF-8 character.
void truncateUtf8(std::string& text, std::size_t n);

/// Appends the UTF-8 form (one to four bytes) of a Unicode code point.
void appendUtf8(std::string& out, std::uint32_t codePoint);

/// A string of the C text, empty for a null pointer.
std::string toStringOrEmpty(const char* text);

/// The text with every character lowered by the program's global C++ locale. This is the library's
/// one case rule: every case-insensitive comparison below follows it.
std::string lowerCase(std::string text);

/// The text with every character raised by the program's global C++ locale.
std::string upperCase(std::string text);

/// The texts are equal once both are lower-cased.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

/// The text begins with the prefix once both are lower-cased.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

/// Whether every byte is below 0x80.
bool isAscii(const std::string& text);

/// Prefixes text with "label: " (or "label = " for a quoted-word list) and
/// wraps it at spaces beyond width, continuation lines indented under the text.
std::string formatHelpText(std::string text, std::size_t width, std::size_t indent, const std::string& label);

}  // namespace vexal
