#include "fileformats/csv/CsvLine.h"

#include <charconv>
#include <complex>
#include <stdexcept>

namespace vexal {

namespace {

// Locales whose numbers are those of the C library's printf: no grouping, "." as decimal point.
bool isPlainLocaleName(const std::string& name) { return name == "C" || name == "POSIX"; }

}  // namespace

CsvFormat::CsvFormat() : locale_(std::locale::classic()), localeName_("C") { scratch_.imbue(locale_); }

void CsvFormat::setLocale(const std::string& name) {
  if (name == localeName_) return;
  std::locale locale;
  try {
    locale = std::locale(name.c_str());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("bad locale name '" + name + "'");
  }
  imbue(locale, name);
}

void CsvFormat::imbue(const std::locale& locale, const std::string& name) {
  locale_ = locale;
  localeName_ = name;
  plain_ = isPlainLocaleName(locale.name());
  scratch_.imbue(locale_);
}

template <typename Integer>
void CsvFormat::appendInteger(std::string& line, Integer value) const {
  if (plain_) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
    return;
  }
  scratch_.str(std::string());
  scratch_ << value;
  line += scratch_.str();
}

void CsvFormat::appendUnsigned(std::string& line, uint64_t value) const { appendInteger(line, value); }

void CsvFormat::appendSigned(std::string& line, int64_t value) const { appendInteger(line, value); }

void CsvFormat::appendDouble(std::string& line, double value, int precision) const {
  if (plain_) {
    // The general notation with a precision is printf's "%.*g", which is what the stream writes.
    char digits[64];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, precision).ptr;
    line.append(digits, end);
    return;
  }
  scratch_.str(std::string());
  scratch_.precision(precision);
  scratch_ << value;
  line += scratch_.str();
}

void CsvFormat::appendComplex(std::string& line, double real, double imag) const {
  if (plain_) {
    line += '(';
    appendDouble(line, real, 6);
    line += ',';
    appendDouble(line, imag, 6);
    line += ')';
    return;
  }
  scratch_.str(std::string());
  scratch_.precision(6);
  scratch_ << std::complex<double>(real, imag);
  line += scratch_.str();
}

void CsvFormat::appendText(std::string& line, std::string_view text) const {
  const bool quote = text.find_first_of("\r\n\"") != std::string_view::npos ||
                     (!separator_.empty() && text.find(separator_) != std::string_view::npos);
  if (!quote) {
    line += text;
    return;
  }
  line += '"';
  for (const char c : text) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace vexal
