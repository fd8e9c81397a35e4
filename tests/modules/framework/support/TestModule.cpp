// The test module's parameters, its counting measurement and its switches.
#include "modules/framework/support/TestModule.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/Exceptions.h"
#include "session/ModuleKinds.h"

namespace vexal::test {

namespace {

using detail::ModuleParamLimits;
using Seconds = std::chrono::duration<double>;

constexpr int32_t kSettable = detail::kParamSettable;

/// A streaming result node with one empty chunk.
std::shared_ptr<qvData<CoreDouble>> emptyData() {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  node->growBy(1);
  return node;
}

}  // namespace

TestModuleImpl::TestModuleImpl(exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port,
                               QVAPIVersion_enum apiLevel, const std::string& directory, const std::string& saveBase)
    : CoreModuleImpl(kName, carrier, host, port, apiLevel, directory, saveBase),
      data_(emptyData()) {
  makeDoubleParamWithCallback(startParam_, "start", ModuleParamLimits<double>(0.0, 200.0), start_,
                              &TestModuleImpl::onStartChanged, kSettable);
  rateParam_ = std::make_shared<detail::ModuleParamDouble>(
      parameterMutex(), "rate", rate_, std::make_unique<detail::ModuleValueRef<double>>(&rate_), Callback(),
      ModuleParamLimits<double>(1.0, 1000.0, "Rate %1% below %3$.1f", "Rate limited to %3$.1f"), kSettable);
  registerParam(rateParam_);
  makeIntParamUnbound(countParam_, "count", ModuleParamLimits<int64_t>(-5, 100), 0, kSettable);
  makeIntParamUnbound(formatParam_, "save/fileformat", ModuleParamLimits<int64_t>(0, 4), 0, kSettable);
  makeUInt64Param(lengthParam_, "length", ModuleParamLimits<int64_t>::full(), length_, kSettable);
  makeBoolParamWithCallback(enableParam_, "enable", ModuleParamLimits<int64_t>::full(), enable_,
                            &TestModuleImpl::onEnableChanged, kSettable);
  makeStringParamBound(nameParam_, "name", name_, name_, kSettable);
  samplesParam_ = std::make_shared<detail::ModuleParamVector<double>>(
      parameterMutex(), "samples", std::vector<double>{1.0, 2.0, 3.0},
      std::make_unique<detail::ModuleValueRefVoid<std::vector<double>>>(), Callback(), kSettable);
  registerParam(samplesParam_);
  makeIntParamUnbound(statusParam_, "status", ModuleParamLimits<int64_t>::full(), 0, detail::kParamReadOnly);
  makeIntParamUnbound(startCallbacksParam_, "startcallbacks", ModuleParamLimits<int64_t>::full(), 0,
                      detail::kParamReadOnly);
  makeIntParamUnbound(enableCallbacksParam_, "enablecallbacks", ModuleParamLimits<int64_t>::full(), 0,
                      detail::kParamReadOnly);
  averagingSampleParam_ = std::make_shared<detail::ModuleParamDouble>(
      parameterMutex(), "averaging/sample", 1.0, std::make_unique<detail::ModuleValueRefVoid<double>>(), Callback(),
      ModuleParamLimits<double>::full(), kSettable);
  registerParam(averagingSampleParam_);
  averagingTcParam_ = std::make_shared<detail::ModuleParamDouble>(
      parameterMutex(), "averaging/tc", 2.9, std::make_unique<detail::ModuleValueRefVoid<double>>(), Callback(),
      ModuleParamLimits<double>::full(), detail::kParamSettable | detail::kParamDeprecated);
  registerParam(averagingTcParam_);
  sampleCountParam_ = std::make_shared<detail::ModuleParamInt>(
      parameterMutex(), "samplecount", sampleCount_.load(), std::make_unique<detail::ModuleValueRefVoid<int64_t>>(),
      [this] { sampleCount_.store(sampleCountParam_->getInt()); }, ModuleParamLimits<int64_t>(1, 1'000'000), kSettable);
  registerParam(sampleCountParam_);
  failParam_ = std::make_shared<detail::ModuleParamInt>(
      parameterMutex(), "fail", 0, std::make_unique<detail::ModuleValueRefVoid<int64_t>>(), [this] { onFailChanged(); },
      ModuleParamLimits<int64_t>(0, 1), kSettable);
  registerParam(failParam_);
  sleepParam_ = std::make_shared<detail::ModuleParamDouble>(
      parameterMutex(), "sleep", 0.0, std::make_unique<detail::ModuleValueRefVoid<double>>(),
      [this] { onSleepChanged(); }, ModuleParamLimits<double>(0.0, 60.0), kSettable);
  registerParam(sleepParam_);
  makeIntParamUnbound(holdResultsParam_, "holdresults", ModuleParamLimits<int64_t>(0, 1), 0, kSettable);
  readTimeoutParam_ = std::make_shared<detail::ModuleParamDouble>(
      parameterMutex(), "readtimeout", readTimeout_.load(), std::make_unique<detail::ModuleValueRefVoid<double>>(),
      [this] { readTimeout_.store(readTimeoutParam_->getDouble()); }, ModuleParamLimits<double>(0.0, 60.0), kSettable);
  registerParam(readTimeoutParam_);
  rejectParam_ = std::make_shared<detail::ModuleParamInt>(
      parameterMutex(), "reject", 0, std::make_unique<detail::ModuleValueRefVoid<int64_t>>(),
      [this] { onRejectChanged(); }, ModuleParamLimits<int64_t>::full(), kSettable);
  registerParam(rejectParam_);
  makeIntParamUnbound(deliveriesParam_, "deliveries", ModuleParamLimits<int64_t>::full(), 0, detail::kParamReadOnly);
  makeStringParamUnbound(subscribedParam_, "subscribed", "", detail::kParamReadOnly);
  makeStringParamUnbound(directoryParam_, "savedirectory", this->directory(), detail::kParamReadOnly);
}

void TestModuleImpl::onStartChanged() { startCallbacksParam_->setQuiet(++startCallbacks_); }

void TestModuleImpl::onEnableChanged() { enableCallbacksParam_->setQuiet(++enableCallbacks_); }

void TestModuleImpl::onFailChanged() {
  if (failParam_->getInt() != 0) failArmed_.store(true);
}

void TestModuleImpl::onSleepChanged() { sleepSeconds_.store(sleepParam_->getDouble()); }

void TestModuleImpl::onRejectChanged() {
  if (rejectParam_->getInt() < 0) VEXAL_THROW(QVAPIException("Test module refuses negative values."));
}

double TestModuleImpl::progress() {
  return static_cast<double>(producedForProgress_.load()) / static_cast<double>(sampleCount_.load());
}

void TestModuleImpl::resetState() {
  produced_ = 0;
  producedForProgress_.store(0);
  data_ = emptyData();
}

detail::SubscriptionAcceptance TestModuleImpl::acceptSubscription(const PathSignalPair& request, bool) {
  detail::SubscriptionAcceptance acceptance;
  acceptance.accepted = request.signalName() != "reject";
  if (acceptance.accepted) {
    const std::string known = subscribedParam_->getString();
    subscribedParam_->doSetString(known.empty() ? request.toString() : known + "," + request.toString(), true);
  }
  return acceptance;
}

void TestModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&, bool) {
  subscribedParam_->doSetString("unsubscribed " + request.toString(), true);
}

