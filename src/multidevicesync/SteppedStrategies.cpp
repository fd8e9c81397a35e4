// The stepped start-code protocol and the BRALO strategy on it.
#include <string>

#include "foundation/logging/Logging.h"
#include "multidevicesync/MultiDeviceSyncStrategies.h"
#include "multidevicesync/SyncArithmetic.h"
#include "multidevicesync/SyncNodes.h"

namespace vexal::detail {

namespace {

const std::string kLockTimeout = "Timeout during external lock wait. The following device(s) did not lock in time:";
constexpr uint32_t kPhaseLimitMs = 5000;

}  // namespace

// The protocol

void SteppedSyncStrategy::beginWait(const std::string& message, uint32_t limitMs, int32_t next) {
  // Stores what the wait step needs later: the message for a timeout, the limit, and the step to
  // resume at. The counter restarts here because one counter serves successive waits.
  timeoutMessage = message;
  timeoutMs = limitMs;
  nextStep = next;
  step = waitStep;
  module->waitCounter = 0;
}

// Ready is tested before the limit, so devices that become ready on the very last poll still
// succeed. With 5000 ms the limit is 50, and the counter is compared before it is incremented, so
// the 52nd poll is the first that can fail. Failing only changes the step; the error state is
// returned by the following run step.
int32_t SteppedSyncStrategy::runWaitStep() {
  if (module->checkDevicesReady(kReadyDone, true)) {
    step = nextStep;
  } else if (waitLimitPassed(timeoutMs, module->waitCounter)) {
    module->setMessage(timeoutMessage);
    step = failureStep;
  }
  ++module->waitCounter;
  return kStateSynchronising;
}

// The delay records must already have an entry for each device, since the checked access throws
// otherwise. The values are stored there for the later timestamp preparation and also returned for
// the family's own calculation.
std::vector<int32_t> SteppedSyncStrategy::readTriggerDelays() {
  MultiDeviceSyncServices& m = *module;
  std::vector<int32_t> measured;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    const auto delay = static_cast<int32_t>(m.readInt(m.devicePath(i, nodes::kMeasure)));
    measured.push_back(delay);
    m.delayRecords.at(i).delay = delay;
    const std::string text = "Got delay of " + std::to_string(delay) + " for device " + std::to_string(i);
    m.setMessage(text);
    VEXAL_LOG(status) << text;
  }
  return measured;
}

// False means every device is locked. With a limit of 50, the first 51 calls poll and the 52nd
// gives up.
bool SteppedSyncStrategy::waitForExternalLock(uint64_t limit) {
  MultiDeviceSyncServices& m = *module;
  if (m.waitCounter <= limit) {
    ++m.waitCounter;
    // One unlocked device is enough to keep waiting, so the remaining ones aren't read in this
    // poll.
    for (size_t i = 0; i < m.deviceCount(); ++i)
      if (!m.isExternalClockLocked(i)) return true;
    return false;
  }
  m.setMessage(kLockTimeout);
  for (size_t i = 0; i < m.deviceCount(); ++i)
    if (!m.isExternalClockLocked(i)) m.appendMessage("\nDevice " + m.deviceId(i));
  step = failureStep;
  // Returning true keeps the caller from moving on, which would overwrite the failure step just
  // set.
  return true;
}

void SteppedSyncStrategy::beginDelayCalibration(int32_t next) {
  module->setMessage("Trigger line delay calibration...");
  module->setStartCode(kCodeDelayCalibration);
  beginWait("Timeout during trigger cable delay calibration. Please check the trigger cables.", kPhaseLimitMs, next);
}

void SteppedSyncStrategy::beginDelayMeasurement(int32_t next) {
  module->setMessage("Measuring trigger line delay...");
  module->setStartCode(kCodeDelayMeasurement);
  beginWait("Timeout during delay measurement.", kPhaseLimitMs, next);
}

// Unlike the calibration and measurement phases, this one sends its start codes from the last
// device to the first and writes the trigger delays on the way.
void SteppedSyncStrategy::beginTimestampPreparation(int32_t next) {
  module->setMessage("Preparing to synchronize timestamps...");
  module->prepareTimestampSync();
  beginWait("Timeout during prepare timestamp sync.", kPhaseLimitMs, next);
}

void SteppedSyncStrategy::beginArming(int32_t next) {
  module->setMessage("Arming trigger...");
  module->armTimestampSync();
  beginWait("Timeout during arming of timestamp synchronization.", kPhaseLimitMs, next);
}

void SteppedSyncStrategy::beginFinalization(int32_t next) {
  module->setMessage("Starting monitoring...");
  module->startMonitoring();
  beginWait("Timeout during finalization.", kPhaseLimitMs, next);
}

int32_t SteppedSyncStrategy::finishSync() {
  module->setMessage("Synchronization done. Monitoring...");
  module->monitorCounter = 1000;  // the module checks at its next step
  return kStateMonitoring;
}

