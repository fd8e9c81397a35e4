#include "foundation/logging/ThrottledLogRecord.h"

#include "foundation/logging/LogRecord.h"
#include "foundation/logging/LogThrottle.h"

#include <iostream>

namespace vexal::logging {

ThrottledLogRecord::ThrottledLogRecord(Severity severity, std::chrono::seconds interval)
    : severity_(severity),
      interval_(interval) {}

ThrottledLogRecord::~ThrottledLogRecord() {
  try {
    const std::string text = std::move(text_).str();
    // Consulted even while logging is off, so the text is remembered for when it comes back on.
    if (!LogThrottle::instance().allow(interval_, text)) {
      return;
    }
    LogRecord record(severity_);
    if (record) {
      record.stream().write(text.data(), static_cast<std::streamsize>(text.size()));
    }
  } catch (const std::exception& e) {
    std::cerr << "Error: Caught exception '" << e.what() << "' while writing a throttled log record." << std::endl;
  }
}

}  // namespace vexal::logging
