/*
 * Turns severities into text through one constant table; the stream operator gets its text from
 * severityName, so both treat values outside the table alike.
 */
#include "foundation/logging/Severity.h"

#include <array>
#include <ostream>

namespace vexal::logging {
namespace {

struct SeverityRow {
  std::string_view name;
  Severity value;
};

// In value order, so a valid value indexes its own row.
constexpr std::array<SeverityRow, 7> severityTable{{
    {"trace", Severity::trace},
    {"debug", Severity::debug},
    {"info", Severity::info},
    {"status", Severity::status},
    {"warning", Severity::warning},
    {"error", Severity::error},
    {"fatal", Severity::fatal},
}};

}  // namespace

std::string_view severityName(Severity severity) noexcept {
  const auto index = static_cast<int32_t>(severity);
  // The enumeration's fixed underlying type lets a cast yield any int32_t: -1 or 7 gets an empty
  // name here instead of indexing outside the table.
  if (index < 0 || index >= static_cast<int32_t>(severityTable.size())) {
    return {};
  }
  return severityTable[static_cast<std::size_t>(index)].name;
}

std::ostream& operator<<(std::ostream& out, Severity severity) {
  const std::string_view name = severityName(severity);
  // Unformatted output: a pending setw neither pads the name nor is used up by it.
  out.write(name.data(), static_cast<std::streamsize>(name.size()));
  return out;
}

}  // namespace vexal::logging