// The result is the base for the new timestamps, which have to lie ahead of every device's present
// time.
uint64_t SteppedSyncStrategy::readLargestTime() {
  MultiDeviceSyncServices& m = *module;
  std::vector<int64_t> times;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    times.push_back(m.readInt(m.devicePath(i, nodes::kStatusTime)));
    VEXAL_LOG(debug) << "Timestamp device " << m.deviceId(i) << ":" << times.back();
  }
  return largestTime(times);
}

// BRALO

int32_t MultiDeviceSyncStrategyBRALO::runSync() {
  MultiDeviceSyncServices& m = *module;
  switch (step) {
  case 0:
    m.setMessage("Wait until all devices are locked to external clock...");
    for (size_t i = 0; i < m.deviceCount(); ++i) m.syncWriteInt(m.devicePath(i, nodes::kExtClk), 1);
    m.waitCounter = 0;
    step = 1;
    break;
  case 1:
    // The step changes only when the wait reports that it is over; on a timeout it has already
    // been set to 13.
    if (!waitForExternalLock(50)) step = 3;
    break;
  case 2:
  case 3: beginDelayCalibration(4); break;
  case 4: beginDelayMeasurement(5); break;
  case 5:
    // Runs only after the measurement wait has succeeded, as it reads the results the devices have
    // produced. It needs no wait of its own, so the next run step goes straight to 6.
    measureTriggerDelays();
    step = 6;
    break;
  case 6:
    m.setMessage("Synchronizing slower clocks...");
    m.startClockPhaseSync();
    beginWait("Timeout during phase synchronization.", 12000, 7);
    break;
  case 7: beginTimestampPreparation(8); break;
  case 8: beginArming(9); break;
  case 9:
    m.setMessage("Synchronizing timestamps...");
    seedTimestamps();
    beginWait("Timeout during timestamp synchronization.", kPhaseLimitMs, 11);
    break;
  case 10: return runWaitStep();
  case 11: beginFinalization(12); break;
  case 12: return finishSync();
  case 13: return kStateError;
  default: break;
  }
  return kStateSynchronising;
}

void MultiDeviceSyncStrategyBRALO::measureTriggerDelays() {
  MultiDeviceSyncServices& m = *module;
  // The master is left out of the writes: its delay is 0 and the others are measured relative to
  // it. These values are running sums, and the timestamp preparation later writes the same node
  // again with its own sums.
  const std::vector<int32_t> delays = braloTriggerDelays(readTriggerDelays());
  for (size_t i = 1; i < delays.size(); ++i) m.syncWriteInt(m.devicePath(i, nodes::kTrigDelay), delays[i]);
}

// Each other device gets its timestamp first and then the code saying that it was seeded. The
// master's start code comes last, after all devices have acknowledged their values; sending it
// earlier would let the master go ahead while some device still held its old time.
void MultiDeviceSyncStrategyBRALO::seedTimestamps() {
  MultiDeviceSyncServices& m = *module;
  const std::vector<uint64_t> values = braloTimestamps(readLargestTime(), m.deviceCount());
  for (size_t j = 0; j < values.size(); ++j) {
    const std::string path = m.devicePath(j, nodes::kMdsTimestamp);
    m.syncWriteInt(path, static_cast<int64_t>(values[j]));
    VEXAL_LOG(debug) << path << " = " << values[j];
    if (j >= 1) m.syncWriteInt(m.devicePath(j, nodes::kStart), kCodeTimestampSeeded);
  }
  m.syncWriteInt(m.devicePath(0, nodes::kStart), kCodeTimestampsDone);
}

// The timestamps are checked first, and that check sets its own message on failure. Neighbouring
// devices may differ by up to half a second.
bool MultiDeviceSyncStrategyBRALO::checkSync() {
  MultiDeviceSyncServices& m = *module;
  if (!m.checkTimestampsConsistent(0.5)) return false;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    if (m.readInt(m.devicePath(i, nodes::kExtClk)) != 1) {
      m.setMessage("Lost external clock with " + m.deviceId(i) + ".");
      return false;
    }
  }
  return true;
}

void MultiDeviceSyncStrategyBRALO::stopSync() { module->setStartCode(kCodeStop); }

// Clears ready flags and start codes left from an earlier run, so that the first wait can't take
// an old flag for a finished phase. The index written afterwards tells each device its place in
// the current order.
void MultiDeviceSyncStrategyBRALO::prepareSync() {
  MultiDeviceSyncServices& m = *module;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    m.writeInt(m.devicePath(i, nodes::kReady), 0);
    m.writeInt(m.devicePath(i, nodes::kStart), 0);
  }
  for (size_t j = 0; j < m.deviceCount(); ++j) m.writeInt(m.devicePath(j, nodes::kIndex), static_cast<int64_t>(j));
}

void MultiDeviceSyncStrategyBRALO::syncOscillators() { module->setMessage("Osc sync not supported on BRALO."); }

}  // namespace vexal::detail
