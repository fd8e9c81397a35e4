// One sweep against the devices: its preparation, its step-by-step loop and its result waves.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/instrument/DemodulatorFilterWatcher.h"
#include "modules/sweeper/EventStatistics.h"
#include "modules/sweeper/SweepPointTables.h"
#include "modules/sweeper/SweeperDevice.h"
#include "modules/sweeper/SweeperSettings.h"
#include "nodes/tree/CoreNodeTree.h"
#include "qvAPIEvents.h"

namespace vexal {

class ClientSession;

/// What a sweep asks of the module that runs it.
class SweepHost {
 public:
  virtual ~SweepHost() = default;
  /// Subscribes a node path on the module's behalf (the grid node, a demodulator's order).
  virtual void subscribeNode(const std::string& path) = 0;
  virtual void unsubscribeNode(const std::string& path) = 0;
  /// Writes "settling/tc" (member and parameter) when the demodulators' own filters decide it.
  virtual void setSettlingTc(double timeConstants) = 0;
  /// Writes the read-only result "remainingtime".
  virtual void setRemainingTime(double seconds) = 0;
  /// Marks the module finished: the last loop is complete.
  virtual void finishSweep() = 0;
  /// The history name of a new result chunk.
  virtual std::string nextHistoryName(std::uint64_t timestamp) = 0;
};

/// Steps of the sweep loop.
enum class SweepStep : std::int32_t { next = 0, set, feedback, echo, awgIndex, settling, finished };

/// A sweep over the grid node of the settings on the devices of the list: `prepare` plans it
/// from the settings and the devices' current state, each `step` polls one event and advances
/// the points, and the completed points land as sweeper waves in `results()`. Runs on one
/// thread (the module's); the module guards `results()` against readers.
class Sweep {
 public:
  /// Nanoseconds of a monotonic clock, for the remaining-time estimate.
  using Clock = std::function<std::int64_t()>;

  Sweep(ClientSession& session, const SweeperSettings& settings, std::vector<SweeperDevice>& devices,
        DeviceLimits& limits, const GridNodeFacts& gridFacts, SweepHost& host, Clock clock = {});
  ~Sweep();
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  /// Prepares the sweep anew (the module's resetState); throws QVAPIException for settings that
  /// cannot make a sweep.
  void prepare();
  /// Polls at most one event (500 ms) and advances the sweep with it; false when none arrived.
  bool step();

  /// Completed grid points over grid points; 0 without a grid.
  double progress() const;
  /// The remaining-time estimate as the preparation or the last completed point left it.
  struct RemainingTime {
    double estimate = std::numeric_limits<double>::quiet_NaN();  // s at `reference`
    std::int64_t reference = 0;                                  // ns of the monotonic clock
    double scale = 1.0;                                          // measured over estimated time
  };
  RemainingTime remainingTime() const { return {remainingTimeEstimate_, remainingTimeReference_, remainingTimeScale_}; }
  /// The remaining time to report at `nowNs`: the estimate counted down in whole seconds since its
  /// reference; none while no estimate exists or once the count-down has reached it.
  static std::optional<double> countDown(const RemainingTime& time, std::int64_t nowNs);
  std::uint64_t dataTimestamp() const { return dataTimestamp_; }
  void setDataTimestamp(std::uint64_t timestamp) { dataTimestamp_ = timestamp; }

  CoreNodeTree& results() { return results_; }
  /// Keeps the last `chunks` chunks of every result node (0 empties the history).
  void trimHistory(std::uint64_t chunks);

  /// The parts of a subscription that concern the sweep: marks the demodulator, impedance
  /// channel or boxcar of `path` on device `deviceIndex` subscribed; a demodulator's order node
  /// is subscribed too.
  void subscribed(const std::string& path, std::size_t deviceIndex);
  /// The reverse for one path of device `deviceIndex`; also unsubscribes that device's grid node.
  void unsubscribed(const std::string& path, std::size_t deviceIndex);
  /// Every channel of every device counts as unsubscribed.
  void unsubscribedAll();

  // Read access for the module and for tests.
  SweepStep state() const { return state_; }
  bool fastMode() const { return fastMode_; }
  const PointPlan& plan() const { return plan_; }
  const std::vector<std::uint64_t>& scanOrder() const { return scanOrder_; }
  std::uint64_t pointsCompleted() const { return pointsCompleted_; }
  std::uint64_t loopIndex() const { return loopIndex_; }
  std::int64_t filterOrder() const { return filterOrder_; }
  const std::vector<std::uint8_t>& pointSkipped() const { return pointSkipped_; }
  double totalTimeEstimate() const { return totalSweepTimeEstimate_; }

 private:
  // Preparation (SweepPreparation.cpp).
  void resizeChannels();
  void subscribeGridNodes();
  void surveyDemodulators();
  void surveyImpedance(SweeperDevice& device);
  void decideMode();
  double probeMinTimeConstant(std::size_t demod);
  void chooseFilterOrder();
  void setUpBandwidth();
  void readDemodulatorFilters(bool& anySinc, double& minRate, std::uint64_t& minHarmonic, bool& harmonicFound);
  PointPlanInput boxcarPlan(PointPlanInput input);
  void setUpImpedanceRanges();
  void readFrequencyLimits();
  void resetLoopState();
  void primeFastMode();
  void prepareResults();
  void primeStatistics();
  void setUpAwg();
  void restartTimeEstimate();

