// Number and vector texts of settings files.
#include "settingsfile/SettingsValueText.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <regex>
#include <stdexcept>
#include <system_error>

#include <boost/lexical_cast.hpp>

#include "foundation/utilities/VectorElementType.h"
#include "session/VectorLogName.h"

namespace vexal {

namespace {

// Copies the value's memory as it stands, so the packed elements are in the machine's own byte
// order, and `T` must be a plain type without pointers. `elementAt` is the reverse.
template <class T>
void appendBytes(std::vector<uint8_t>& bytes, const T& value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof(T));
}

// The caller keeps `index` below the count of whole elements; nothing is checked here.
template <class T>
T elementAt(const std::vector<uint8_t>& bytes, size_t index) {
  T value;
  // Copied rather than read through a cast pointer, because a byte buffer need not be aligned for
  // `T`.
  std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
  return value;
}

/// Digits of one element of a floating-point type.
template <class T>
constexpr int digitsOf() {
  return std::is_same_v<T, float> ? kFloatDigits : kDoubleDigits;
}

// `std::to_string` promotes a uint8_t to int, so the element 200 becomes "200" and not a
// character. A complex element of 1.5 and -2 becomes "1.5|-2".
template <class T>
void appendElementText(std::string& text, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    text += std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    text += formatSettingNumber(value, digitsOf<T>());
  } else {
    using Part = typename T::value_type;
    text += formatSettingNumber(value.real(), digitsOf<Part>());
    text += '|';
    text += formatSettingNumber(value.imag(), digitsOf<Part>());
  }
}

// `dispatchElementType` picks `T` from the type code; `char` stands for the text vector. Only a
// reference to the bytes is held, so the writer must not outlive them.
struct VectorTextWriter {
  const std::vector<uint8_t>& bytes;
  template <class T>
  std::string operator()() const {
    std::string text;
    if constexpr (std::is_same_v<T, char>) {
      // Without a zero byte the search ends at `bytes.end()` and the whole buffer is the text.
      const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
      text.assign(bytes.begin(), zero);
    } else {
      // The division rounds down, which keeps `elementAt` inside the buffer: 10 bytes of uint32_t
      // give 2 elements.
      const size_t count = bytes.size() / sizeof(T);
      for (size_t k = 0; k < count; ++k) {
        if (k != 0) text += ',';
        appendElementText(text, elementAt<T>(bytes, k));
      }
    }
    return text;
  }
};

/// An unsigned decimal token as the integer conversions read it: white space, an optional sign,
/// digits; conversion stops at the first other character; a negative value wraps modulo 2^bits.
template <class T>
T parseUnsigned(const std::string& token, const char* name) {
  size_t k = 0;
  while (k < token.size() && std::isspace(static_cast<unsigned char>(token[k]))) ++k;
  bool negative = false;
  if (k < token.size() && (token[k] == '+' || token[k] == '-')) negative = token[k++] == '-';
  const size_t firstDigit = k;
  T value = 0;
  bool outOfRange = false;
  for (; k < token.size() && token[k] >= '0' && token[k] <= '9'; ++k) {
    const T digit = static_cast<T>(token[k] - '0');
    // Tested before multiplying, since the unsigned product would wrap unnoticed. For uint32_t at
    // 429496729, a next digit 5 still fits (4294967295), while for 6 the limit drops to 429496728
    // and the number is out of range.
    if (value > (std::numeric_limits<T>::max() - digit) / 10) outOfRange = true;
    value = static_cast<T>(value * 10 + digit);
  }
  if (k == firstDigit) throw std::invalid_argument(std::string("invalid ") + name + " argument");
  if (outOfRange) throw std::out_of_range(std::string(name) + " argument out of range");
  // Unsigned subtraction gives the wrap: "-1" as uint32_t is 4294967295.
  return negative ? static_cast<T>(T{0} - value) : value;
}

