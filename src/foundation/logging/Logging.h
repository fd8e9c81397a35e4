// Logging facade of the library: severities, log statements and the statement macros.
#pragma once

#include "foundation/logging/LogRecord.h"
#include "foundation/logging/Severity.h"
#include "foundation/logging/ThrottledLogRecord.h"

// VEXAL_LOG(debug) << "text " << value;
// While logging is off this is one flag test; the operands after << are not evaluated.
#define VEXAL_LOG(severity)                                                                                            \
  if (!::vexal::logging::isLoggingEnabled()) {                                                                         \
  } else                                                                                                               \
    for (::vexal::logging::LogRecord vexalLogRecord_(::vexal::logging::Severity::severity); vexalLogRecord_;           \
         vexalLogRecord_.push())                                                                                       \
    vexalLogRecord_.stream()

// VEXAL_LOG_THROTTLED(warning, 5) << "text";
// Logged only when the same text did not pass within the given number of seconds.
#define VEXAL_LOG_THROTTLED(severity, intervalSeconds)                                                                 \
  ::vexal::logging::ThrottledLogRecord(::vexal::logging::Severity::severity, ::std::chrono::seconds(intervalSeconds))  \
      .stream()
