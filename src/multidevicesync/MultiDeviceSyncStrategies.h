// The synchronisation strategies of the instrument families, one class per family, and their choice.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "multidevicesync/MultiDeviceSyncServices.h"

namespace vexal::detail {

/// The family-specific part of a multi-device synchronisation. The module calls `runSync` once per
/// run step while synchronising and `checkSync` while monitoring; the strategy works on the devices
/// through the module's services. A new strategy object starts its sequence at its first step.
class MultiDeviceSyncStrategyBase {
 public:
  explicit MultiDeviceSyncStrategyBase(MultiDeviceSyncServices* module) : module(module) {}
  virtual ~MultiDeviceSyncStrategyBase() = default;
  MultiDeviceSyncStrategyBase(const MultiDeviceSyncStrategyBase&) = delete;
  MultiDeviceSyncStrategyBase& operator=(const MultiDeviceSyncStrategyBase&) = delete;

  /// One step of the sequence; the next module state: 1 continue, 2 error, 3 synchronised.
  virtual int32_t runSync() = 0;
  /// Whether the synchronisation still holds (the message says why not).
  virtual bool checkSync() = 0;
  /// Undoes the synchronisation settings on the devices.
  virtual void stopSync() {}
  /// Runs once, right after a synchronisation has started.
  virtual void prepareSync() {}
  /// Brings the oscillator phases of the devices into line.
  virtual void syncOscillators() = 0;

 protected:
  /// The module that owns the strategy.
  MultiDeviceSyncServices* module;
};

/// ARVEL lock-in amplifiers: the other devices follow the master's clock from a synchronisation time
/// one second after the latest device time; the whole sequence runs in one call.
class MultiDeviceSyncStrategyARVEL final : public MultiDeviceSyncStrategyBase {
 public:
  using MultiDeviceSyncStrategyBase::MultiDeviceSyncStrategyBase;
  int32_t runSync() override;
  bool checkSync() override;
  void syncOscillators() override;
};

/// CIMRA lock-in amplifiers: the master drives a synchronisation pulse; once every device sees it,
/// the timestamps are set two seconds ahead of the largest one at the next pulse.
class MultiDeviceSyncStrategyCIMRA final : public MultiDeviceSyncStrategyBase {
 public:
  using MultiDeviceSyncStrategyBase::MultiDeviceSyncStrategyBase;
  int32_t runSync() override;
  bool checkSync() override;
  void stopSync() override;
  void syncOscillators() override;

 private:
  /// Appends the warning about boards older than revision 1.4.
  void checkBoardRevisions();

  int32_t step = 0;
};

/// The families that synchronise through start codes and ready flags: a sequence of steps, each
/// writing a start code and waiting, one poll per run step, until every device reports the phase
/// done or the wait's limit passes.
class SteppedSyncStrategy : public MultiDeviceSyncStrategyBase {
 protected:
  SteppedSyncStrategy(MultiDeviceSyncServices* module, int32_t waitStep, int32_t failureStep)
      : MultiDeviceSyncStrategyBase(module),
        waitStep(waitStep),
        failureStep(failureStep) {}

  /// Starts waiting for the devices: `next` follows when they are ready, the message when the limit passes.
  void beginWait(const std::string& message, uint32_t limitMs, int32_t next);
  /// One poll of the current wait.
  int32_t runWaitStep();
  /// Reads every device's measured trigger-line delay into the module's delay records and reports each.
  std::vector<int32_t> readTriggerDelays();
  /// The external clock wait: true while it goes on; sets the failure step with the list of devices
  /// that did not lock when `limit` polls have passed.
  bool waitForExternalLock(uint64_t limit);

  // The phases both families share: each shows its message, writes its start codes and waits for
  // the devices, then goes on at `next`.
  void beginDelayCalibration(int32_t next);
  void beginDelayMeasurement(int32_t next);
  void beginTimestampPreparation(int32_t next);
  void beginArming(int32_t next);
  void beginFinalization(int32_t next);
  /// The end of the sequence: the module monitors from its next step on.
  int32_t finishSync();
  /// Reads (and logs) every device's time; the largest as unsigned ticks.
  uint64_t readLargestTime();

  int32_t step = 0;
  std::string timeoutMessage;
  uint32_t timeoutMs = 0;
  int32_t nextStep = 0;
  const int32_t waitStep;
  const int32_t failureStep;
};

/// BRALO lock-in amplifiers: external clock, trigger-line delays, clock phases, timestamps.
class MultiDeviceSyncStrategyBRALO final : public SteppedSyncStrategy {
 public:
  explicit MultiDeviceSyncStrategyBRALO(MultiDeviceSyncServices* module) : SteppedSyncStrategy(module, 10, 13) {}
  int32_t runSync() override;
  bool checkSync() override;
  void stopSync() override;
  void prepareSync() override;
  void syncOscillators() override;

 private:
  void measureTriggerDelays();
  void seedTimestamps();
};

/// DORVIK arbitrary waveform generators: reference clock, the order of the devices along the trigger
/// cable loop, trigger delays with a latency per hop, timestamps seeded through a system node, and
/// the linking of the oscillator phases.
class MultiDeviceSyncStrategyDORVIK final : public SteppedSyncStrategy {
 public:
  explicit MultiDeviceSyncStrategyDORVIK(MultiDeviceSyncServices* module) : SteppedSyncStrategy(module, 11, 14) {}
  int32_t runSync() override;
  bool checkSync() override;
  void stopSync() override;
  void syncOscillators() override;

 private:
  void waitForReferenceClock();
  void discoverDeviceOrder();
  /// The devices whose trigger node has the bit; stops at the second such device.
  std::vector<size_t> devicesThatSaw(int64_t bit, size_t enough);
  void measureTriggerDelays();
  void seedTimestamps();
};

/// A new strategy for the family (a `DeviceFamily` value), or null for a family without one.
std::shared_ptr<MultiDeviceSyncStrategyBase> makeSyncStrategy(int32_t family, MultiDeviceSyncServices* module);

/// The strategy for the module's devices: reads every device's family and the first device's time
/// base into the module and makes the strategy of their common family. Null, with the module's
/// message telling why, for fewer than two devices, devices of different families, a device that
/// cannot be read or a family without strategy.
std::shared_ptr<MultiDeviceSyncStrategyBase> selectSyncStrategy(MultiDeviceSyncServices& module);

}  // namespace vexal::detail
