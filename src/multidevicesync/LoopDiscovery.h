// The discovery of the order in which devices are connected along a loop of trigger cables.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vexal::detail {

/// Follows a trigger from the master (device 0) along the cable loop, one device per pass: the
/// current device sends, and the one device that sees the trigger is the next in the loop and sends
/// in the following pass. When every device is found, a closing pass sends from the last device
/// found; only the master may see it. The caller sends and reads; this class decides.
class LoopDiscovery {
 public:
  explicit LoopDiscovery(size_t deviceCount);

  /// True when the order holds every device.
  bool complete() const { return order_.size() >= deviceCount_; }
  /// The device that sends the trigger of the next pass.
  size_t current() const { return order_.back(); }
  /// The devices found so far, the master first.
  const std::vector<size_t>& order() const { return order_; }

  /// Takes the devices that saw the current device's trigger (the caller may stop reading at the
  /// second); the error message of the pass, or none when the one device was appended.
  std::optional<std::string> takePass(const std::vector<size_t>& seen);

  /// The sender of the closing pass: the last device of the discovered order.
  size_t closingSender() const { return order_.back(); }
  /// The error message of the closing pass, or none when only the master saw the trigger.
  static std::optional<std::string> checkClosing(const std::vector<size_t>& seen);

 private:
  size_t deviceCount_;
  std::vector<size_t> order_{0};
};

}  // namespace vexal::detail
