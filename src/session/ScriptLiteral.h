// Literals of the four command-log styles: texts escaped so that a value stays a value when the
// log is read back or run as a script.
#pragma once

#include <string>

namespace vexal {

/// A Python single-quoted literal: backslash, quote, line breaks, control bytes and bytes that are
/// not part of valid UTF-8 escaped; valid UTF-8 stays as it is.
std::string pythonLiteral(const std::string& text);

/// A C# double-quoted literal: backslash, quote, line breaks, control bytes, invalid UTF-8 bytes and
/// the characters C# counts as line ends (U+0085, U+2028, U+2029) escaped.
std::string netLiteral(const std::string& text);

/// A MATLAB single-quoted literal with quotes doubled; when the text holds control bytes or invalid
/// UTF-8 bytes it becomes a concatenation such as ['a' char(10) 'b'].
std::string matlabLiteral(const std::string& text);

/// The text as the data server's command line shows it: unchanged except for control bytes, which
/// are written as \xNN so that a value cannot start a new command line.
std::string telnetText(const std::string& text);

}  // namespace vexal
