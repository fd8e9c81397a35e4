#include "multidevicesync/LoopDiscovery.h"

#include <algorithm>

namespace vexal::detail {

namespace {

const std::string kMoreThanOne =
    "Error: Check if devices are correctly connected! (activity found at more than 1 device)";
const std::string kNoActivity = "Error: Check if devices are correctly connected! (no activity found)";
const std::string kNotClosed = "Error: Check if devices are correctly connected! (loop not closed)";
// A trigger that comes back to a device already found: the loop does not pass every device. Taking
// the device again would put it twice into the device list.
const std::string kClosedEarly =
    "Error: Check if devices are correctly connected! (loop closed before all devices were found)";

}  // namespace

LoopDiscovery::LoopDiscovery(size_t deviceCount) : deviceCount_(deviceCount) {}

std::optional<std::string> LoopDiscovery::takePass(const std::vector<size_t>& seen) {
  if (seen.size() > 1) return kMoreThanOne;
  if (seen.empty()) return kNoActivity;
  if (std::find(order_.begin(), order_.end(), seen.front()) != order_.end()) return kClosedEarly;
  order_.push_back(seen.front());
  return std::nullopt;
}

std::optional<std::string> LoopDiscovery::checkClosing(const std::vector<size_t>& seen) {
  if (seen.size() > 1) return kMoreThanOne;
  // Nobody seeing the closing trigger means the loop is open as well.
  if (seen.empty() || seen.front() != 0) return kNotClosed;
  return std::nullopt;
}

}  // namespace vexal::detail