/// A floating-point token as the conversions read it: white space, then a number, conversion stops at
/// the first character that does not belong to it. Only an overflow is out of range: subnormal values
/// are values.
template <class T>
T parseFloating(const std::string& token, const char* name) {
  // The C conversions set errno on failure but do not clear it on success, so an old ERANGE would
  // otherwise be taken for this token's.
  errno = 0;
  char* end = nullptr;
  const T value = std::is_same_v<T, float> ? static_cast<T>(std::strtof(token.c_str(), &end))
                                           : static_cast<T>(std::strtod(token.c_str(), &end));
  if (end == token.c_str()) throw std::invalid_argument(std::string("invalid ") + name + " argument");
  // ERANGE is also reported for results too small, hence the test for infinity. The word "inf"
  // leaves errno at 0 and is accepted as a value.
  if (errno == ERANGE && std::isinf(value)) throw std::out_of_range(std::string(name) + " argument out of range");
  return value;
}

template <class T>
T parsePart(std::string_view part) {
  return boost::lexical_cast<T>(part.data(), part.size());
}

template <class T>
void appendToken(std::vector<uint8_t>& bytes, const std::string& token) {
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t>) {
    // The range is that of uint32_t for all three types; the cast then keeps the low bits, so "-1"
    // is stored as 255 in a uint8_t.
    appendBytes(bytes, static_cast<T>(parseUnsigned<uint32_t>(token, "stoul")));
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    appendBytes(bytes, parseUnsigned<uint64_t>(token, "stoull"));
  } else if constexpr (std::is_same_v<T, float>) {
    appendBytes(bytes, parseFloating<float>(token, "stof"));
  } else if constexpr (std::is_same_v<T, double>) {
    appendBytes(bytes, parseFloating<double>(token, "stod"));
  } else {
    appendBytes(bytes, parseComplexToken<typename T::value_type>(token));
  }
}

struct VectorTextParser {
  const std::string& text;
  std::string* failedToken;
  template <class T>
  std::vector<uint8_t> operator()() const {
    if constexpr (std::is_same_v<T, char>) {
      // A text vector is not split: its commas belong to the text.
      return textVectorBytes(text);
    } else {
      std::vector<uint8_t> bytes;
      size_t start = 0;
      // The last token ends at `text.size()`, which moves `start` one past it and ends the loop.
      // For "1,,2" the tokens are "1" and "2", and an empty text gives no bytes.
      while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) {
          const std::string token = text.substr(start, comma - start);
          try {
            appendToken<T>(bytes, token);
          } catch (...) {
            // Written only on failure; the bare `throw` passes the exception on with its own type.
            if (failedToken != nullptr) *failedToken = token;
            throw;
          }
        }
        start = comma + 1;
      }
      return bytes;
    }
  }
};

bool isWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Whether the whole text is one decimal number, white space around it allowed:
/// \s*[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\s*
bool isDecimalNumber(std::string_view text) {
  size_t k = 0;
  const size_t n = text.size();
  // Advances `k` over a run of digits and returns its length, so a return of 0 means that a
  // required part is absent.
  const auto digits = [&] {
    const size_t first = k;
    while (k < n && isDigit(text[k])) ++k;
    return k - first;
  };
  while (k < n && isWhiteSpace(text[k])) ++k;
  if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
  const size_t whole = digits();
  size_t fraction = 0;
  if (k < n && text[k] == '.') {
    ++k;
    fraction = digits();
  }
  // "5." and ".5" pass, a lone "." or sign does not.
  if (whole == 0 && fraction == 0) return false;
  if (k < n && (text[k] == 'e' || text[k] == 'E')) {
    ++k;
    if (k < n && (text[k] == '+' || text[k] == '-')) ++k;
    // An exponent needs digits: "1e" is refused here, although `strtod` would read it as 1.
    if (digits() == 0) return false;
  }
  while (k < n && isWhiteSpace(text[k])) ++k;
  return k == n;
}

}  // namespace

std::string formatSettingNumber(double value, int digits) {
  // Handled before the conversion so that a NaN has one spelling, whatever its sign.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The general form of printf's "%.*g", much faster.
  char buffer[64];
  // At 17 digits the longest text has 24 characters (sign, digits, point, "e-308"), so the buffer
  // has room to spare; a much greater `digits` would need a larger one. 0.1 at 17 digits gives
  // "0.10000000000000001", 0.5 gives "0.5".
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
  return std::string(buffer, written.ptr);
}