void TestModuleImpl::sleepAsAsked() {
  const double seconds = sleepSeconds_.exchange(0.0);
  if (seconds <= 0.0) return;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds));
  // A blocked thread: only a stop request (which interrupts) ends the sleep early.
  while (std::chrono::steady_clock::now() < until && !isStopped())
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void TestModuleImpl::run() {
  handleRequests();
  sleepAsAsked();
  if (failArmed_.exchange(false)) VEXAL_THROW(QVException("Test module failure."));
  if (!finished()) {
    ++produced_;
    data_->lastDataChunk().push_back(CoreDouble(produced_, static_cast<double>(produced_ - 1)));
    producedForProgress_.store(produced_);
    if (produced_ >= static_cast<uint64_t>(sampleCount_.load())) setFinished(true);
  }
  if (holdResultsParam_->getInt() == 0 && resultsRequested()) {
    // Counted before the reader wakes, so that the reader sees the count of its own delivery.
    deliverResults([this](CoreNodeTree& tree) {
      tree[kDataPath] = data_;
      data_ = emptyData();
      deliveriesParam_->setQuiet(++deliveries_);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestModuleImpl::readSpecifics(CoreNodeTree& tree) {
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(readTimeout_.load()));
  if (awaitResults(tree, limit) == detail::ResultHandOver::Outcome::timedOut)
    VEXAL_THROW(QVAPIException("Timeout during read in testModule module."));
}

TestModule::TestModule(exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port,
                       QVAPIVersion_enum apiLevel, const std::string& directory, const std::string& saveBase)
    : CoreModule(TestModuleImpl::make(carrier, host, port, apiLevel, directory, saveBase)) {}

void registerTestModuleKind() {
  static std::once_flag once;
  std::call_once(
      once, [] { registerModuleKind([] { return std::string(TestModuleImpl::kName); }, moduleFactory<TestModule>()); });
}

}  // namespace vexal::test
