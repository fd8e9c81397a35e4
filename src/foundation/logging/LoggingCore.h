// Record attributes, sink line format and the enabled switch of the logging core (Boost.Log inside:
// include only from logging sources and tests, never from a widely included header).
#pragma once

#include "foundation/logging/Severity.h"

#include <boost/log/sinks/basic_sink_frontend.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace vexal::logging {

/// The kernel's id of a thread, as the "ThreadID" attribute carries it.
struct SystemThreadId {
  uint32_t value;
};

/// Writes "0x" and eight lower-case hexadecimal digits.
std::ostream& operator<<(std::ostream& out, SystemThreadId id);

/// Registers the process-wide "TimeStamp", "LineID" and "ThreadID" attributes.
void addCommonAttributes();

/// Reads a sink's current threshold; called for every record the sink is offered.
using ThresholdReader = std::function<Severity()>;

/// Gives a text sink the shared line format with the given time format, and a filter that passes
/// records of at least the reader's severity.
void configureSinkFormat(boost::log::sinks::basic_formatting_sink_frontend<char>& sink, ThresholdReader threshold,
                         const std::string& timeFormat);

/// Switches the logging core on or off; LogRecord tests the same state.
void setLoggingEnabled(bool enabled);

}  // namespace vexal::logging
