/*
 * Keeps the sweeper's settings consistent after a parameter changed: each reaction corrects the
 * settings that no longer fit, writes the corrected values back to their parameters and, in most
 * cases, asks for a restart. Device and grid node changes also refresh the shared device state,
 * whose limits and grid facts the later range and bandwidth checks rely on. The corrections are
 * small steps that do nothing when their setting already fits, so several reactions can combine
 * them.
 */
#include "modules/sweeper/SweeperSettingsChecks.h"

#include <cmath>
#include <utility>

#include "foundation/logging/Logging.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "foundation/utilities/PathUtil.h"
#include "modules/sweeper/SweepRangeRules.h"
#include "session/DeviceFeatures.h"

namespace vexal {
namespace {

// In Hz. The warning in forceMinimalBandwidth() spells this value out, so change both together.
constexpr double kMinimalBandwidth = 10.0;

}  // namespace

// Must not call restart or devicesAdded here: the module builds this object before the sweep that
// those callbacks use.
SweeperSettingsChecks::SweeperSettingsChecks(SweeperSettings& settings, SweeperDeviceState& state,
                                             const SweeperParameters& parameters, std::function<void()> restart,
                                             std::function<void()> devicesAdded, ClientSession& session)
    : settings_(settings),
      state_(state),
      parameters_(parameters),
      restart_(std::move(restart)),
      devicesAdded_(std::move(devicesAdded)),
      session_(session) {}

// An empty text leaves the device records as they are. Otherwise they are dropped and built anew
// from the list, since deviceListChanged() by itself does not remove any.
void SweeperSettingsChecks::deviceChanged() {
  if (!settings_.device.empty()) {
    state_.devices.clear();
    deviceListChanged();
  }
  restart_();
}

void SweeperSettingsChecks::deviceListChanged() {
  VEXAL_LOG(debug) << "Device list change: " << settings_.device;
  addDevices(state_.devices, parseDeviceList(settings_.device));
  // A record made anew (the list was replaced) knows nothing yet of the channels subscribed on its device.
  devicesAdded_();
  // Read after the list is complete, because the limits depend on its devices. If they allow less
  // than the current stop, the stop is lowered to the new maximum.
  state_.limits = readDeviceLimits(session_, state_.devices);
  if (settings_.stop > state_.limits.maxFrequency) {
    settings_.stop = state_.limits.maxFrequency;
    parameters_.stop.set(settings_.stop);
  }
  VEXAL_LOG(debug) << "Max frequency: " << state_.limits.maxFrequency
                   << "Hz, min timeconstant: " << state_.limits.minTimeConstant << "s";
  // The first device of the list gives the type for the whole sweep.
  state_.deviceType =
      state_.devices.empty() ? std::string() : getDeviceTypeString(session_, state_.devices.front().serial);
}

void SweeperSettingsChecks::gridNodeChanged(const std::string& asSet) {
  const std::string device = extractDeviceFromPath(asSet);
  if (!device.empty()) parameters_.device.set(device);
  settings_.gridNode = stripDevicePrefix(asSet);
  state_.gridFacts = analyseGridNode(settings_.gridNode, asSet);
  // Sweeping an AWG trigger turns AWG control on. Changing to another kind of node later does not
  // turn it off here.
  if (state_.gridFacts.awgTriggerSweep && !settings_.awgControl) {
    settings_.awgControl = true;
    parameters_.awgControl.set(1);
  }
  restart_();
}

void SweeperSettingsChecks::startChanged() { rangeChanged(true); }

void SweeperSettingsChecks::stopChanged() { rangeChanged(false); }

// startSet names the end the user changed, so that the range check knows which one to judge. It
// may move either end, and only ends it reports as written go back to their parameters.
void SweeperSettingsChecks::rangeChanged(bool startSet) {
  const FrequencyRange range{state_.limits.minFrequency, state_.limits.maxFrequency,
                             state_.limits.negativeFrequencyAllowed};
  const SweepRangeCheck check = checkSweepRangeChange(startSet ? SweepEnd::start : SweepEnd::stop, settings_.start,
                                                      settings_.stop, state_.gridFacts.frequencySweep, range);
  settings_.start = check.start;
  settings_.stop = check.stop;
  if (check.startWritten) parameters_.start.set(check.start);
  if (check.stopWritten) parameters_.stop.set(check.stop);
  for (const std::string& warning : check.warnings) VEXAL_LOG(warning) << warning;
  // A logarithmic grid has no points at or below zero. With start -1000, logarithmic mapping,
  // automatic bandwidth and bandwidth 0, a frequency sweep ends up linear, in fixed mode and at 10
  // Hz.
  if (anyEndNotPositive()) forceLinearMapping();
  if (state_.gridFacts.frequencySweep && anyEndNotPositive()) switchAutoToFixedBandwidth();
  if (anyEndNotPositive()) forceMinimalBandwidth();
  restart_();
}

void SweeperSettingsChecks::forceLinearMapping() {
  // Returning early also keeps the warning for cases where something really changes; the next two
  // methods do the same.
  if (!settings_.xMapping) return;
  VEXAL_LOG(warning) << "For negative grid values only linear sweeps are supported. Will switch to linear mode.";
  settings_.xMapping = false;
  parameters_.xMapping.set(0);
}

void SweeperSettingsChecks::switchAutoToFixedBandwidth() {
  if (settings_.bandwidthControl != 2) return;
  VEXAL_LOG(warning) << "For negative or zero frequencies auto bandwidth mode is not supported. "
                     << "Will switch to fixed bandwidth mode.";
  settings_.bandwidthControl = 1;
  parameters_.bandwidthControl.set(1);
}

void SweeperSettingsChecks::forceMinimalBandwidth() {
  if (settings_.bandwidth > 0) return;
  VEXAL_LOG(warning) << "When using negative frequencies a bandwidth setting smaller "
                     << "or equal to zero is not supported. Will force a minimal bandwidth of 10Hz. "
                     << "Set the bandwidth to a positive value to avoid this message.";
  settings_.bandwidth = kMinimalBandwidth;
  parameters_.bandwidth.set(kMinimalBandwidth);
}

void SweeperSettingsChecks::bandwidthChanged(std::int32_t previousMode, double previousBandwidth) {
  // Worked out before the corrections below, which may overwrite the mode. A new bandwidth counts
  // only in fixed mode (1); a new mode counts in every case.
  bool changed = previousMode != settings_.bandwidthControl;
  if (settings_.bandwidthControl == 1)
    changed = changed || detail::hasValueChanged(previousBandwidth, settings_.bandwidth);
  if (anyEndNotPositive()) {
    if (state_.gridFacts.frequencySweep) switchAutoToFixedBandwidth();
    forceMinimalBandwidth();
    forceLinearMapping();
  } else if (previousMode == 2 && settings_.bandwidthControl != 2 && settings_.bandwidth <= 0) {
    // The user just left automatic mode, so that choice is kept and the bandwidth gives way: from
    // mode 2 to 1 with bandwidth 0 gives mode 1 at 10 Hz.
    settings_.bandwidth = kMinimalBandwidth;
    parameters_.bandwidth.set(kMinimalBandwidth);
  } else if (settings_.bandwidth <= 0 && settings_.bandwidthControl != 2) {
    VEXAL_LOG(warning) << "Bandwidth is smaller or equal to zero. Will switch to auto bandwidth mode. "
                       << "Set the bandwidth to a positive value to avoid this message.";
    // Here the mode was not automatic before, so the mode gives way instead: writing bandwidth 0
    // in mode 1 leads to mode 2.
    settings_.bandwidthControl = 2;
    parameters_.bandwidthControl.set(2);
  }
  if (changed) restart_();
}

void SweeperSettingsChecks::orderChanged(std::int64_t previousOrder) {
  if (settings_.bandwidthControl == 1 && previousOrder != 0 && settings_.order != 0) {
    // The time constant stays; the bandwidth follows it to the new order.
    const double tc = DemodulatorFilter(previousOrder).timeConstantToBandwidthNEBW(settings_.bandwidth);
    settings_.bandwidth = DemodulatorFilter(settings_.order).timeConstantToBandwidthNEBW(tc);
    parameters_.bandwidth.set(settings_.bandwidth);
  }
  // The inaccuracy is the value that stays; the number of time constants needed to reach it
  // depends on the order.
  if (settings_.order != 0) setSettlingTcFromOrder(settings_.order);
  restart_();
}

void SweeperSettingsChecks::settlingInaccuracyChanged() {
  if (settings_.order != 0) setSettlingTcFromOrder(settings_.order);
}

void SweeperSettingsChecks::setSettlingTcFromOrder(std::int64_t order) {
  settings_.settlingTc = DemodulatorFilter(order).settlingTimeConstants(settings_.settlingInaccuracy);
  parameters_.settlingTc.set(settings_.settlingTc);
}

void SweeperSettingsChecks::settlingTcChanged() {
  // The reverse of setSettlingTcFromOrder(), but always with first-order decay, whatever order is
  // set: 5 time constants give exp(-5), about 0.0067.
  settings_.settlingInaccuracy = std::exp(-settings_.settlingTc);
  parameters_.settlingInaccuracy.set(settings_.settlingInaccuracy);
  VEXAL_LOG(warning) << "Sweeper: Deprecated usage of tc settling time specification. "
                     << "Use settling/inaccuracy instead. "
                     << "Will use first order settling behavior to convert " << settings_.settlingTc << "tc to "
                     << settings_.settlingInaccuracy << " inaccuracy setting.";
  restart_();
}

void SweeperSettingsChecks::xMappingChanged(bool previousMapping) {
  // Taken before the correction, so a logarithmic mapping that is turned back to linear at once
  // still restarts the sweep.
  const bool changed = settings_.xMapping != previousMapping;
  if (anyEndNotPositive()) forceLinearMapping();
  if (changed) restart_();
}

}  // namespace vexal