  // The loop (SweepLoop.cpp).
  void runStateMachine(EventStatistics& s, SweeperDevice& device);
  void setPoint(EventStatistics& s, SweeperDevice& device);
  bool settle(EventStatistics& s, SweeperDevice& device);
  void finishLoop();
  bool frequencyReached(double x, std::size_t index, SweeperDevice& device);
  bool confirmFrequency(double x, std::size_t index, SweeperDevice& device);
  /// The grid value the feedback step waits for on the device: its start value until the samples showed it,
  /// then the point's.
  double awaitedValue(const SweeperDevice& device) const {
    return confirmingStart_ ? device.startValue : expectedGridValue_;
  }
  bool countAwgTriggers(double timebase);
  void updateRemainingTime(std::uint64_t completed);
  void kickImpedanceAutoRange();
  void suppressImpedanceAutoRange(SweeperDevice& device, std::uint64_t timestamp);
  void echoAllDevices();
  /// Fast mode: when the samples have not shown a grid value written for a while, asks the
  /// devices whether they took it, and writes it again, waiting, to a device that did not; fails when the
  /// server refuses that write or does not answer it, and when a device still does not hold the value
  /// the same while later, although the server accepted the write.
  void watchGridWrite();
  void asyncSetOnAllDevices(const std::string& relativePath, double value);
  void asyncSetOnAllDevices(const std::string& relativePath, std::int64_t value);
  void confirmedSetOnAllDevices(const std::string& relativePath, double value);
  std::uint64_t wantedFor(const EventStatistics& s, const SweeperDevice& device) const;

  // Statistics and results (SweepResults.cpp).
  EventStatistics* updateStatsList(const std::string& path);
  void writePoint(const std::string& path, std::uint64_t p, const EventStatistics& s);
  std::size_t deviceIndexOf(const std::string& path) const;

  ClientSession& session_;
  const SweeperSettings& settings_;
  std::vector<SweeperDevice>& devices_;
  DeviceLimits& limits_;
  const GridNodeFacts& gridFacts_;
  SweepHost& host_;
  Clock clock_;
  /// The subscribed demodulators, with their order subscribed: a change reaches `updateStatsList`.
  DemodulatorFilterWatcher filters_{session_,
                                    {DemodulatorSetting::order},
                                    [this](const std::string& path) { host_.subscribeNode(path); },
                                    [this](const std::string& path) { host_.unsubscribeNode(path); }};

  std::unique_ptr<QVEvent> event_;
  std::map<std::string, std::unique_ptr<EventStatistics>> statisticsByPath_;
  CoreNodeTree results_;

  // The plan.
  bool fastMode_ = false;
  std::int64_t sweepOscillator_ = 0;
  std::int64_t filterOrder_ = 1;
  double tcFactor_ = 0.0;
  bool hasDemods_ = false;
  bool sincOn_ = false;
  bool logBandwidthAuto_ = false;
  PointPlan plan_;
  std::vector<std::uint64_t> scanOrder_;
  bool impAutoRange_ = false;
  bool impRangeStepping_ = false;
  bool impCurrentInputsPlain_ = true;
  bool impVoltageInputsPlain_ = true;
  bool twoTerminal_ = false;
  bool impOnePeriod_ = false;
  FrequencyLimits frequencyLimits_;
  double pointOverhead_ = 0.0;
  double plannedBandwidth_ = 0.0;  // the sweep's bandwidth as the preparation decided it

  // Time estimate.
  double totalSweepTimeEstimate_ = std::numeric_limits<double>::quiet_NaN();
  double remainingTimeEstimate_ = std::numeric_limits<double>::quiet_NaN();
  double remainingTimeScale_ = 1.0;
  std::int64_t sweepStartTime_ = 0;
  std::int64_t remainingTimeReference_ = 0;

  // Loop state.
  SweepStep state_ = SweepStep::next;
  std::vector<std::uint64_t> pointEchoTimestamp_;
  std::vector<std::uint64_t> pointSettledTimestamp_;
  std::vector<std::uint8_t> pointSkipped_;
  std::uint64_t pointsCompleted_ = 0;
  std::uint64_t currentPoint_ = 0;
  std::uint64_t pointsIssued_ = 0;
  std::uint64_t loopIndex_ = 0;
  double lastTimeConstantSet_ = std::numeric_limits<double>::quiet_NaN();
  double lastGridValue_ = 0.0;
  std::uint64_t latestDemodTimestamp_ = 0;
  double expectedGridValue_ = 0.0;
  /// Fast mode, from the preparation on: the samples have yet to show every device's `startValue`. Until
  /// they do, a sample that shows the first point's value may have been taken before the sweep set it (an
  /// earlier sweep's, not yet replaced in the samples by the value the sweep found), so the first point
  /// is set only then.
  bool confirmingStart_ = false;
  bool gridValueReceived_ = false;
  /// The grid value of the current point went out at `gridWrittenAt_` (ns of `clock_`), and the devices
  /// have not been asked whether they took it.
  bool gridWriteUnconfirmed_ = false;
  std::int64_t gridWrittenAt_ = 0;
  /// The grid value of the current point went again, waited for, to a device that had not taken it.
  bool gridWrittenAgain_ = false;
  std::uint32_t lastTriggerWord_ = 0;
  std::uint64_t lastTriggerTimestamp_ = 0;
  std::uint64_t dataTimestamp_ = 0;
};

}  // namespace vexal
