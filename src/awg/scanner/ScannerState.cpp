#include "awg/scanner/ScannerState.h"

#if __has_include("foundation/Logging.h")
#include "foundation/Logging.h"
#define VEXAL_AWG_HAS_LOGGING 1
#else
#include <iostream>
#endif

namespace vexal::awg {

void ScannerState::report(int messageLine, const std::string &text) {
  errorOccurred = true;
  if (callback) {
    callback(messageLine, text);
    return;
  }
#ifdef VEXAL_AWG_HAS_LOGGING
  VEXAL_LOG(warning) << "Line " << messageLine << ": Warning not tracked: " << text;
#else
  std::clog << "Line " << messageLine << ": Warning not tracked: " << text << '\n';
#endif
}

} // namespace vexal::awg
