// The DORVIK strategy: reference clock, the order of the trigger-cable loop, delays, timestamps and
// the linking of the oscillator phases.
#include <optional>
#include <string>

#include "foundation/logging/Logging.h"
#include "multidevicesync/LoopDiscovery.h"
#include "multidevicesync/MultiDeviceSyncStrategies.h"
#include "multidevicesync/SyncArithmetic.h"
#include "multidevicesync/SyncNodes.h"

namespace vexal::detail {

namespace {

/// Bits of a device's trigger node: a trigger arrived, a synchronisation pulse arrived.
constexpr int64_t kTriggerArrived = 1;
// Bit value, tested with a mask: a trigger node reading 3 has both this bit and kTriggerArrived
// set, so it counts for either search.
constexpr int64_t kPulseArrived = 2;
/// Polls of the reference clock: from the 102nd on the wait gives up.
constexpr int kReferenceClockPolls = 100;
// Waited after a trigger is sent and before the trigger nodes are read; a read that comes too
// early would miss devices further along the cable.
constexpr int64_t kTriggerTravelMs = 500;

}  // namespace

// Each call runs the one case that `step` selects and leaves the next step number behind for the
// following call, so the sequence survives between calls. Several steps pause inside the call and
// therefore block the caller. A step number without a case, such as 3, changes nothing and keeps
// reporting that synchronisation is under way.
int32_t MultiDeviceSyncStrategyDORVIK::runSync() {
  MultiDeviceSyncServices& m = *module;
  switch (step) {
  case 0:
    m.setMessage("Wait until all devices are locked to external clock...");
    waitForReferenceClock();
    break;
  case 1:
    // A true result keeps step 1, so the next call asks again. The mode is switched on in all
    // devices only once the result is false, and before discovery starts.
    if (!waitForExternalLock(200)) {
      for (size_t i = 0; i < m.deviceCount(); ++i) m.syncWriteInt(m.devicePath(i, nodes::kMdsMode), 1);
      step = 2;
    }
    break;
  case 2: discoverDeviceOrder(); break;
  case 4: beginDelayCalibration(5); break;
  case 5: beginDelayMeasurement(6); break;
  case 6:
    measureTriggerDelays();
    step = 7;
    break;
  case 7: step = 8; break;
  case 8: beginTimestampPreparation(9); break;
  case 9: beginArming(10); break;
  case 10:
    m.setMessage("Synchronizing timestamps...");
    seedTimestamps();
    step = 12;
    break;
  case 11: return runWaitStep();
  case 12: beginFinalization(13); break;
  case 13: return finishSync();
  case 14: return kStateError;
  default: break;
  }
  return kStateSynchronising;
}

// Polls until every device reports status 0, then selects clock source 1 everywhere and moves to
// step 1. On a timeout it leaves through failureStep with no source written.
void MultiDeviceSyncStrategyDORVIK::waitForReferenceClock() {
  MultiDeviceSyncServices& m = *module;
  for (int polls = 0;; ++polls) {
    bool settled = true;
    for (size_t i = 0; i < m.deviceCount() && settled; ++i)
      settled = m.readInt(m.devicePath(i, nodes::kReferenceClockStatus)) == 0;
    if (!settled) {
      VEXAL_LOG(debug) << "Waiting for reference clock to finish.";
    }
    // The pause also follows a successful poll, so the sources are switched 100 ms after the
    // clocks were seen settled. Because success is tested before the limit, a last poll that
    // succeeds still counts. Giving up takes 102 polls, about 10.2 s of pauses plus the reads.
    m.pause(100);
    if (settled) break;
    if (polls > kReferenceClockPolls) {
      m.setMessage("Timeout while waiting for extclock to be ready.");
      step = failureStep;
      return;
    }
  }
  for (size_t i = 0; i < m.deviceCount(); ++i) m.syncWriteInt(m.devicePath(i, nodes::kReferenceClockSource), 1);
  m.waitCounter = 0;
  step = 1;
}

// Returns positions in the current device list, in ascending order, and stops reading once
// `enough` devices are found. A result of that size therefore means "at least that many", unless
// `enough` is the device count.
std::vector<size_t> MultiDeviceSyncStrategyDORVIK::devicesThatSaw(int64_t bit, size_t enough) {
  std::vector<size_t> seen;
  for (size_t i = 0; i < module->deviceCount() && seen.size() < enough; ++i)
    if ((module->readInt(module->devicePath(i, nodes::kTrigger)) & bit) != 0) seen.push_back(i);
  return seen;
}

// Finds the cabling order by triggering one device per pass and looking at who received it, then
// sorts the device list to match. Both error exits come before the list is replaced, so a failed
// discovery leaves its order untouched.
void MultiDeviceSyncStrategyDORVIK::discoverDeviceOrder() {
  MultiDeviceSyncServices& m = *module;
  const size_t n = m.deviceCount();
  LoopDiscovery discovery(n);
  const auto fail = [&](const std::string& message) {
    m.setMessage(message);
    step = failureStep;
  };
  while (!discovery.complete()) {
    // Trigger nodes are zeroed before each pass, since a bit left over from the previous one would
    // be read as a new arrival.
    for (size_t i = 0; i < n; ++i) {
      m.writeInt(m.devicePath(i, nodes::kStart), kCodeDiscovery);
      m.writeInt(m.devicePath(i, nodes::kTrigger), 0);
    }
    for (size_t i = 0; i < n; ++i) m.writeInt(m.devicePath(i, nodes::kTrigger), 0);
    m.writeInt(m.devicePath(discovery.current(), nodes::kTrigger), 1);
    m.pause(kTriggerTravelMs);
    // Two entries are enough to tell none, one and several receivers apart, which is all that
    // takePass learns here.
    if (const std::optional<std::string> error = discovery.takePass(devicesThatSaw(kTriggerArrived, 2)))
      return fail(*error);
  }
  // The closing trigger goes out from the last device found, so that a loop cabled in another order
  // than the list gives is recognised as closed.
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < n; ++i) m.writeInt(m.devicePath(i, nodes::kTrigger), 0);
  m.syncWriteInt(m.devicePath(discovery.closingSender(), nodes::kTrigger), 1);
  m.pause(kTriggerTravelMs);
  if (const std::optional<std::string> error = LoopDiscovery::checkClosing(devicesThatSaw(kTriggerArrived, 2)))
    return fail(*error);
  // `order()[k]` is a position in the old list. With the order 0, 2, 1, old device 2 gets index 1
  // and its map moves to place 1. The index writes must come before deviceMaps is replaced,
  // because they still address devices by old position; afterwards device 0 is the first of the
  // loop.
  std::vector<PlaceholderMap> ordered;
  for (size_t k = 0; k < n; ++k) {
    const size_t device = discovery.order()[k];
    m.writeInt(m.devicePath(device, nodes::kIndex), static_cast<int64_t>(k));
    ordered.push_back(m.deviceMaps[device]);
  }
  m.deviceMaps = std::move(ordered);
  step = 4;
  m.pause(100);
}

