// The sweeper module "sweep": its parameters, its thread step and the hand-over of its results.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/saving/ModuleSave.h"
#include "modules/sweeper/Sweep.h"
#include "modules/sweeper/SweeperSettingsChecks.h"

namespace vexal {

namespace detail {

/// The implementation of the sweeper module: its 28 parameters with their change reactions, the
/// sweep it runs one step at a time on its thread, and the hand-over of its results to readers.
class SweeperModuleImpl final : public CoreModuleImpl, public SharedMaker<SweeperModuleImpl>, private SweepHost {
 public:
  static constexpr const char* kName = "sweep";

  double progress() override;
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  TakenNodes takenNodes() const override { return TakenNodes::streamed; }
  /// Takes the streams of samples it averages at each point; waves, vectors and DIO bits complete no point.
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>& consumer,
                     bool internal) override;
  void resetState() override;
  /// A point completes only with samples of a subscribed node: without one the sweep could never end.
  std::string cannotMeasure() override;

 protected:
  void onThreadStart() override;
  void step() override;
  void serveSaves() override;
  void handOverResults(CoreNodeTree& tree) override;
  /// The read of a finished sweep whose module thread has ended: the results go to the reader as they are.
  void takeFinishedResults(CoreNodeTree& tree);

 private:
  friend class SharedMaker<SweeperModuleImpl>;
  SweeperModuleImpl(const ModuleContext& context, IdleRest idleRest);

  /// Declares the 28 parameters, each bound to its setting (the few that the checks compare before
  /// taking them hold their own value), with its limits and change reaction.
  void declareParameters();

  /// Publishes what API threads read (progress, new-data stamp, remaining-time estimate).
  void publish();
  std::size_t deviceIndexOf(const std::string& device) const;
  /// Marks the channels of the caller's subscriptions in the device records, as their subscription did:
  /// a record that the device list made anew starts without them.
  void markSubscribedChannels();

  // SweepHost
  void subscribeNode(const std::string& path) override;
  void unsubscribeNode(const std::string& path) override;
  void setSettlingTc(double timeConstants) override;
  void setRemainingTime(double seconds) override;
  void finishSweep() override;
  std::string nextHistoryName(std::uint64_t timestamp) override;

  /// The save parameters and the background saver ("SaveBackgroundSweeper").
  std::unique_ptr<ModuleSave> save_;
  SweeperSettings settings_;
  SweeperDeviceState state_;
  SweeperParameters params_;
  SweeperSettingsChecks checks_;
  /// Guards the sweep's results against readers of a finished sweep and the history clearing.
  std::mutex resultMutex_;
  Sweep sweep_;

  IntParam clearHistoryParam_;
  DoubleParam remainingTimeParam_;

  /// "clearhistory" was set: the history is to be emptied (by the module thread, or by a reader of a
  /// finished sweep); then the parameter goes back to 0 on the module thread.
  std::atomic<bool> clearHistoryRequested_{false};
  std::atomic<bool> clearHistoryDone_{false};

  // Read by API threads.
  std::atomic<double> progress_{0.0};
  std::atomic<std::uint64_t> dataTimestamp_{0};
  std::uint64_t publishedSweepTimestamp_ = 0;
  std::mutex estimateMutex_;
  Sweep::RemainingTime estimate_;
  bool awgControlForReaders_ = false;
  std::uint64_t hasNewDataCalls_ = 0;
};

}  // namespace detail

/// The public module object of the sweeper.
class SweeperModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::SweeperModule;
  static std::string moduleName() { return detail::SweeperModuleImpl::kName; }

  explicit SweeperModule(const ModuleContext& context);
  /// A sweeper that another module embeds and drives (`detail::IdleRest::untilNeeded`: while idle, its
  /// thread and its saver rest until that module needs them).
  SweeperModule(const ModuleContext& context, detail::IdleRest idleRest);
};

}  // namespace vexal
