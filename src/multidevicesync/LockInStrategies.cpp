// The strategies of the ARVEL and CIMRA lock-in amplifier families.
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include "multidevicesync/MultiDeviceSyncStrategies.h"
#include "multidevicesync/SyncArithmetic.h"
#include "multidevicesync/SyncNodes.h"

namespace vexal::detail {

namespace {

const std::string kSyncDone = "Sync Done. Monitoring...";
constexpr uint16_t kMonitorSoon = 100;

}  // namespace

// ARVEL

int32_t MultiDeviceSyncStrategyARVEL::runSync() {
  // The whole sequence runs in one call, without steps. Device 0 is the master: it stays off the
  // external clock and issues the reset, while the others are set up to follow it.
  MultiDeviceSyncServices& m = *module;
  m.writeInt(m.devicePath(0, nodes::kExtClk), 0);
  m.writeInt(m.devicePath(0, nodes::kSyncEnable), 0);
  m.syncDevices();
  // Status times are ticks, converted to seconds by the timebase. With a timebase of 1/1024 s, a
  // largest reading of 2048 gives 2.0 s and a sync time of 3.0 s.
  double latest = 0.0;
  for (size_t i = 0; i < m.deviceCount(); ++i)
    latest = std::max(latest, static_cast<double>(m.readInt(m.devicePath(i, nodes::kStatusTime))) * m.timebase);
  const double syncTime = latest + 1.0;
  for (size_t i = 1; i < m.deviceCount(); ++i) {
    m.writeInt(m.devicePath(i, nodes::kExtClk), 1);
    m.writeInt(m.devicePath(i, nodes::kSyncEnable), 1);
    m.writeDouble(m.devicePath(i, nodes::kSyncTime), syncTime);
  }
  // The followers must have their clock, enable and sync time before the master's reset goes out.
  m.syncDevices();
  m.writeDouble(m.devicePath(0, nodes::kSyncTime), syncTime);
  m.writeInt(m.devicePath(0, nodes::kSyncReset), 1);
  // Separates the two writes to the reset node, so that the 1 takes effect before the 0 ends the
  // pulse.
  m.syncDevices();
  m.writeInt(m.devicePath(0, nodes::kSyncReset), 0);
  m.syncDevices();
  m.setMessage(kSyncDone);
  m.monitorCounter = kMonitorSoon;
  return kStateMonitoring;
}

bool MultiDeviceSyncStrategyARVEL::checkSync() { return module->checkTimestampsConsistent(0.1); }

void MultiDeviceSyncStrategyARVEL::syncOscillators() { module->setMessage("Osc sync not supported on ARVEL."); }

// CIMRA

int32_t MultiDeviceSyncStrategyCIMRA::runSync() {
  // A state machine that callers run repeatedly: a step whose condition isn't met returns at once
  // and is tried again on the next call. Steps 1 and 2 have no limit on the number of tries.
  MultiDeviceSyncServices& m = *module;
  const size_t n = m.deviceCount();
  switch (step) {
  case 0:
    // Synchronisation is disabled on all devices while source, clock and drive are changed, and
    // enabled again only after device 0 has been made the driver.
    for (size_t i = 0; i < n; ++i) {
      m.writeInt(m.devicePath(i, nodes::kMdsEnable), 0);
      m.writeInt(m.devicePath(i, nodes::kMdsSource), 1);
    }
    for (size_t i = 1; i < n; ++i) m.writeInt(m.devicePath(i, nodes::kExtClk), 1);
    m.writeInt(m.devicePath(0, nodes::kMdsDrive), 1);
    for (size_t i = 0; i < n; ++i) {
      m.writeInt(m.devicePath(i, nodes::kMdsEnable), 1);
      m.writeInt(m.devicePath(i, nodes::kEpsilonLow), 15);
      m.writeInt(m.devicePath(i, nodes::kEpsilonHigh), 15);
    }
    m.setMessage("Waiting for sync pulse on all devices.");
    step = 1;
    return kStateSynchronising;
  case 1:
    for (size_t i = 0; i < n; ++i)
      if (m.readInt(m.devicePath(i, nodes::kSyncValid)) != 1) return kStateSynchronising;
    // Cleared first, so that a larger value from an earlier run can't win the comparison.
    m.maxTimestamp = 0;
    for (size_t i = 0; i < n; ++i)
      m.maxTimestamp = std::max(m.maxTimestamp, m.readInt(m.devicePath(i, nodes::kMdsTimestamp)));
    // The subscription serves as a signal: step 2 waits for an event from device 0 before it
    // writes new timestamps.
    m.subscribeNode(m.devicePath(0, nodes::kMdsTimestamp));
    m.setMessage("Waiting for pulse to start sync.");
    step = 2;
    return kStateSynchronising;
  case 2: {
    // Without an event the subscription stays open for the next call; it is ended only once one
    // has arrived.
    if (!m.pollEvents(0.02, 20)) return kStateSynchronising;
    m.unsubscribeNode(m.devicePath(0, nodes::kMdsTimestamp));
    // The largest timestamp plus the ticks of two seconds, truncated toward zero.
    const int64_t timestamp = m.maxTimestamp - static_cast<int64_t>(std::trunc(-2.0 / m.timebase));
    // The quotient is negative, so subtracting it adds ticks: with a timebase of 1/1024 s and a
    // largest timestamp of 10000, every device gets 12048. All timestamps are written before the
    // first reset is requested.
    for (size_t i = 0; i < n; ++i) m.writeInt(m.devicePath(i, nodes::kMdsTimestamp), timestamp);
    for (size_t i = 0; i < n; ++i) m.writeInt(m.devicePath(i, nodes::kDspReset), 1);
    m.setMessage("Waiting for synchronization to complete.");
    m.waitCounter = 0;
    step = 3;
    return kStateSynchronising;
  }
  case 3:
    // Counts calls, not time. Starting from 0, 51 calls raise the counter to 51 and the 52nd
    // enters monitoring.
    if (m.waitCounter > 50) {
      m.setMessage(kSyncDone);
      m.monitorCounter = kMonitorSoon;
      // Has to follow setMessage, because it appends its warning to the message shown.
      checkBoardRevisions();
      return kStateMonitoring;
    }
    ++m.waitCounter;
    return kStateSynchronising;
  default: return kStateSynchronising;
  }
}

void MultiDeviceSyncStrategyCIMRA::checkBoardRevisions() {
  std::vector<std::string> revisions;
  for (size_t i = 0; i < module->deviceCount(); ++i)
    revisions.push_back(module->readString(module->devicePath(i, nodes::kBoardRevision)));
  // An old board leads only to a warning; the synchronisation still counts as done.
  if (const std::optional<std::string> warning = oldBoardWarning(revisions)) module->appendMessage(*warning);
}

bool MultiDeviceSyncStrategyCIMRA::checkSync() {
  MultiDeviceSyncServices& m = *module;
  // Timestamps are compared first, and the armed states are read only if they agree.
  if (!m.checkTimestampsConsistent(0.5)) return false;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    int64_t armed = 0;
    try {
      armed = m.readInt(m.devicePath(i, nodes::kArmed));
    } catch (const std::exception&) {
      m.setMessage("Unable to get armed state from all devices.");
      return false;
    }
    if (armed != 1) {
      m.setMessage("Device " + m.deviceId(i) + " not able to synchronize.");
      return false;
    }
  }
  return true;
}

// Takes back the enable, source and drive settings of step 0; the clock and epsilon settings stay
// as they were written.
void MultiDeviceSyncStrategyCIMRA::stopSync() {
  MultiDeviceSyncServices& m = *module;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    m.writeInt(m.devicePath(i, nodes::kMdsEnable), 0);
    m.writeInt(m.devicePath(i, nodes::kMdsSource), 0);
    m.writeInt(m.devicePath(i, nodes::kMdsDrive), 0);
  }
}

void MultiDeviceSyncStrategyCIMRA::syncOscillators() {
  MultiDeviceSyncServices& m = *module;
  for (size_t i = 0; i < m.deviceCount(); ++i) {
    // The mask selects the oscillators, so it is written before the reset that uses it.
    m.writeInt(m.devicePath(i, nodes::kOscResetMask), 4294967295LL);  // all 32 bits, as an unsigned value
    m.writeInt(m.devicePath(i, nodes::kOscReset), 1);
  }
  m.pause(1000);
}

}  // namespace vexal::detail
