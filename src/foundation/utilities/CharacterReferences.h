// Conversions of the numeric character references that node descriptions and units carry, and XML escaping.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexal {

/// Replaces the references of a fixed table ("&#956;" -> "u", "&#8486;" -> "Ohm", ...) by ASCII text.
std::string htmlEntitiesToPlainText(const std::string& text);

/// Replaces decimal and hexadecimal numeric character references by their UTF-8 form,
/// joining adjacent surrogate halves, then escapes what must stay a reference.
void decodeNumericCharRefs(std::string& text);

/// Writes the "&" of references to surrogates and control characters (value <= 31) as "&amp;".
void escapeInvalidCharRefs(std::string& text);

/// The number of one reference "&#digits;" or "&#xhex;"; values above 65535 read as 65535.
std::uint16_t charRefValue(std::string_view reference);

/// Escapes "<", ">" and every "&" that does not already begin an entity or a numeric reference.
void escapeXml(std::string& text);

}  // namespace vexal
