/*
 * Converts the text of calibration values to numbers with std::from_chars, which does not depend
 * on the locale. Each typed read goes through convert, which trims the text, demands that all of
 * it belongs to the number and names the key when it fails. The finite reads add a check of their
 * own, because from_chars accepts "nan" and "inf" as floating-point values.
 */
#include "impedance/detail/CalibJsonValues.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "foundation/Exceptions.h"

namespace vexal::detail {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

/// The text without surrounding white space and a leading '+' (which from_chars does not take).
std::string_view numberText(std::string_view text, bool allowMinus) {
  std::string_view view = text;
  while (!view.empty() && isSpace(view.front())) view.remove_prefix(1);
  while (!view.empty() && isSpace(view.back())) view.remove_suffix(1);
  if (!view.empty() && view.front() == '+') {
    view.remove_prefix(1);
    // After the '+' is dropped, "+-5" would be read as -5; the empty result makes convert refuse
    // it.
    if (!view.empty() && (view.front() == '-' || view.front() == '+')) return {};
  }
  if (!allowMinus && !view.empty() && view.front() == '-') return {};
  return view;
}

[[noreturn]] void conversionFailed(const std::string& key) {
  VEXAL_THROW(QVException("Cannot convert the value of " + key + " in the calibration data."));
}

template <typename T>
T convert(std::string_view text, const std::string& key, bool allowMinus) {
  const std::string_view view = numberText(text, allowMinus);
  T value{};
  const char* end = view.data() + view.size();
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    // The general format takes "0.001" and "1e-3" alike, but no hexadecimal digits.
    result = std::from_chars(view.data(), end, value, std::chars_format::general);
  } else {
    result = std::from_chars(view.data(), end, value);
  }
  // The end pointer catches text left over: "1.5" read as an integer stops at the '.' and is
  // refused. The error code catches a value out of range, such as 4294967296 for uint32_t.
  if (view.empty() || result.ec != std::errc() || result.ptr != end) conversionFailed(key);
  return value;
}

}  // namespace

double jsonDouble(std::string_view text, const std::string& key) { return convert<double>(text, key, true); }
float jsonFloat(std::string_view text, const std::string& key) { return convert<float>(text, key, true); }
uint32_t jsonUint32(std::string_view text, const std::string& key) { return convert<uint32_t>(text, key, false); }
int64_t jsonInt64(std::string_view text, const std::string& key) { return convert<int64_t>(text, key, true); }

void notFinite(const std::string& key, const std::string& place) {
  VEXAL_THROW(QVException("The value of " + key + " in " + place + " of the calibration data is not a finite number."));
}

double jsonFiniteDouble(std::string_view text, const std::string& key, const std::string& place) {
  const double value = jsonDouble(text, key);
  // Only a written "nan" or "inf" gets this far; a number too large for the type, such as 1e999,
  // has already failed in convert.
  if (!std::isfinite(value)) notFinite(key, place);
  return value;
}

float jsonFiniteFloat(std::string_view text, const std::string& key, const std::string& place) {
  const float value = jsonFloat(text, key);
  if (!std::isfinite(value)) notFinite(key, place);
  return value;
}

}  // namespace vexal::detail
