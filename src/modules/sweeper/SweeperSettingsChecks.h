// The sweeper's reactions to setting changes: device list and limits, grid node, range, bandwidth, order, settling.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modules/framework/ParamHandle.h"
#include "modules/sweeper/SweeperDevice.h"
#include "modules/sweeper/SweeperSettings.h"

namespace vexal {

class ClientSession;

/// The sweeper's parameters that its checks read and write. A write goes through the parameter as a
/// user's setting would: it is clamped to the parameter's limits and, when the bound value changes,
/// the parameter's own reaction runs (nested).
struct SweeperParameters {
  detail::StringParam device;
  detail::StringParam gridNode;
  detail::DoubleParam start;
  detail::DoubleParam stop;
  detail::DoubleParam settlingTc;
  detail::DoubleParam settlingInaccuracy;
  detail::DoubleParam bandwidth;
  detail::IntParam bandwidthControl;
  detail::IntParam order;
  detail::IntParam xMapping;
  detail::IntParam awgControl;
};

/// What the settings say about the devices and the grid node, kept up to date by the checks.
struct SweeperDeviceState {
  std::vector<SweeperDevice> devices;
  DeviceLimits limits;
  GridNodeFacts gridFacts;
  std::string deviceType;  // of the first device
};

/// The change reactions of the sweeper's settings: they keep the settings consistent with each
/// other and with the devices, correct what is inconsistent with a warning that names the
/// correction, and restart the sweep where a setting changes it.
class SweeperSettingsChecks {
 public:
  /// `restart` prepares the sweep anew unless the module is finished; `devicesAdded` marks, in the records
  /// just added to the device list, the channels that are subscribed.
  SweeperSettingsChecks(SweeperSettings& settings, SweeperDeviceState& state, const SweeperParameters& parameters,
                        std::function<void()> restart, std::function<void()> devicesAdded, ClientSession& session);

  void deviceChanged();
  /// Reads the devices of the `device` text (keeping the records of devices already listed).
  void deviceListChanged();
  /// `asSet`: the grid node text as the user set it, perhaps with a device level.
  void gridNodeChanged(const std::string& asSet);
  void startChanged();
  void stopChanged();
  /// For "bandwidth" and "bandwidthcontrol": the mode and bandwidth before the change (one of them is
  /// the settings' own).
  void bandwidthChanged(std::int32_t previousMode, double previousBandwidth);
  void orderChanged(std::int64_t previousOrder);
  void settlingInaccuracyChanged();
  void settlingTcChanged();
  void xMappingChanged(bool previousMapping);

 private:
  void rangeChanged(bool startSet);
  bool anyEndNotPositive() const { return settings_.start <= 0 || settings_.stop <= 0; }
  void forceLinearMapping();
  void switchAutoToFixedBandwidth();
  void forceMinimalBandwidth();
  void setSettlingTcFromOrder(std::int64_t order);

  SweeperSettings& settings_;
  SweeperDeviceState& state_;
  const SweeperParameters& parameters_;
  std::function<void()> restart_;
  std::function<void()> devicesAdded_;
  ClientSession& session_;
};

}  // namespace vexal
