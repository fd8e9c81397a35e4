#include "discovery/detail/DiscoveryValueRules.h"

#include <limits>
#include <optional>

namespace vexal::detail {

namespace {

const boost::json::value* member(const boost::json::object& message, std::string_view key) {
  return message.if_contains(key);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The value of a text that is wholly an optional "+" or "-" and at least one decimal digit, when
/// it lies in [low, high].
std::optional<std::int64_t> wholeSignedDecimal(std::string_view text, std::int64_t low, std::int64_t high) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // The magnitude is collected as unsigned with a bound one past int64's maximum, so the most
  // negative 64-bit value stays readable and longer digit strings fail instead of wrapping.
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  std::uint64_t magnitude = 0;
  for (const char c : text) {
    if (!isDigit(c)) {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (limit - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (!negative && magnitude == limit) {
    return std::nullopt;
  }
  const std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  if (value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

/// A JSON integer as signed 64-bit; unsigned values above int64's range (and every other kind) give
/// nothing.
std::optional<std::int64_t> jsonInteger(const boost::json::value& value) {
  if (value.is_int64()) {
    return value.get_int64();
  }
  if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get_uint64());
  }
  return std::nullopt;
}

/// The integer rule over a range of string values: a JSON integer is returned whole (the caller
/// keeps its low bits), a string must be a whole decimal within [low, high].
std::int64_t readInteger(const boost::json::object& message, std::string_view key, std::int64_t low,
                         std::int64_t high) {
  const boost::json::value* value = member(message, key);
  if (value == nullptr) {
    return 0;
  }
  if (value->is_string()) {
    const boost::json::string& text = value->get_string();
    return wholeSignedDecimal(std::string_view(text.data(), text.size()), low, high).value_or(0);
  }
  return jsonInteger(*value).value_or(0);
}

}  // namespace

std::string readText(const boost::json::object& message, std::string_view key, std::string_view fallback) {
  const boost::json::value* value = member(message, key);
  if (value == nullptr || !value->is_string()) {
    return std::string(fallback);
  }
  return std::string(value->get_string());
}

std::uint32_t readVersionText(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size() || !isDigit(text[at])) {
    return 0;
  }
  std::uint64_t magnitude = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
    if (magnitude > std::numeric_limits<std::uint32_t>::max()) {
      return 0;
    }
  }
  // A conversion to a 32-bit unsigned negates a signed magnitude modulo 2^32, as strtoul does.
  return negative ? static_cast<std::uint32_t>(0u - static_cast<std::uint32_t>(magnitude))
                  : static_cast<std::uint32_t>(magnitude);
}

std::uint32_t readVersion(const boost::json::object& message, std::string_view key) {
  return readVersionText(readText(message, key, "0"));
}

std::int32_t readInt32(const boost::json::object& message, std::string_view key) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(
      readInteger(message, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max())));
}

std::int64_t readInt64(const boost::json::object& message, std::string_view key) {
  return readInteger(message, key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::uint16_t readPort(const boost::json::object& message, std::string_view key) {
  return static_cast<std::uint16_t>(readInteger(message, key, 0, std::numeric_limits<std::uint16_t>::max()));
}

bool readBool(const boost::json::object& message, std::string_view key) {
  const boost::json::value* value = member(message, key);
  if (value == nullptr) {
    return false;
  }
  if (!value->is_string()) {
    const std::optional<std::int64_t> number = jsonInteger(*value);
    return (number && *number != 0) || (value->is_uint64() && value->get_uint64() != 0);
  }
  const boost::json::string& text = value->get_string();
  if (text.empty()) {
    return false;
  }
  const char last = text.back();
  if (last != '0' && last != '1') {
    return false;
  }
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    const bool allowedSign = i == 0 && (c == '+' || (c == '-' && last == '0'));
    if (c != '0' && !allowedSign) {
      return false;
    }
  }
  return last == '1';
}

std::vector<std::string> readTextList(const boost::json::object& message, std::string_view key) {
  std::vector<std::string> texts;
  const boost::json::value* value = member(message, key);
  if (value == nullptr || !value->is_array()) {
    return texts;
  }
  for (const boost::json::value& element : value->get_array()) {
    texts.push_back(element.is_string() ? std::string(element.get_string()) : std::string());
  }
  return texts;
}

}  // namespace vexal::detail
