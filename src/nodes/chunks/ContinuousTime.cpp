/*
 * Stores the newest time stamp of a chunk and warns when it goes back in time, but stores it even
 * then.
 */
#include "nodes/chunks/ContinuousTime.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/logging/Logging.h"

namespace vexal {

void ContinuousTime::updateLastTimestamp(uint64_t timestamp) {
  if (timestamp < lastTimestamp_) logIllegalTimestamp(timestamp, lastTimestamp_);
  lastTimestamp_ = timestamp;
}

void logIllegalTimestamp(uint64_t timestamp, uint64_t last) {
  // Two 18-character numbers, the separator and the terminator need 40 bytes.
  char text[48];
  std::snprintf(text, sizeof(text), "0x%016" PRIx64 " < 0x%016" PRIx64, timestamp, last);
  VEXAL_LOG(warning) << "Illegal timestamp " << text << " (last) detected.";
}

}  // namespace vexal
