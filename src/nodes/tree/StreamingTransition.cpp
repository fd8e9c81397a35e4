/*
 * Finds the time of a transition on one device's clock, with a fallback for unlisted devices.
 */
#include "nodes/tree/StreamingTransition.h"

namespace vexal {

uint64_t StreamingTransition::timestampFor(const std::string& device) const {
  for (const auto& [id, timestamp] : deviceTimestamps)
    if (id == device) return timestamp;
  return deviceTimestamps.empty() ? 0 : deviceTimestamps.front().second;
}

}  // namespace vexal
