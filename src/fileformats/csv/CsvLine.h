// One line of a CSV file being built: separator, number locale and the quoting of texts.
#pragma once

#include <cstdint>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vexal {

/// A locale name the system does not know: "bad locale name '<name>'".
class UnknownCsvLocale : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Why `separator` cannot separate the fields of a CSV file whose numbers are written in `numbers`, so
/// that every reader finds the fields again: it is empty, or it holds a character that can be part of a
/// number (a digit, a sign, ".", "e" or "E", a letter of "nan" or "inf", the locale's decimal point or
/// thousands separator), a line end, or the double quote that encloses texts. Empty when it can.
std::string csvSeparatorFault(std::string_view separator, const std::locale& numbers);

/// The text conventions shared by every CSV file of the saver: the field separator (any length, empty
/// included) and the locale of numbers. Integers are decimal, floating-point numbers "%g" with 6 digits
/// unless a column asks for more, both with the locale's decimal point and digit grouping. In the "C"
/// locale numbers are formatted without a stream, which keeps large saves fast.
class CsvFormat {
 public:
  CsvFormat();

  void setSeparator(std::string separator) { separator_ = std::move(separator); }
  const std::string& separator() const { return separator_; }

  /// The locale of that name for all categories; "" is the user's default locale. A name the system does
  /// not know raises `UnknownCsvLocale` "bad locale name '<name>'". The current name changes nothing.
  void setLocale(const std::string& name);
  /// Any locale, named or not.
  void imbue(const std::locale& locale, const std::string& name);
  const std::string& localeName() const { return localeName_; }

  void appendUnsigned(std::string& line, uint64_t value) const;
  void appendSigned(std::string& line, int64_t value) const;
  void appendDouble(std::string& line, double value, int precision) const;
  /// "(real,imag)": the comma is fixed, the parts follow the locale; enclosed in double quotes when it
  /// holds the separator.
  void appendComplex(std::string& line, double real, double imag) const;
  /// A text as it is, unless it holds the separator, a carriage return, a line feed or a double quote:
  /// then it is enclosed in double quotes with its double quotes doubled (RFC 4180), so that it stays one
  /// field of one record for every CSV reader.
  void appendText(std::string& line, std::string_view text) const;

 private:
  template <typename Integer>
  void appendInteger(std::string& line, Integer value) const;

  std::string separator_ = ";";
  std::locale locale_;
  std::string localeName_;
  bool plain_ = true;
  mutable std::ostringstream scratch_;
};

/// A CSV line under construction: the "chunk" field first, every further field preceded by the separator,
/// CR LF at the end. The line lives on between records so that its storage is reused.
class CsvLine {
 public:
  explicit CsvLine(const CsvFormat& format) : format_(format) {}

  void start() { text_.clear(); }
  CsvLine& first(uint64_t value) {
    format_.appendUnsigned(text_, value);
    return *this;
  }
  CsvLine& u(uint64_t value) {
    text_ += format_.separator();
    format_.appendUnsigned(text_, value);
    return *this;
  }
  CsvLine& i(int64_t value) {
    text_ += format_.separator();
    format_.appendSigned(text_, value);
    return *this;
  }
  CsvLine& f(double value, int precision = 6) {
    text_ += format_.separator();
    format_.appendDouble(text_, value, precision);
    return *this;
  }
  CsvLine& complex(double real, double imag) {
    text_ += format_.separator();
    format_.appendComplex(text_, real, imag);
    return *this;
  }
  CsvLine& text(std::string_view value) {
    text_ += format_.separator();
    format_.appendText(text_, value);
    return *this;
  }
  /// A field left empty.
  CsvLine& empty() {
    text_ += format_.separator();
    return *this;
  }
  /// Column names joined by the separator.
  template <typename Names>
  CsvLine& names(const Names& names) {
    bool firstName = text_.empty();
    for (const auto& name : names) {
      if (!firstName) text_ += format_.separator();
      text_ += name;
      firstName = false;
    }
    return *this;
  }
  void end() { text_ += "\r\n"; }

  const std::string& str() const { return text_; }
  const CsvFormat& format() const { return format_; }

 private:
  const CsvFormat& format_;
  std::string text_;
};

}  // namespace vexal
