// The state and services that the multi-device sync strategies share with the module that runs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/utilities/PlaceholderMap.h"

namespace vexal::detail {

/// What a synchronisation measured for one device: its trigger-line delay, 0 until measured.
struct DeviceSyncRecord {
  int32_t delay = 0;
};

/// Run states of the multi-device sync module.
enum SyncState : int32_t { kStateIdle = 0, kStateSynchronising = 1, kStateError = 2, kStateMonitoring = 3 };

/// The module side of a synchronisation as the strategies see it: the devices in their order, what
/// was measured, the counters of the run step, the node operations and the message. The module
/// supplies the node operations over its own session (every path is a template already expanded for
/// one device); tests supply them over a table of simulated device nodes. The operations built on
/// them (ready flags, clock locks, start codes, timestamp checks) are the same for every user.
class MultiDeviceSyncServices {
 public:
  virtual ~MultiDeviceSyncServices() = default;

  // Node operations; failures throw.
  virtual int64_t readInt(const std::string& path) = 0;
  virtual double readDouble(const std::string& path) = 0;
  virtual std::string readString(const std::string& path) = 0;
  /// A plain setting: sent without waiting for the device.
  virtual void writeInt(const std::string& path, int64_t value) = 0;
  virtual void writeDouble(const std::string& path, double value) = 0;
  /// A synchronous setting: returns when the device has acknowledged it.
  virtual void syncWriteInt(const std::string& path, int64_t value) = 0;
  /// Returns when every earlier setting has reached the devices.
  virtual void syncDevices() = 0;
  virtual void subscribeNode(const std::string& path) = 0;
  virtual void unsubscribeNode(const std::string& path) = 0;
  /// Collects the events of subscribed nodes for the recording time; true when any arrived.
  virtual bool pollEvents(double recordingTimeS, int64_t timeoutMs) = 0;
  virtual void pause(int64_t milliseconds) = 0;
  /// The `DeviceFamily` value of the device's type.
  virtual int32_t readDeviceFamily(const std::string& deviceId) = 0;

  /// Logs the text (debug) and shows it as the module's message.
  virtual void setMessage(const std::string& text) = 0;
  /// Logs the text (debug) and appends it to the module's message.
  virtual void appendMessage(const std::string& text) = 0;

  size_t deviceCount() const { return deviceMaps.size(); }
  /// The id of the device at the index (in the current device order).
  std::string deviceId(size_t index) const;
  /// The template expanded for the device at the index.
  std::string devicePath(size_t index, const std::string& pathTemplate) const;

  // Services of the stepped protocol and the monitoring.

  /// Reads every device's ready flags (from the second device on unless the master is included):
  /// true when each has a bit of the mask. A device that reports an error puts the module into its
  /// error state.
  bool checkDevicesReady(uint32_t mask, bool includeFirst);
  /// Whether the device at the index runs on its external reference clock (by the device's family).
  bool isExternalClockLocked(size_t index);
  /// Writes the start code to every device (synchronous settings).
  void setStartCode(int64_t code);
  void startClockPhaseSync();
  void armTimestampSync();
  void startMonitoring();
  /// From the last device to the first: the trigger delays of BRALO devices, then start code 10.
  void prepareTimestampSync();
  /// Compares the times of neighbouring devices; false (with the message set) when two differ by more
  /// than the tolerance in seconds or a time cannot be read.
  bool checkTimestampsConsistent(double tolerance);

  /// One map per device holding "$device$"; its order is the device order everywhere.
  std::vector<PlaceholderMap> deviceMaps;
  /// The family (a `DeviceFamily` value) of the devices, set by the strategy selection.
  int32_t family = 0;
  /// The family of each device, filled by the strategy selection.
  std::vector<int32_t> deviceFamilies;
  std::vector<DeviceSyncRecord> delayRecords;
  /// Seconds per timestamp tick of the first device.
  double timebase = 1.0;
  /// Polls of the current wait of a strategy.
  uint64_t waitCounter = 0;
  /// Run steps since the last monitoring check.
  uint16_t monitorCounter = 0;
  /// Largest device timestamp seen by the CIMRA sequence.
  int64_t maxTimestamp = 0;
  int32_t state = kStateIdle;
};

}  // namespace vexal::detail
