#include "fileformats/csv/CsvLine.h"

#include <charconv>
#include <complex>
#include <stdexcept>

namespace vexal {

namespace {

// Locales whose numbers are those of the C library's printf: no grouping, "." as decimal point.
bool isPlainLocaleName(const std::string& name) { return name == "C" || name == "POSIX"; }

/// A character of a separator as a message shows it: a control character as its escape.
std::string shown(char c) {
  if (c == '\r') return "\\r";
  if (c == '\n') return "\\n";
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte != 0x7F) return std::string(1, c);
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

}  // namespace

std::string csvSeparatorFault(std::string_view separator, const std::locale& numbers) {
  if (separator.empty()) return "an empty separator runs the fields together";
  // What "%g" and the streams write for a number, "-nan" and "inf" included; "E" as other writers have it.
  constexpr std::string_view kOfNumbers = "0123456789+-.eEnaif";
  const auto& punctuation = std::use_facet<std::numpunct<char>>(numbers);
  for (const char c : separator) {
    if (c == '\r' || c == '\n') return "'" + shown(c) + "' ends a line";
    if (c == '"') return "'\"' encloses texts";
    if (kOfNumbers.find(c) != std::string_view::npos) return "'" + shown(c) + "' can be part of a number";
    if (c == punctuation.decimal_point())
      return "'" + shown(c) + "' is the decimal point of the locale '" + numbers.name() + "'";
    if (!punctuation.grouping().empty() && c == punctuation.thousands_sep())
      return "'" + shown(c) + "' is the thousands separator of the locale '" + numbers.name() + "'";
  }
  return {};
}

CsvFormat::CsvFormat() : locale_(std::locale::classic()), localeName_("C") { scratch_.imbue(locale_); }

void CsvFormat::setLocale(const std::string& name) {
  if (name == localeName_) return;
  std::locale locale;
  try {
    locale = std::locale(name.c_str());
  } catch (const std::runtime_error&) {
    throw UnknownCsvLocale("bad locale name '" + name + "'");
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
  const size_t start = line.size();
  if (plain_) {
    line += '(';
    appendDouble(line, real, 6);
    line += ',';
    appendDouble(line, imag, 6);
    line += ')';
  } else {
    scratch_.str(std::string());
    scratch_.precision(6);
    scratch_ << std::complex<double>(real, imag);
    line += scratch_.str();
  }
  // A separator such as "," that the pair holds would split it: then it is enclosed in double quotes, as a
  // text is, and stays one field.
  if (!separator_.empty() && line.find(separator_, start) != std::string::npos) {
    line.insert(start, 1, '"');
    line += '"';
  }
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
