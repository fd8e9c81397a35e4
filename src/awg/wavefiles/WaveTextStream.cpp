#include "awg/wavefiles/WaveTextStream.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vexal::awg::wavetext {
namespace {

/// The most characters a conversion may look at past the end of a number before it knows that the
/// number ended ("infinity" after "inf", an exponent sign and its first digit).
constexpr size_t lookAhead = 16;

}  // namespace

bool parseShortDecimal(const char* p, const char* end, double& value) {
  // An empty text may have no characters at all: its end is then null, as a failed reading is.
  const char* const stop = scanShortDecimal<true>(p, end, value);
  return stop != nullptr && stop == end;
}

NumberRead parseDouble(std::string_view text, double& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end && isWhite(*p)) ++p;
  if (parseShortDecimal(p, end, value)) return NumberRead::number;
  // A decimal number: a sign, then a digit or a point. from_chars reads the longest decimal number
  // that strtod reads, rounded as strtod rounds it, but takes no "+" before it.
  const char* digits = p != end && (*p == '+' || *p == '-') ? p + 1 : p;
  const bool hexadecimal = end - digits >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (digits != end && ((*digits >= '0' && *digits <= '9') || *digits == '.') && !hexadecimal) {
    const auto [stop, error] = std::from_chars(*p == '+' ? p + 1 : p, end, value);
    // Text after the number ("1.5x", an exponent without its digits as "1e+") makes it none.
    if (error == std::errc()) return stop == end ? NumberRead::number : NumberRead::none;
    if (error == std::errc::invalid_argument) return NumberRead::none;
    // beyond the range: strtod decides between an infinity and a value near zero
  }
  const std::string copy(p, end);
  char* stop = nullptr;
  value = std::strtod(copy.c_str(), &stop);
  if (stop == copy.c_str() || stop != copy.c_str() + copy.size()) return NumberRead::none;
  return std::isfinite(value) ? NumberRead::number : NumberRead::outOfRange;
}

NumberRead parseRawSample(std::string_view text, uint32_t& value) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end && isWhite(*p)) ++p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  auto digit = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    return 36;
  };
  // Decimal, leading zeros and all ("0100" is 100); "0x" begins a hexadecimal number.
  unsigned base = 10;
  if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) < 16) {
    base = 16;
    p += 2;
  }
  constexpr uint64_t most = 0x7FFFFFFF;
  uint64_t magnitude = 0;
  const char* const first = p;
  for (; p != end && digit(*p) < base; ++p) magnitude = std::min(magnitude * base + digit(*p), most + 1);
  // Text after the digits makes it none: "12abc" is not 12, nor "0099" with its "9"s taken as text.
  if (p == first || p != end) return NumberRead::none;
  if (magnitude > most || (negative && magnitude != 0)) return NumberRead::outOfRange;
  value = static_cast<uint32_t>(magnitude);
  return NumberRead::number;
}

double readDouble(std::string_view text, const std::string& path, uint64_t line) {
  double value = 0;
  switch (parseDouble(text, value)) {
  case NumberRead::number: return value;
  case NumberRead::none: throw CsvException(ErrorMessages::format(36, path, line));
  case NumberRead::outOfRange: break;
  }
  throw CsvException(ErrorMessages::format(37, path, line));
}

void NumberText::clear() {
  text_.clear();
  started_ = false;
  closed_ = false;
  nextCheck_ = firstCheck_;
}

void NumberText::add(char c) {
  if (closed_) return;
  if (!started_) {
    if (isWhite(c)) return;
    started_ = true;
  }
  if (isWhite(c) || c == ',' || c == ';' || c == '\0') {
    closed_ = true;
    return;
  }
  text_ += c;
  if (text_.size() < nextCheck_) return;
  // strtod reads the longest number of every form strtoll reads, so where it stops, both have.
  char* end = nullptr;
  std::strtod(text_.c_str(), &end);
  if (static_cast<size_t>(end - text_.c_str()) + lookAhead < text_.size())
    closed_ = true;
  else
    nextCheck_ *= 2;
}

}  // namespace vexal::awg::wavetext
