// The samples of the PID error stream in polled events.
#include "control/pid/ErrorEvents.h"

#include <algorithm>
#include <cstring>

#include "foundation/utilities/TextUtil.h"

namespace vexal::pid {

void addErrorSamples(const QVEvent& event, std::string_view errorPath, std::uint64_t wanted,
                     ErrorStatistics& statistics) {
  if (event.valueType == 0 || event.count == 0) return;
  // The path may fill its array without a terminator, so the search stops at the array's size.
  const std::size_t pathLength = strnlen(event.path, sizeof event.path);
  if (!equalsIgnoringCase(std::string_view(event.path, pathLength), errorPath)) return;
  const bool plain = event.valueType == QV_VALUE_TYPE_DOUBLE_DATA;
  const std::size_t stride = plain ? sizeof(double) : 2 * sizeof(double);
  // In a record the double follows the time stamp: with a stride of 16, the value of record 2
  // starts at byte 40.
  const std::size_t offset = plain ? 0 : sizeof(double);
  const std::size_t available = std::min<std::size_t>(event.count, sizeof event.data / stride);
  for (std::size_t k = 0; k < available && statistics.count() < wanted; ++k) {
    double value = 0.0;
    // Copied bytewise because the position in the buffer need not be aligned for a double.
    std::memcpy(&value, event.data + k * stride + offset, sizeof value);
    statistics.add(value);
  }
}

}  // namespace vexal::pid
