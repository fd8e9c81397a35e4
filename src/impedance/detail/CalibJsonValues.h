// Typed reads of the values of a calibration JSON text, converted from their text (private to the reader).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexal::detail {

/// The value converted from its text: numbers with optional surrounding white space and sign (unsigned
/// targets take no minus), nothing else; the text of an object or an array is empty. Throws
/// `QVException` "Cannot convert the value of <key> in the calibration data." when the text is not a
/// number of that type, or is out of its range.
double jsonDouble(std::string_view text, const std::string& key);
float jsonFloat(std::string_view text, const std::string& key);
uint32_t jsonUint32(std::string_view text, const std::string& key);
int64_t jsonInt64(std::string_view text, const std::string& key);

/// Throws `QVException` "The value of <key> in <place> of the calibration data is not a finite number."
/// (place: "the header", "trace <n>").
[[noreturn]] void notFinite(const std::string& key, const std::string& place);

/// As `jsonDouble` and `jsonFloat`, and a NaN or an infinity is refused with `notFinite`.
double jsonFiniteDouble(std::string_view text, const std::string& key, const std::string& place);
float jsonFiniteFloat(std::string_view text, const std::string& key, const std::string& place);

}  // namespace vexal::detail
