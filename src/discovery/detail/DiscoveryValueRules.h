// The lenient reading rules of discovery datagram members (private: needs Boost.JSON).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace vexal::detail {

// Every rule takes the member's key and returns the rule's default when the member is absent or
// of a kind the rule does not take: a discovery answer never fails because of one odd member.

/// A JSON string's text, else `fallback`.
std::string readText(const boost::json::object& message, std::string_view key, std::string_view fallback = {});

/// A version text read as an unsigned 32-bit decimal number the way strtoul does (leading white
/// space, an optional sign, digits up to the first other character); no digits or out of range: 0.
std::uint32_t readVersionText(std::string_view text);

/// "version"-style member: the text rule with default "0", then readVersionText.
std::uint32_t readVersion(const boost::json::object& message, std::string_view key);

/// A JSON integer's low 32 bits as signed, or a string that is wholly a signed decimal that fits
/// 32 signed bits; anything else 0.
std::int32_t readInt32(const boost::json::object& message, std::string_view key);

/// As readInt32 with 64-bit values.
std::int64_t readInt64(const boost::json::object& message, std::string_view key);

/// A JSON integer's low 16 bits, or a string that is wholly a decimal from 0 to 65535; else 0.
std::uint16_t readPort(const boost::json::object& message, std::string_view key);

/// A JSON integer is true when not 0; a string by its last character "0" or "1", preceded only by
/// zeros and, first, "+" (or "-" before a final "0"); anything else false.
bool readBool(const boost::json::object& message, std::string_view key);

/// One text per element of a JSON array (an element that is no string gives the empty text);
/// anything else gives an empty list.
std::vector<std::string> readTextList(const boost::json::object& message, std::string_view key);

}  // namespace vexal::detail
