/*
 * Formats into a stack buffer first, and again into the string only when the text is longer. A
 * format error gives an empty text.
 */
#include "fileformats/common/PrintfText.h"

#include <cstdarg>
#include <cstdio>

namespace vexal {

std::string printfText(const char* format, ...) {
  char small[64];
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  // The first pass uses up `args`.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    text.resize(static_cast<std::size_t>(length));
    // The extra byte is the string's own terminator.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

}  // namespace vexal
