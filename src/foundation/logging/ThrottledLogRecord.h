// A log statement that is dropped when the same text passed a short while ago.
#pragma once

#include "foundation/logging/Severity.h"

#include <chrono>
#include <sstream>

namespace vexal::logging {

/// Collects a message and, when destroyed, logs it only if the throttle lets the text through;
/// for warnings that can repeat at a high rate. The text is always formatted (the throttle hashes it).
class ThrottledLogRecord {
 public:
  ThrottledLogRecord(Severity severity, std::chrono::seconds interval);
  ~ThrottledLogRecord();
  ThrottledLogRecord(const ThrottledLogRecord&) = delete;
  ThrottledLogRecord& operator=(const ThrottledLogRecord&) = delete;

  std::ostream& stream() { return text_; }

 private:
  Severity severity_;
  std::ostringstream text_;
  std::chrono::seconds interval_;
};

}  // namespace vexal::logging
