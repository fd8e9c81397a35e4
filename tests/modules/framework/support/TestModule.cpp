// The test module's parameters, its counting measurement and its switches.
#include "modules/framework/support/TestModule.h"

#include <chrono>
#include <thread>

#include "foundation/Exceptions.h"
#include "modules/kinds/ModuleKinds.h"

namespace vexal::test {

namespace {

using Seconds = std::chrono::duration<double>;

/// A streaming result node with one empty chunk.
std::shared_ptr<qvData<CoreDouble>> emptyData() {
  auto node = std::make_shared<qvData<CoreDouble>>(true);
  // step() appends to lastDataChunk(), so a node needs this chunk before its first sample. A node
  // handed over without samples still holds the one empty chunk.
  node->growBy(1);
  return node;
}

}  // namespace

TestModuleImpl::TestModuleImpl(const ModuleContext& context) : CoreModuleImpl(kName, context), data_(emptyData()) {
  // Finished and idle, the module rests until a caller needs it: with an hour's limit, a request that
  // failed to wake it would time out.
  setIdleRestLimit(std::chrono::hours(1));
  using detail::kParamChoicesOnly;
  using detail::kParamDeprecated;
  using detail::kParamReadOnly;
  detail::ModuleParameterRegistry& p = parameters();
  // The callback writes through startCallbacksParam_, which is assigned only further down, so it
  // must not run before the constructor gets there. The "enable" callback depends on
  // enableCallbacksParam_ in the same way.
  p.bound("start", start_,
          {.limits = {0.0, 200.0}, .onChange = [this] { startCallbacksParam_->setQuiet(++startCallbacks_); }});
  p.bound("rate", rate_, {.limits = {1.0, 1000.0, "Rate %1% below %3$.1f", "Rate limited to %3$.1f"}});
  p.unbound<int64_t>("count", 0, {.limits = {-5, 100}});
  p.unbound<int64_t>("save/fileformat", 0, {.limits = {0, 4}, .flags = detail::kParamSettable | kParamChoicesOnly});
  p.bound("length", length_);
  p.bound("enable", enable_, {.onChange = [this] { enableCallbacksParam_->setQuiet(++enableCallbacks_); }});
  p.bound("name", name_);
  p.unbound<std::vector<double>>("samples", {1.0, 2.0, 3.0});
  p.unbound<int64_t>("status", 0, {.flags = kParamReadOnly});
  startCallbacksParam_ = p.unbound<int64_t>("startcallbacks", 0, {.flags = kParamReadOnly});
  enableCallbacksParam_ = p.unbound<int64_t>("enablecallbacks", 0, {.flags = kParamReadOnly});
  p.unbound<double>("averaging/sample", 1.0);
  p.unbound<double>("averaging/tc", 2.9, {.flags = detail::kParamSettable | kParamDeprecated});
  // The callback copies the value into an atomic because progress() reads it from other threads.
  // The lower limit of 1 also keeps the divisor in progress() from being zero.
  sampleCountParam_ = p.unbound<int64_t>(
      "samplecount", sampleCount_.load(),
      {.limits = {1, 1'000'000}, .onChange = [this] { sampleCount_.store(sampleCountParam_.value()); }});
  failParam_ = p.unbound<int64_t>("fail", 0, {.limits = {0, 1}, .onChange = [this] { onFailChanged(); }});
  // The hook runs before the store, so a module thread held there has not yet given sleepAsAsked()
  // anything to act on.
  sleepParam_ = p.unbound<double>("sleep", 0.0, {.limits = {0.0, 60.0}, .onChange = [this] {
                                                   if (sleepApplyHook) sleepApplyHook();
                                                   sleepSeconds_.store(sleepParam_.value());
                                                 }});
  sleepingParam_ = p.unbound<int64_t>("sleeping", 0, {.flags = kParamReadOnly});
  holdResultsParam_ = p.unbound<int64_t>("holdresults", 0, {.limits = {0, 1}});
  readTimeoutParam_ =
      p.unbound<double>("readtimeout", readTimeout_.load(),
                        {.limits = {0.0, 60.0}, .onChange = [this] { readTimeout_.store(readTimeoutParam_.value()); }});
  // The bound is kept in nanoseconds and shown in seconds: the factor 1e-9 converts one way, the
  // callback the other. A setting of 2.5 becomes 2,500,000,000 ns.
  requestBoundParam_ = p.unbound<double>(
      "requestbound", static_cast<double>(kRequestTimeoutNs) * 1e-9,
      {.limits = {0.0, 60.0}, .onChange = [this] {
         setRequestBound(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(requestBoundParam_.value())));
       }});
  rejectParam_ = p.unbound<int64_t>("reject", 0, {.onChange = [this] { onRejectChanged(); }});
  deliveriesParam_ = p.unbound<int64_t>("deliveries", 0, {.flags = kParamReadOnly});
  subscribedParam_ = p.unbound<std::string>("subscribed", "", {.flags = kParamReadOnly});
  p.bound("monitor", monitor_, {.onChange = [this] { onMonitorChanged(); }});
  // The module's save directory, as the framework chose it.
  p.unbound<std::string>("savedirectory", this->directory(), {.flags = kParamReadOnly});
}

