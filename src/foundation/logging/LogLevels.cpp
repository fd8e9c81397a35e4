// Console and file thresholds: written rarely by the entries, read for every record by the sinks.
#include "foundation/logging/LogStartup.h"

#include <mutex>
#include <shared_mutex>

namespace vexal::logging {
namespace {

struct Thresholds {
  std::shared_mutex mutex;
  Severity console = Severity::status;
  Severity file = Severity::status;
};

// Built on first use, so the thresholds are ready even for a caller that runs during static
// initialisation.
Thresholds& thresholds() {
  static Thresholds instance;
  return instance;
}

}  // namespace

void setLogLevel(Severity severity) {
  // One exclusive lock covers both writes, so two concurrent calls cannot leave the console with
  // one caller's level and the file with the other's.
  std::unique_lock lock(thresholds().mutex);
  thresholds().console = severity;
  thresholds().file = severity;
}

void setConsoleLogLevel(Severity severity) {
  std::unique_lock lock(thresholds().mutex);
  thresholds().console = severity;
}

void setFileLogLevel(Severity severity) {
  std::unique_lock lock(thresholds().mutex);
  thresholds().file = severity;
}

// Readers share the lock, so threads filtering records do not block each other.
Severity consoleLogLevel() {
  std::shared_lock lock(thresholds().mutex);
  return thresholds().console;
}

Severity fileLogLevel() {
  std::shared_lock lock(thresholds().mutex);
  return thresholds().file;
}

}  // namespace vexal::logging
