#include "awg/wavefiles/WaveTextStream.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vexal::awg::wavetext {
namespace {

/// The most characters a conversion may look at past the end of a number before it knows that the
/// number ended ("infinity" after "inf", an exponent sign and its first digit).
constexpr size_t lookAhead = 16;

}  // namespace

double readDouble(const std::string& text, const std::string& path, uint64_t line) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) throw CsvException(ErrorMessages::format(36, path, line));
  if (!std::isfinite(value)) throw CsvException(ErrorMessages::format(37, path, line));
  return value;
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
