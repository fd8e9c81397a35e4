// One log statement in flight on the process-wide logger.
#pragma once

#include "foundation/logging/Severity.h"

#include <atomic>
#include <iosfwd>
#include <memory>

namespace vexal::logging {

namespace detail {
// Follows the logging core's enabled flag, so that a statement while logging is off costs one
// relaxed load and never reaches the core. Only the logging core code writes it.
inline std::atomic<bool> loggingEnabled{false};
}  // namespace detail

/// True between a successful start of logging and the next stop.
inline bool isLoggingEnabled() noexcept { return detail::loggingEnabled.load(std::memory_order_relaxed); }

/// A record opened at one severity, filled through its stream and handed to the logging core when
/// pushed or destroyed. A record opened while logging is off stays closed and formats nothing.
class LogRecord {
 public:
  explicit LogRecord(Severity severity);
  ~LogRecord();
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  /// True while the record is open: write into the stream only then.
  explicit operator bool() const noexcept { return static_cast<bool>(impl_); }

  /// The message stream; on a closed record a stream that discards everything.
  std::ostream& stream();

  /// Hands an open record to the core now; afterwards the record is closed.
  void push() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexal::logging
