// A small module for the framework's tests: parameters of every kind, a measurement that counts, and
// switches that make its thread sleep, fail or hold its results back.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/framework/ModuleParamVector.h"
#include "nodes/qvData.h"

namespace vexal::test {

/// The implementation of the test module "testModule". While executing, every step adds one sample
/// (time stamp n, value n - 1) to its result node "/testmodule/data" until "samplecount" samples are
/// there; then it is finished. Readers receive the samples through the framework's hand-over.
///
/// Switches, applied by the module thread like every setting: "sleep" (seconds) makes the next step
/// sleep so long (a blocked thread, ended early only by a stop request); "fail" 1 makes the next step
/// throw "Test module failure."; "holdresults" 1 keeps the thread from serving readers; "readtimeout"
/// (seconds) is how long a reader waits; "reject" below 0 makes its own setting fail.
class TestModuleImpl final : public detail::CoreModuleImpl, public SharedMaker<TestModuleImpl> {
 public:
  static constexpr const char* kName = "testModule";
  static constexpr const char* kDataPath = "/testmodule/data";

  double progress() override;
  void readSpecifics(CoreNodeTree& tree) override;
  void resetState() override;
  detail::SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>& consumer,
                     bool internal) override;

 protected:
  void run() override;

 private:
  friend class SharedMaker<TestModuleImpl>;
  TestModuleImpl(exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port,
                 QVAPIVersion_enum apiLevel, const std::string& directory, const std::string& saveBase);

  void onStartChanged();
  void onEnableChanged();
  void onFailChanged();
  void onSleepChanged();
  void onRejectChanged();
  void sleepAsAsked();
  void publishSubscriptions();

  // Bound members (the makers read their initial values).
  double start_ = 10.0;
  double rate_ = 100.0;
  uint64_t length_ = 16;
  bool enable_ = false;
  std::string name_ = "test";

  std::shared_ptr<detail::ModuleParamDouble> startParam_;
  std::shared_ptr<detail::ModuleParamDouble> rateParam_;
  std::shared_ptr<detail::ModuleParamInt> countParam_;
  std::shared_ptr<detail::ModuleParamInt> formatParam_;
  std::shared_ptr<detail::ModuleParamInt> lengthParam_;
  std::shared_ptr<detail::ModuleParamInt> enableParam_;
  std::shared_ptr<detail::ModuleParamString> nameParam_;
  std::shared_ptr<detail::ModuleParamVector<double>> samplesParam_;
  std::shared_ptr<detail::ModuleParamInt> statusParam_;
  std::shared_ptr<detail::ModuleParamInt> startCallbacksParam_;
  std::shared_ptr<detail::ModuleParamInt> enableCallbacksParam_;
  std::shared_ptr<detail::ModuleParamDouble> averagingSampleParam_;
  std::shared_ptr<detail::ModuleParamDouble> averagingTcParam_;
  std::shared_ptr<detail::ModuleParamInt> sampleCountParam_;
  std::shared_ptr<detail::ModuleParamInt> failParam_;
  std::shared_ptr<detail::ModuleParamDouble> sleepParam_;
  std::shared_ptr<detail::ModuleParamInt> holdResultsParam_;
  std::shared_ptr<detail::ModuleParamDouble> readTimeoutParam_;
  std::shared_ptr<detail::ModuleParamInt> rejectParam_;
  std::shared_ptr<detail::ModuleParamInt> deliveriesParam_;
  std::shared_ptr<detail::ModuleParamString> subscribedParam_;
  /// The module's save directory, as the framework chose it.
  std::shared_ptr<detail::ModuleParamString> directoryParam_;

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

  TestModule(exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel,
             const std::string& directory, const std::string& saveBase);
};

/// Makes "testModule" a module kind that sessions create by name (once per process).
void registerTestModuleKind();

}  // namespace vexal::test
