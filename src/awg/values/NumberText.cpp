#include "awg/values/NumberText.h"

#include <charconv>

namespace vexal::awg {

std::string numberText(double number) {
  // to_chars formats as printf does in the "C" locale, without a stream, a
  // locale or an allocation; 5 significant digits need at most 12 characters.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::general, 5);
  return std::string(buffer, error == std::errc() ? end : buffer);
}

}  // namespace vexal::awg
