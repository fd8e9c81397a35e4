#include "awg/scanner/ScannerState.h"

#include "foundation/logging/Logging.h"

namespace vexal::awg {

void ScannerState::report(int messageLine, const std::string& text) {
  errorOccurred = true;
  if (callback) {
    callback(messageLine, text);
    return;
  }
  VEXAL_LOG(warning) << "Line " << messageLine << ": Warning not tracked: " << text;
}

}  // namespace vexal::awg
