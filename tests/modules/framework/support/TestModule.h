// A small module for the framework's tests: parameters of every kind, a measurement that counts, and
// switches that make its thread sleep, fail or hold its results back.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "nodes/qvData.h"

namespace vexal::test {

/// The implementation of the test module "testModule", and the skeleton to copy for a new module
/// (src/modules/README.md). While executing, every step adds one sample (time stamp n, value n - 1) to
/// its result node "/testmodule/data" until "samplecount" samples are there; then it is finished.
/// Readers receive the samples through the framework's hand-over.
///
/// Switches, applied by the module thread like every setting: "sleep" (seconds) makes the next step
/// sleep so long (a blocked thread, ended early only by a stop request), and "sleeping" reads 1 from
/// the moment it sleeps until it wakes; "fail" 1 makes the next step throw "Test module failure.";
/// "holdresults" 1 keeps the thread from serving readers; "readtimeout" (seconds) is how long a reader
/// waits; "requestbound" (seconds) is how long a call waits for the thread (the request bound, in place
/// of 5 s); "reject" below 0 makes its own setting fail; "monitor" (a node path) subscribes the node for
/// the module's own use, in place of the one it named before (an empty text withdraws it).
class TestModuleImpl final : public detail::CoreModuleImpl, public SharedMaker<TestModuleImpl> {
 public:
  static constexpr const char* kName = "testModule";
  static constexpr const char* kDataPath = "/testmodule/data";
  /// Run by the module thread while it applies "sleep", before the value takes effect: a test holds
  /// the thread there to act while the setting still counts as pending.
  static inline std::function<void()> sleepApplyHook;
  /// Run by the module thread after a failure ended its step, before the failure reaches the session: a
  /// test holds the thread there to call while the module has stopped and nothing names the failure yet.
  static inline std::function<void()> failureHandOverHook;
  /// Raised by a test to end a sleep that "sleeping" shows, whichever module sleeps.
  static inline std::atomic<uint64_t> sleepsCut{0};

  void translateRethrow(const boost::exception_ptr& exception) override;

  double progress() override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;
  detail::TakenNodes takenNodes() const override { return detail::TakenNodes::streamed; }
  detail::SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>& consumer,
                     bool internal) override;

 private:
  friend class SharedMaker<TestModuleImpl>;
  explicit TestModuleImpl(const ModuleContext& context);

  void step() override;
  bool resultsReady() override;
  void handOverResults(CoreNodeTree& tree) override;

  void onFailChanged();
  void onRejectChanged();
  void onMonitorChanged();
  void sleepAsAsked();

  // Bound members: the declarations take their initial values from them.
  double start_ = 10.0;
  double rate_ = 100.0;
  uint64_t length_ = 16;
  bool enable_ = false;
  std::string name_ = "test";
  std::string monitor_;
  std::string monitored_;

  // Handles of the parameters the module reads or writes itself.
  detail::IntParam startCallbacksParam_;
  detail::IntParam enableCallbacksParam_;
  detail::IntParam sampleCountParam_;
  detail::IntParam failParam_;
  detail::DoubleParam sleepParam_;
  detail::IntParam sleepingParam_;
  detail::IntParam holdResultsParam_;
  detail::DoubleParam readTimeoutParam_;
  detail::DoubleParam requestBoundParam_;
  detail::IntParam rejectParam_;
  detail::IntParam deliveriesParam_;
  detail::StringParam subscribedParam_;

  std::atomic<bool> failArmed_{false};
  std::atomic<double> sleepSeconds_{0.0};
  // Read by API threads (progress, reads), so kept apart from the parameters.
  std::atomic<int64_t> sampleCount_{10};
  std::atomic<double> readTimeout_{8.0};
  int64_t startCallbacks_ = 0;
  int64_t enableCallbacks_ = 0;
  int64_t deliveries_ = 0;
  uint64_t produced_ = 0;
  std::atomic<uint64_t> producedForProgress_{0};
  std::shared_ptr<qvData<CoreDouble>> data_;
};

/// The public module object of the test module.
class TestModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::Numeric;
  static std::string moduleName() { return TestModuleImpl::kName; }

  explicit TestModule(const ModuleContext& context);
};

/// Adds "testModule" to the module kinds that sessions create by name.
void registerTestModuleKind();

}  // namespace vexal::test
