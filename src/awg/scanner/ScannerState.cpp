/*
 * Feeds the program text to the scanner piece by piece, passes its messages on and ends a
 * cancelled scan by exception.
 */
#include "awg/scanner/ScannerState.h"

#include "foundation/logging/Logging.h"

#include <algorithm>
#include <cstring>

namespace vexal::awg {

void ScannerState::report(int messageLine, const std::string& text) {
  errorOccurred = true;
  if (callback) {
    callback(messageLine, text);
    return;
  }
  VEXAL_LOG(warning) << "Line " << messageLine << ": Warning not tracked: " << text;
}

void ScannerState::askCancellation() {
  nextQuestion = steps + questionSteps;
  if (!cancelled) return;
  try {
    if (!cancelled()) return;
  } catch (...) {
    // A question that throws also ends the scan: its exception is kept and ScanCancelled thrown
    // instead.
    interruption = std::current_exception();
  }
  wasCancelled = true;
  throw ScanCancelled{};
}

size_t ScannerState::read(char* buffer, size_t size) {
  if (unread.empty()) return 0;
  const size_t count = std::min(size, unread.size());
  std::memcpy(buffer, unread.data(), count);
  // The next call continues after the copied bytes.
  unread.remove_prefix(count);
  return count;
}

}  // namespace vexal::awg