void TestModuleImpl::onFailChanged() {
  // Only a nonzero value arms the failure, and writing 0 does not disarm it. The flag is cleared
  // by step(), not by the parameter.
  if (failParam_.value() != 0) failArmed_.store(true);
}

void TestModuleImpl::onRejectChanged() {
  if (rejectParam_.value() < 0) VEXAL_THROW(QVAPIException("Test module refuses negative values."));
}

void TestModuleImpl::onMonitorChanged() {
  // The bound monitor_ already holds the new path here, so monitored_ is what remembers the old
  // one. Going from "/a" to "/b" withdraws "/a", copies "/b" and subscribes it; an empty text
  // stops after the withdrawal.
  if (!monitored_.empty()) unsubscribeInternal(monitored_);
  monitored_ = monitor_;
  if (!monitored_.empty()) subscribeInternal(monitored_);
}

double TestModuleImpl::progress() {
  return static_cast<double>(producedForProgress_.load()) / static_cast<double>(sampleCount_.load());
}

void TestModuleImpl::resetState() {
  // The counter, its atomic copy and the result node start over together. Clearing only some of
  // them would let progress() or the time stamps disagree with the samples in the node.
  produced_ = 0;
  producedForProgress_.store(0);
  data_ = emptyData();
}

detail::SubscriptionAcceptance TestModuleImpl::acceptSubscription(const PathSignalPair& request, bool) {
  detail::SubscriptionAcceptance acceptance;
  acceptance.accepted = request.signalName() != "reject";
  if (!acceptance.accepted) acceptance.refusal = "The test module takes no signal named 'reject'.";
  if (acceptance.accepted) {
    const std::string known = subscribedParam_.value();
    // Accepted requests accumulate, separated by commas: "x" followed by "y" reads "x,y". A
    // refused request leaves the text as it was.
    subscribedParam_.setSilent(known.empty() ? request.toString() : known + "," + request.toString());
  }
  return acceptance;
}

void TestModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&, bool) {
  // This replaces the whole text instead of removing one entry. A later accepted request is
  // appended to it, giving "unsubscribed x,y".
  subscribedParam_.setSilent("unsubscribed " + request.toString());
}

void TestModuleImpl::sleepAsAsked() {
  // Taking the value and leaving 0 makes one setting cause one sleep, while the "sleep" parameter
  // itself keeps its value.
  const double seconds = sleepSeconds_.exchange(0.0);
  if (seconds <= 0.0) return;
  // The counter is read before "sleeping" turns 1. A test that waits for that 1 and then raises
  // sleepsCut is sure to change the number compared below; read later, the cut could be missed.
  const uint64_t cut = sleepsCut.load();
  sleepingParam_->setQuiet(1);
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(seconds));
  // A blocked thread: only a stop request (which interrupts) or a test's cut ends the sleep early.
  while (std::chrono::steady_clock::now() < until && !isStopped() && sleepsCut.load() == cut)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  sleepingParam_->setQuiet(0);
}

void TestModuleImpl::step() {
  sleepAsAsked();
  // The exchange disarms the flag before throwing, so one arming fails one step. The throw comes
  // before the sample is added, and the counters stay as they were.
  if (failArmed_.exchange(false)) VEXAL_THROW(QVException("Test module failure."));
  if (!finished()) {
    ++produced_;
    data_->lastDataChunk().push_back(CoreDouble(produced_, static_cast<double>(produced_ - 1)));
    producedForProgress_.store(produced_);
    // The comparison is >= because the count can be lowered during a run: set to 3 when 5 samples
    // exist, the module finishes with the sixth.
    if (produced_ >= static_cast<uint64_t>(sampleCount_.load())) setFinished(true);
  }
  rest(std::chrono::milliseconds(1));
}

void TestModuleImpl::translateRethrow(const boost::exception_ptr& exception) {
  if (failureHandOverHook) failureHandOverHook();
  CoreModuleImpl::translateRethrow(exception);
}

bool TestModuleImpl::resultsReady() { return holdResultsParam_.value() == 0; }

void TestModuleImpl::handOverResults(CoreNodeTree& tree) {
  tree[kDataPath] = data_;
  // The reader keeps the old node and later samples go into a fresh one. produced_ is not reset,
  // so time stamps continue across deliveries: after a node ending at 4, the next begins at 5.
  data_ = emptyData();
  // Counted before the reader wakes, so that the reader sees the count of its own delivery.
  deliveriesParam_->setQuiet(++deliveries_);
}

void TestModuleImpl::readSpecifics(CoreNodeTree& tree) {
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(readTimeout_.load()));
  // Only a timeout throws here; any other outcome returns normally. The limit was loaded once, so
  // changing "readtimeout" does not affect a read that is already waiting.
  if (awaitResults(tree, limit) == detail::ResultHandOver::Outcome::timedOut)
    VEXAL_THROW(QVAPIException("Timeout during read in testModule module."));
}

TestModule::TestModule(const ModuleContext& context) : CoreModule(TestModuleImpl::make(context)) {}

void registerTestModuleKind() { addModuleKind(moduleKindOf<TestModule>(nullptr)); }

}  // namespace vexal::test