void MultiDeviceSyncStrategyDORVIK::measureTriggerDelays() {
  MultiDeviceSyncServices& m = *module;
  const std::vector<int32_t> delays = dorvikTriggerDelays(readTriggerDelays());
  // Entry i belongs to device i of the reordered list, so this has to run after discovery, and
  // there must not be more delays than devices.
  for (size_t i = 0; i < delays.size(); ++i) {
    m.syncWriteInt(m.devicePath(i, nodes::kTrigDelay), delays[i]);
    VEXAL_LOG(status) << "Set delay of " << delays[i] << " for device " << i;
  }
}

void MultiDeviceSyncStrategyDORVIK::seedTimestamps() {
  MultiDeviceSyncServices& m = *module;
  // One value is computed from the largest time and written to every device, so that all of them
  // continue from the same number.
  const uint64_t value = readLargestTime() + kTimestampLead;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    const std::string path = m.devicePath(i, nodes::kSystemTimestamp);
    m.syncWriteInt(path, static_cast<int64_t>(value));
    VEXAL_LOG(debug) << path << " = " << value;
  }
  m.pause(500);
  // Only the first device gets this code, after a pause that lets the timestamp writes take effect
  // everywhere.
  m.syncWriteInt(m.devicePath(0, nodes::kStart), kCodeTimestampsDone);
  m.pause(500);
}

// Looks at the clock source alone, expecting the 1 that waitForReferenceClock wrote. The first
// device that differs is named and ends the check.
bool MultiDeviceSyncStrategyDORVIK::checkSync() {
  MultiDeviceSyncServices& m = *module;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    if (m.readInt(m.devicePath(i, nodes::kReferenceClockSource)) != 1) {
      m.setMessage("Lost external clock with " + m.deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

void MultiDeviceSyncStrategyDORVIK::stopSync() {
  MultiDeviceSyncServices& m = *module;
  for (size_t i = 0; i < m.deviceCount(); ++i) m.syncWriteInt(m.devicePath(i, nodes::kMdsMode), 0);
  m.setStartCode(kCodeStop);
}

void MultiDeviceSyncStrategyDORVIK::syncOscillators() {
  MultiDeviceSyncServices& m = *module;
  const size_t n = m.deviceCount();
  m.setMessage("");
  // Linking starts only from monitoring on every device; otherwise it stops before any start code
  // has been written.
  for (size_t i = 0; i < n; ++i) {
    if (m.readInt(m.devicePath(i, nodes::kStart)) != kCodeMonitoring) {
      m.setMessage("Not all devices were ready for oscillator linking, stopped\n");
      return;
    }
  }
  for (size_t i = 0; i < n; ++i)
    m.syncWriteInt(m.devicePath(i, nodes::kStart), i == 0 ? kCodeLinkMaster : kCodeLinkOthers);
  m.pause(500);
  m.syncWriteInt(m.devicePath(0, nodes::kStart), kCodeLinkPulse);
  m.pause(500);
  // The limit is n here, so the search doesn't stop early and the pulse counts as received only if
  // no device is missing.
  if (devicesThatSaw(kPulseArrived, n).size() == n) {
    m.setMessage("Osc phase sync done.\n");
  } else {
    m.setMessage("Not all devices received sync. pulse, review cabling and retry!\n");
    m.setStartCode(kCodeLinkFailed);
  }
  // Reached after success and failure alike. Returning to the monitoring code lets a later attempt
  // pass the readiness check above, and appending keeps the result message visible.
  m.setStartCode(kCodeMonitoring);
  m.appendMessage("Monitoring...");
}

}  // namespace vexal::detail
