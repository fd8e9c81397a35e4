// Severities of log records and their names.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace vexal::logging {

/// The seven levels a log record is opened at; sink thresholds compare them numerically.
enum class Severity : int32_t { trace = 0, debug = 1, info = 2, status = 3, warning = 4, error = 5, fatal = 6 };

/// The name of a severity ("trace" .. "fatal"); empty for a value outside the enumeration.
std::string_view severityName(Severity severity) noexcept;

/// Writes the severity's name; a value outside the enumeration writes nothing.
std::ostream& operator<<(std::ostream& out, Severity severity);

}  // namespace vexal::logging
