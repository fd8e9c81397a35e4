// The text of setting values in settings files: numbers, vector elements and their reading back.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvAPI.h"

namespace vexal {

/// The value rounded to `digits` significant digits in the general form: exponent form when the
/// decimal exponent is below -4 or at least `digits`, trailing zeros dropped, "nan", "inf", "-inf".
std::string formatSettingNumber(double value, int digits);

/// Significant digits of plain and complex values, and of double and float vector elements: enough
/// for every value to read back unchanged.
inline constexpr int kDoubleDigits = 17;
inline constexpr int kFloatDigits = 9;

/// The element text of a vector value: its elements, separated by "," (a complex element is its
/// real part, "|", its imaginary part); a text vector (type 6) is its bytes up to the first zero byte.
/// Bytes beyond the last whole element are not written. `type` must be 0 to 8.
std::string vectorText(QVVectorElementType_enum type, const std::vector<uint8_t>& bytes);

/// A plain value's text as a number: one decimal number as a whole, white space around it allowed.
/// Anything else (also "nan", "inf" and the empty text) is no number.
std::optional<double> parseSettingNumber(std::string_view text);

/// A plain value's text read as a whole number (white space around it allowed, an optional sign and
/// decimal digits only): `whole` for such a text, then `value`, or `beyondInteger` for a number outside
/// -2^63 to 2^63 - 1, which no 64-bit integer holds.
struct SettingInteger {
  bool whole = false;
  bool beyondInteger = false;
  int64_t value = 0;
};
SettingInteger parseSettingInteger(std::string_view text);

/// The element type a `vectortype` attribute names: a whole decimal integer (white space around it
/// allowed) is the code itself; otherwise one of the names ("uint8" ... "complex_double", "asciiz").
/// None for any other text.
std::optional<int64_t> parseVectorType(const std::string& text);

/// What a `vectortype` that names no type is told: the codes and the names it may be.
inline constexpr const char* kVectorTypeSpellings =
    "a vector type is a number from 0 to 8 or one of uint8, uint16, uint32, uint64, float, double, asciiz, "
    "complex_float, complex_double";

/// Whether a `vectortype` attribute names the text vector (type 6), whose text is kept as written.
bool namesTextVector(const std::string& vectorType);

/// The packed elements of a vector's text, for the types 0 to 5, 7 and 8: the text is split at ",",
/// empty tokens are dropped and each token is converted by the element type. Throws
/// std::invalid_argument or std::out_of_range ("invalid stoul argument", "stod argument out of range", ...)
/// or boost::bad_lexical_cast for a token that cannot be converted; that token goes to `failedToken`
/// when it is given.
std::vector<uint8_t> parseVectorText(const std::string& text, QVVectorElementType_enum type,
                                     std::string* failedToken = nullptr);

/// A complex token "re|im" (a token without "|" gives both parts from the whole token); each part must
/// be a number as a whole, else boost::bad_lexical_cast.
template <class T>
std::complex<T> parseComplexToken(std::string_view token);

/// A text vector's bytes as loaded: the text and one terminating zero byte.
std::vector<uint8_t> textVectorBytes(const std::string& text);

}  // namespace vexal
