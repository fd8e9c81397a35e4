// The scope module "scopeModule": scope shots of subscribed scope nodes assembled, averaged or
// transformed, with a bounded history of records per node.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/saving/ModuleSave.h"
#include "qvAPI.h"
#include "scope/FenwyScopeData.h"
#include "scope/ScopeSettings.h"
#include "scope/ScopeShotAssembler.h"

namespace vexal {

class EventPayload;

namespace detail {

/// The implementation of the scope module. Each step polls one event of the subscribed scope nodes:
/// its blocks are joined into shots per path and processed by the path's processor, which the
/// `mode` chooses when the path's first shot arrives (quantum-analyzer vectors always by their own).
/// Results are kept per path as a history of records; a read takes the completed records and a copy
/// of the record in progress. The module never finishes by itself.
class ScopeModuleImpl final : public CoreModuleImpl, public SharedMaker<ScopeModuleImpl> {
 public:
  static constexpr const char* kName = "scopeModule";

  double progress() override { return progress_.load(); }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void onFinish() override;
  TakenNodes takenNodes() const override { return TakenNodes::streamed; }
  /// Takes the waves of scopes only.
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void resetState() override;

 protected:
  void onThreadStart() override;
  void step() override;
  void serveSaves() override;
  void handOverResults(CoreNodeTree& tree) override;

 private:
  friend class SharedMaker<ScopeModuleImpl>;
  explicit ScopeModuleImpl(const ModuleContext& context);

  /// A ranged setting's reaction: out of range, the previous value comes back; a change resets.
  void onRangedChange(int64_t& member, int32_t& setting, const IntParam& parameter, int64_t maximum);
  void onClearHistory();
  /// Decodes a scope event into its block or complete wave and hands it to the path's assembly.
  void handleEvent(const EventPayload& event);
  void addWave(const std::string& path, double timeBase, uint32_t valueType, const CoreScopeWave& wave, bool complete);
  /// Publishes the mean progress and the largest record count of the processors.
  void updateProgress();
  bool apiLevelWithoutTimestamps() const;

  ScopeSettings settings_;
  std::shared_ptr<TimeTracker> clock_;
  /// The poll buffer, allocated once.
  std::unique_ptr<QVEvent> event_;
  std::map<std::string, ScopeShotAssembler> records_;
  std::atomic<double> progress_{0.0};
  /// One record history per scope path (lower case); module thread only.
  CoreNodeTree results_;
  std::atomic<uint64_t> lastResultTimestamp_{0};
  /// Approximate device time per device, for scope events that carry no time stamps.
  std::map<std::string, int64_t> deviceTimes_;
  std::string deviceType_;
  std::unordered_map<uint32_t, std::unique_ptr<ScopeModuleEventHandler>> eventHandlers_;

  // Bound to the ranged parameters; copied into the settings once in range.
  int64_t mode_ = 1;
  int64_t resamplingMode_ = 0;
  int64_t fftWindow_ = 0;

  IntParam recordsParam_;
  IntParam errorParam_;
  IntParam clearHistoryParam_;
  IntParam averagerRestartParam_;
  IntParam modeParam_;
  IntParam resamplingModeParam_;
  IntParam fftWindowParam_;
  /// The save parameters and the background saver ("SaveBackgroundScope").
  std::unique_ptr<ModuleSave> save_;
};

}  // namespace detail

/// The public module object of the scope module.
class ScopeModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::Scope;
  static std::string moduleName() { return detail::ScopeModuleImpl::kName; }

  explicit ScopeModule(const ModuleContext& context);
};

}  // namespace vexal
