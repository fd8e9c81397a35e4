// The sweeper's reactions to setting changes: device list and limits, grid node, range, bandwidth, order, settling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/sweeper/SweeperDevice.h"
#include "modules/sweeper/SweeperSettings.h"

namespace vexal {

class ClientSession;

/// How the checks reach the module's parameters. A write goes through the parameter as a user's
/// setting would: it is clamped to the parameter's limits and, when the bound value changes, the
/// parameter's own reaction runs (nested).
class SweeperParameterAccess {
 public:
  virtual ~SweeperParameterAccess() = default;
  virtual void writeDouble(const std::string& name, double value) = 0;
  virtual void writeInt(const std::string& name, std::int64_t value) = 0;
  virtual void writeString(const std::string& name, const std::string& value) = 0;
  /// The value of a parameter that holds its own value ("bandwidth", "bandwidthcontrol", "order", "xmapping").
  virtual double readDouble(const std::string& name) = 0;
  virtual std::int64_t readInt(const std::string& name) = 0;
  /// Prepares the sweep anew unless the module is finished.
  virtual void restart() = 0;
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
  SweeperSettingsChecks(SweeperSettings& settings, SweeperDeviceState& state, SweeperParameterAccess& parameters,
                        ClientSession& session);

  void deviceChanged();
  /// Reads the devices of the `device` text (keeping the records of devices already listed).
  void deviceListChanged();
  /// `asSet`: the grid node text as the user set it, perhaps with a device level.
  void gridNodeChanged(const std::string& asSet);
  void startChanged();
  void stopChanged();
  /// For "bandwidth" and "bandwidthcontrol".
  void bandwidthChanged();
  void orderChanged();
  void settlingInaccuracyChanged();
  void settlingTcChanged();
  void xMappingChanged();

 private:
  void rangeChanged(bool startSet);
  bool anyEndNotPositive() const { return settings_.start <= 0 || settings_.stop <= 0; }
  void forceLinearMapping();
  void switchAutoToFixedBandwidth();
  void forceMinimalBandwidth();
  void setSettlingTcFromOrder(std::int64_t order);

  SweeperSettings& settings_;
  SweeperDeviceState& state_;
  SweeperParameterAccess& parameters_;
  ClientSession& session_;
};

}  // namespace vexal