std::string vectorText(QVVectorElementType_enum type, const std::vector<uint8_t>& bytes) {
  return dispatchElementType(type, VectorTextWriter{bytes});
}

std::optional<double> parseSettingNumber(std::string_view text) {
  // The form is checked first because `strtod` alone would also take "0x10", "nan" or the start of
  // "12abc".
  if (!isDecimalNumber(text)) return std::nullopt;
  // Copied into a string because a view need not end in the zero byte that `strtod` relies on.
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  // "1e999" has the right form but overflows to infinity, so it is no number either.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

SettingInteger parseSettingInteger(std::string_view text) {
  size_t k = 0;
  const size_t n = text.size();
  while (k < n && isWhiteSpace(text[k])) ++k;
  size_t end = n;
  while (end > k && isWhiteSpace(text[end - 1])) --end;
  const std::string_view number = text.substr(k, end - k);
  const size_t signs = !number.empty() && (number[0] == '+' || number[0] == '-') ? 1 : 0;
  // Only one sign is skipped, so "+-5" fails on its "-"; empty text and a lone sign leave `whole`
  // false.
  if (number.size() == signs || !std::all_of(number.begin() + signs, number.end(), isDigit)) return {};
  // from_chars reads a "-" but no "+".
  const std::string_view digits = number[0] == '+' ? number.substr(1) : number;
  SettingInteger result{.whole = true};
  const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), result.value);
  // `from_chars` leaves `value` untouched when out of range: "9223372036854775808" gives
  // `beyondInteger` with `value` still 0.
  result.beyondInteger = read.ec == std::errc::result_out_of_range;
  return result;
}

std::optional<int64_t> parseVectorType(const std::string& text) {
  // Static, so that the expression is compiled once and not per call.
  static const std::regex kInteger(R"(\s*[+-]?[0-9]+\s*)");
  if (std::regex_match(text, kInteger)) {
    errno = 0;
    const long long code = std::strtoll(text.c_str(), nullptr, 10);
    // A number too large for any type is no type; the caller skips the element with its log line.
    return errno == ERANGE ? std::numeric_limits<int64_t>::max() : code;
  }
  // Compared without raising: a hostile file may hold any number of names that are none.
  for (int64_t code = 0; code <= QV_VECTOR_ELEMENT_TYPE_COMPLEX_DOUBLE; ++code)
    if (text == elementTypeToString(static_cast<QVVectorElementType_enum>(code), {})) return code;
  return std::nullopt;
}

// A text that names no type gives an empty optional, which equals no code, so the answer is then
// false.
bool namesTextVector(const std::string& vectorType) {
  return parseVectorType(vectorType) == int64_t{QV_VECTOR_ELEMENT_TYPE_ASCIIZ};
}

std::vector<uint8_t> parseVectorText(const std::string& text, QVVectorElementType_enum type, std::string* failedToken) {
  return dispatchElementType(type, VectorTextParser{text, failedToken});
}

template <class T>
std::complex<T> parseComplexToken(std::string_view token) {
  // Split at the first "|" only: "1|2|3" leaves "2|3" as the imaginary part, which the cast
  // refuses. "3" gives 3 for both parts.
  const size_t bar = token.find('|');
  if (bar == std::string_view::npos) {
    const T both = parsePart<T>(token);
    return {both, both};
  }
  return {parsePart<T>(token.substr(0, bar)), parsePart<T>(token.substr(bar + 1))};
}

// The template's body is in this source file, so other files can link only to the types
// instantiated here; a further type needs its own line.
template std::complex<float> parseComplexToken<float>(std::string_view token);
template std::complex<double> parseComplexToken<double>(std::string_view token);

std::vector<uint8_t> textVectorBytes(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // An empty text thus still gives one byte. `vectorText` stops at this zero, so a text without
  // zero bytes of its own comes back unchanged.
  bytes.push_back(0);
  return bytes;
}

}  // namespace vexal
