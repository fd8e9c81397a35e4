// UTF-8 validity of texts from outside (files, programs, the data server) where they reach a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexal {

/// Length of the valid UTF-8 sequence of two or more bytes that starts at pos, 0 when there is none
/// (overlong forms, surrogates and values above U+10FFFF are not valid); its code point goes to
/// codePoint.
std::size_t multiByteUtf8Length(std::string_view text, std::size_t pos, std::uint32_t& codePoint);

/// The offset of the first byte that is no part of valid UTF-8; npos when the whole text is UTF-8.
std::size_t firstInvalidUtf8(std::string_view text);

/// The text with each byte that is no part of valid UTF-8 written as "\x" and two lower-case hex digits;
/// valid UTF-8 stays as it is. What a file or a program holds becomes a text every caller can take
/// (a Python str, a C caller's UTF-8) where it reaches a message.
std::string escapeInvalidUtf8(std::string_view text);

}  // namespace vexal
