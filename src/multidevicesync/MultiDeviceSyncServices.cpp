/*
 * Builds the operations of the sync protocol on the raw node reads and writes that a subclass
 * supplies. A device is addressed by its position in the device maps: the map expands a path
 * template for that device, and index 0 is the master. Operations that depend on the family or on
 * the measured delays take them from vectors indexed the same way, so these must be filled before
 * the clock check and the timestamp preparation run. Start codes go out as synchronous settings,
 * one device after the other, which makes the order of each loop part of the protocol.
 */
#include "multidevicesync/MultiDeviceSyncServices.h"

#include <cmath>
#include <exception>

#include "foundation/logging/Logging.h"
#include "multidevicesync/SyncArithmetic.h"
#include "multidevicesync/SyncNodes.h"
#include "nodeprops/devicetypes/DeviceFamily.h"

namespace vexal::detail {

std::string MultiDeviceSyncServices::deviceId(size_t index) const { return deviceMaps.at(index).expand("$device$"); }

std::string MultiDeviceSyncServices::devicePath(size_t index, const std::string& pathTemplate) const {
  return deviceMaps.at(index).expand(pathTemplate);
}

// The loop goes on after a device that isn't ready, so one call logs each lagging device and
// catches an error reported further down the list. A device with both a mask bit and the error bit
// counts as not ready.
bool MultiDeviceSyncServices::checkDevicesReady(uint32_t mask, bool includeFirst) {
  bool ready = true;
  for (size_t i = includeFirst ? 0 : 1; i < deviceCount(); ++i) {
    const int64_t value = readInt(devicePath(i, nodes::kReady));
    const ReadyFlags flags = readReadyFlags(value, mask);
    if (!flags.hasState) {
      VEXAL_LOG(debug) << deviceId(i) << " does not have the state " << mask << " - has " << flags.bits << " (" << value
                       << ")";
      ready = false;
    }
    if (flags.failed) {
      VEXAL_LOG(debug) << "Error received from " << deviceId(i);
      state = kStateError;
      ready = false;
    }
  }
  return ready;
}

// A DORVIK device counts as locked only with status 0 and source 1 together; the source isn't read
// while the status is nonzero. The family vector is accessed with a bounds check, so calling this
// before the strategy selection has filled it throws.
bool MultiDeviceSyncServices::isExternalClockLocked(size_t index) {
  if (deviceFamilies.at(index) == static_cast<int32_t>(DeviceFamily::DORVIK))
    return readInt(devicePath(index, nodes::kReferenceClockStatus)) == 0 &&
           readInt(devicePath(index, nodes::kReferenceClockSource)) == 1;
  return readInt(devicePath(index, nodes::kExtClk)) == 1;
}

void MultiDeviceSyncServices::setStartCode(int64_t code) {
  for (size_t i = 0; i < deviceCount(); ++i) syncWriteInt(devicePath(i, nodes::kStart), code);
}

// Index 0 comes first, so the master has acknowledged its own code before another device receives
// the different one.
void MultiDeviceSyncServices::startClockPhaseSync() {
  for (size_t i = 0; i < deviceCount(); ++i)
    syncWriteInt(devicePath(i, nodes::kStart), i == 0 ? kCodeClockPhaseMaster : kCodeClockPhaseOthers);
}

void MultiDeviceSyncServices::armTimestampSync() {
  for (size_t i = 0; i < deviceCount(); ++i)
    syncWriteInt(devicePath(i, nodes::kStart), i == 0 ? kCodeArmMaster : kCodeArmOthers);
}

void MultiDeviceSyncServices::startMonitoring() { setStartCode(kCodeMonitoring); }

void MultiDeviceSyncServices::prepareTimestampSync() {
  const size_t n = deviceCount();
  int32_t sum = 0;
  for (size_t index = 0; index < n; ++index) {
    const size_t g = n - 1 - index;
    if (deviceFamilies.at(index) == static_cast<int32_t>(DeviceFamily::BRALO)) {
      // Summing as unsigned makes an overflow wrap instead of being undefined. The sum starts with
      // the master's delay and then takes in the devices from the last one down: with measured
      // delays 5, 7, 9, device 2 gets 5 and device 1 gets 5 + 9 = 14.
      sum =
          static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(delayRecords.at((g + 1) % n).delay));
      if (g >= 1) {
        VEXAL_LOG(status) << "Setting delay for device " << g << " to " << sum;
        writeInt(devicePath(g, nodes::kTrigDelay), sum);
      } else {
        writeInt(devicePath(0, nodes::kTrigDelay), 0);
      }
    }
    // Sent after the delay write, so the device receives its trigger delay before the code that
    // starts the preparation.
    syncWriteInt(devicePath(g, nodes::kStart), kCodePrepareTimestamps);
  }
}

// Only neighbours are compared, so the tolerance bounds each step along the list and not the
// spread between the first and last device. Both times are scaled with the first device's time
// base.
bool MultiDeviceSyncServices::checkTimestampsConsistent(double tolerance) {
  for (size_t i = 0; i + 1 < deviceCount(); ++i) {
    double difference = 0.0;
    try {
      const double first = static_cast<double>(readInt(devicePath(i, nodes::kStatusTime))) * timebase;
      const double second = static_cast<double>(readInt(devicePath(i + 1, nodes::kStatusTime))) * timebase;
      difference = std::fabs(first - second);
    } catch (const std::exception&) {
      setMessage("Unable to get timestamp from all devices.");
      return false;
    }
    if (difference > tolerance) {
      setMessage("Timestamp mismatch detected (" + fixedSixDigits(difference) + "). ");
      return false;
    }
  }
  return true;
}

}  // namespace vexal::detail
