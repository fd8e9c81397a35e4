#include "modules/sweeper/SweeperSettingsChecks.h"

#include <cmath>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "modules/framework/ModuleParamBase.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/sweeper/SweepRangeRules.h"
#include "session/DeviceFeatures.h"

namespace vexal {
namespace {

constexpr double kMinimalBandwidth = 10.0;

}  // namespace

SweeperSettingsChecks::SweeperSettingsChecks(SweeperSettings& settings, SweeperDeviceState& state,
                                             SweeperParameterAccess& parameters, ClientSession& session)
    : settings_(settings),
      state_(state),
      parameters_(parameters),
      session_(session) {}

void SweeperSettingsChecks::deviceChanged() {
  if (!settings_.device.empty()) {
    state_.devices.clear();
    deviceListChanged();
  }
  parameters_.restart();
}

void SweeperSettingsChecks::deviceListChanged() {
  VEXAL_LOG(debug) << "Device list change: " << settings_.device;
  addDevices(state_.devices, parseDeviceList(settings_.device));
  state_.limits = readDeviceLimits(session_, state_.devices);
  if (settings_.stop > state_.limits.maxFrequency) {
    settings_.stop = state_.limits.maxFrequency;
    parameters_.writeDouble("stop", settings_.stop);
  }
  VEXAL_LOG(debug) << "Max frequency: " << state_.limits.maxFrequency
                   << "Hz, min timeconstant: " << state_.limits.minTimeConstant << "s";
  state_.deviceType =
      state_.devices.empty() ? std::string() : getDeviceTypeString(session_, state_.devices.front().serial);
}

void SweeperSettingsChecks::gridNodeChanged(const std::string& asSet) {
  const std::string device = extractDeviceFromPath(asSet);
  if (!device.empty()) parameters_.writeString("device", device);
  settings_.gridNode = stripDevicePrefix(asSet);
  state_.gridFacts = analyseGridNode(settings_.gridNode, asSet);
  if (state_.gridFacts.awgTriggerSweep && !settings_.awgControl) {
    settings_.awgControl = true;
    parameters_.writeInt("awgcontrol", 1);
  }
  parameters_.restart();
}

void SweeperSettingsChecks::startChanged() { rangeChanged(true); }

void SweeperSettingsChecks::stopChanged() { rangeChanged(false); }

void SweeperSettingsChecks::rangeChanged(bool startSet) {
  const FrequencyRange range{state_.limits.minFrequency, state_.limits.maxFrequency,
                             state_.limits.negativeFrequencyAllowed};
  const SweepRangeCheck check = checkSweepRangeChange(startSet ? SweepEnd::start : SweepEnd::stop, settings_.start,
                                                      settings_.stop, state_.gridFacts.frequencySweep, range);
  settings_.start = check.start;
  settings_.stop = check.stop;
  if (check.startWritten) parameters_.writeDouble("start", check.start);
  if (check.stopWritten) parameters_.writeDouble("stop", check.stop);
  for (const std::string& warning : check.warnings) VEXAL_LOG(warning) << warning;
  if (anyEndNotPositive()) forceLinearMapping();
  if (state_.gridFacts.frequencySweep && anyEndNotPositive()) switchAutoToFixedBandwidth();
  if (anyEndNotPositive()) forceMinimalBandwidth();
  parameters_.restart();
}

void SweeperSettingsChecks::forceLinearMapping() {
  if (!settings_.xMapping) return;
  VEXAL_LOG(warning) << "For negative grid values only linear sweeps are supported. Will switch to linear mode.";
  settings_.xMapping = false;
  parameters_.writeInt("xmapping", 0);
}

void SweeperSettingsChecks::switchAutoToFixedBandwidth() {
  if (settings_.bandwidthControl != 2) return;
  VEXAL_LOG(warning) << "For negative or zero frequencies auto bandwidth mode is not supported. "
                     << "Will switch to fixed bandwidth mode.";
  settings_.bandwidthControl = 1;
  parameters_.writeInt("bandwidthcontrol", 1);
}

void SweeperSettingsChecks::forceMinimalBandwidth() {
  if (settings_.bandwidth > 0) return;
  VEXAL_LOG(warning) << "When using negative frequencies a bandwidth setting smaller "
                     << "or equal to zero is not supported. Will force a minimal bandwidth of 10Hz. "
                     << "Set the bandwidth to a positive value to avoid this message.";
  settings_.bandwidth = kMinimalBandwidth;
  parameters_.writeDouble("bandwidth", kMinimalBandwidth);
}

void SweeperSettingsChecks::bandwidthChanged() {
  const std::int32_t oldMode = settings_.bandwidthControl;
  settings_.bandwidthControl = static_cast<std::int32_t>(parameters_.readInt("bandwidthcontrol"));
  bool changed = oldMode != settings_.bandwidthControl;
  const double oldBandwidth = settings_.bandwidth;
  settings_.bandwidth = parameters_.readDouble("bandwidth");
  if (settings_.bandwidthControl == 1) changed = changed || detail::hasValueChanged(oldBandwidth, settings_.bandwidth);
  if (anyEndNotPositive()) {
    if (state_.gridFacts.frequencySweep) switchAutoToFixedBandwidth();
    forceMinimalBandwidth();
    forceLinearMapping();
  } else if (oldMode == 2 && settings_.bandwidthControl != 2 && settings_.bandwidth <= 0) {
    settings_.bandwidth = kMinimalBandwidth;
    parameters_.writeDouble("bandwidth", kMinimalBandwidth);
  } else if (settings_.bandwidth <= 0 && settings_.bandwidthControl != 2) {
    VEXAL_LOG(warning) << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
                       << "Set the bandwidth to a positive value to avoid this message.";
    settings_.bandwidthControl = 2;
    parameters_.writeInt("bandwidthcontrol", 2);
  }
  if (changed) parameters_.restart();
}

void SweeperSettingsChecks::orderChanged() {
  const std::int64_t oldOrder = settings_.order;
  settings_.order = parameters_.readInt("order");
  if (oldOrder == settings_.order) return;
  if (settings_.bandwidthControl == 1 && oldOrder != 0 && settings_.order != 0) {
    // The time constant stays; the bandwidth follows it to the new order.
    const double tc = DemodulatorFilter(oldOrder).timeConstantToBandwidthNEBW(settings_.bandwidth);
    settings_.bandwidth = DemodulatorFilter(settings_.order).timeConstantToBandwidthNEBW(tc);
    parameters_.writeDouble("bandwidth", settings_.bandwidth);
  }
  if (settings_.order != 0) setSettlingTcFromOrder(settings_.order);
  parameters_.restart();
}

void SweeperSettingsChecks::settlingInaccuracyChanged() {
  if (settings_.order != 0) setSettlingTcFromOrder(settings_.order);
}

void SweeperSettingsChecks::setSettlingTcFromOrder(std::int64_t order) {
  settings_.settlingTc = DemodulatorFilter(order).settlingTimeConstants(settings_.settlingInaccuracy);
  parameters_.writeDouble("settling/tc", settings_.settlingTc);
}

void SweeperSettingsChecks::settlingTcChanged() {
  settings_.settlingInaccuracy = std::exp(-settings_.settlingTc);
  parameters_.writeDouble("settling/inaccuracy", settings_.settlingInaccuracy);
  VEXAL_LOG(warning) << "Sweeper: Deprecated usage of tc settling time specification. "
                     << "Use settling/inaccuracy instead. "
                     << "Will use first order settling behavior to convert " << settings_.settlingTc << "tc to "
                     << settings_.settlingInaccuracy << " inaccuracy setting.";
  parameters_.restart();
}

void SweeperSettingsChecks::xMappingChanged() {
  const bool mapping = parameters_.readInt("xmapping") == 1;
  const bool changed = settings_.xMapping != mapping;
  settings_.xMapping = mapping;
  if (anyEndNotPositive()) forceLinearMapping();
  if (changed) parameters_.restart();
}

}  // namespace vexal
