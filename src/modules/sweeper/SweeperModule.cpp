// The sweeper module: parameters and their reactions, the thread step, subscriptions and reading.
#include "modules/sweeper/SweeperModule.h"

#include <chrono>
#include <limits>
#include <thread>
#include <vector>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "session/ModuleKinds.h"

namespace vexal {

namespace detail {

namespace {

constexpr double kDoubleMax = std::numeric_limits<double>::max();
constexpr auto kReadTimeout = std::chrono::seconds(8);

template <class M>
std::unique_ptr<ModuleValueRefBase<int64_t>> intBinding(M& member) {
  return std::make_unique<ModuleValueIntRef<M>>(&member);
}

std::unique_ptr<ModuleValueRefBase<double>> doubleBinding(double& member) {
  return std::make_unique<ModuleValueRef<double>>(&member);
}

}  // namespace

SweeperModuleImpl::SweeperModuleImpl(exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port,
                                     QVAPIVersion_enum apiLevel, const std::string& directory,
                                     const std::string& saveBase)
    : CoreModuleImpl(kName, carrier, host, port, apiLevel, directory, saveBase),
      save_(std::make_unique<ModuleSave>(*this, SaveBackground::make("SaveBackgroundSweeper", carrier, saveBase), kName,
                                         "sweeper")),
      checks_(settings_, state_, *this, session()),
      sweep_(session(), settings_, state_.devices, state_.limits, state_.gridFacts, *this) {
  makeParameters();
}

std::shared_ptr<ModuleParamInt> SweeperModuleImpl::intParameter(const std::string& name,
                                                                std::unique_ptr<ModuleValueRefBase<int64_t>> binding,
                                                                int64_t initial, int64_t min, int64_t max,
                                                                Callback callback, int32_t flags) {
  auto parameter = std::make_shared<ModuleParamInt>(parameterMutex(), name, initial, std::move(binding),
                                                    std::move(callback), ModuleParamLimits<int64_t>(min, max), flags);
  byName_[name] = parameter;
  registerParam(parameter);
  return parameter;
}

std::shared_ptr<ModuleParamDouble>
SweeperModuleImpl::doubleParameter(const std::string& name, std::unique_ptr<ModuleValueRefBase<double>> binding,
                                   double initial, double min, double max, Callback callback, int32_t flags) {
  auto parameter = std::make_shared<ModuleParamDouble>(parameterMutex(), name, initial, std::move(binding),
                                                       std::move(callback), ModuleParamLimits<double>(min, max), flags);
  byName_[name] = parameter;
  registerParam(parameter);
  return parameter;
}

std::shared_ptr<ModuleParamString> SweeperModuleImpl::stringParameter(const std::string& name, std::string& member,
                                                                      Callback callback) {
  auto parameter = std::make_shared<ModuleParamString>(parameterMutex(), name, member,
                                                       std::make_unique<ModuleValueRef<std::string>>(&member),
                                                       std::move(callback), kParamSettable);
  byName_[name] = parameter;
  registerParam(parameter);
  return parameter;
}

void SweeperModuleImpl::makeParameters() {
  SweeperSettings& s = settings_;
  const auto unbound = [] { return std::make_unique<ModuleValueRefVoid<int64_t>>(); };
  deviceParam_ = stringParameter("device", s.device, [this] { checks_.deviceChanged(); });
  gridNodeParam_ =
      stringParameter("gridnode", s.gridNode, [this] { checks_.gridNodeChanged(gridNodeParam_->getString()); });
  doubleParameter("start", doubleBinding(s.start), s.start, -kDoubleMax, kDoubleMax,
                  [this] { checks_.startChanged(); });
  doubleParameter("stop", doubleBinding(s.stop), s.stop, -kDoubleMax, kDoubleMax, [this] { checks_.stopChanged(); });
  intParameter("loopcount", intBinding(s.loopCount), 1, 1, 1000, restartOnChange());
  intParameter("endless", intBinding(s.endless), 0, 0, 1, Callback());
  intParameter("samplecount", intBinding(s.sampleCount), 100, 2, 100000, restartOnChange());
  doubleParameter("settling/time", doubleBinding(s.settlingTime), s.settlingTime, 0.0, 31536000.0, restartOnChange());
  doubleParameter("settling/tc", doubleBinding(s.settlingTc), s.settlingTc, 0.0, 1000000.0,
                  [this] { checks_.settlingTcChanged(); });
  doubleParameter("settling/inaccuracy", doubleBinding(s.settlingInaccuracy), s.settlingInaccuracy, 1e-15, 0.1,
                  [this] { checks_.settlingInaccuracyChanged(); });
  xMappingParam_ = intParameter("xmapping", unbound(), 0, 0, 1, [this] { checks_.xMappingChanged(); });
  intParameter("phaseunwrap", intBinding(s.phaseUnwrap), 0, 0, 1, restartOnChange());
  intParameter("scan", intBinding(s.scan), 0, 0, 3, restartOnChange());
  orderParam_ = intParameter("order", unbound(), 0, 0, 8, [this] { checks_.orderChanged(); });
  bandwidthParam_ = doubleParameter("bandwidth", std::make_unique<ModuleValueRefVoid<double>>(), s.bandwidth,
                                    -kDoubleMax, kDoubleMax, [this] { checks_.bandwidthChanged(); });
  doubleParameter("maxbandwidth", doubleBinding(s.maxBandwidth), s.maxBandwidth, 0.0, 600000000.0, restartOnChange());
  intParameter("bandwidthoverlap", intBinding(s.bandwidthOverlap), 0, 0, 1, restartOnChange());
  doubleParameter("omegasuppression", doubleBinding(s.omegaSuppression), s.omegaSuppression, 0.0, 1000.0,
                  restartOnChange());
  doubleParameter("averaging/tc", doubleBinding(s.averagingTc), s.averagingTc, 0.0, kDoubleMax, restartOnChange());
  intParameter("averaging/sample", intBinding(s.averagingSample), 1, 1, std::numeric_limits<int64_t>::max(),
               restartOnChange());
  doubleParameter("averaging/time", doubleBinding(s.averagingTime), s.averagingTime, 0.0, 31536000.0,
                  restartOnChange());
  bandwidthControlParam_ =
      intParameter("bandwidthcontrol", unbound(), s.bandwidthControl, 0, 2, [this] { checks_.bandwidthChanged(); });
  intParameter("sincfilter", intBinding(s.sincFilter), 0, 0, 1, restartOnChange());
  clearHistoryParam_ = intParameter("clearhistory", intBinding(s.clearHistory), 0, 0, 1, [this] {
    clearHistoryRequested_.store(settings_.clearHistory);
    resetStateIfRunning();
  });
  intParameter("historylength", intBinding(s.historyLength), 100000, 0, 1000000, Callback());
  remainingTimeParam_ =
      doubleParameter("remainingtime", std::make_unique<ModuleValueRefVoid<double>>(),
                      std::numeric_limits<double>::quiet_NaN(), -kDoubleMax, kDoubleMax, Callback(), kParamReadOnly);
  intParameter("awgcontrol", intBinding(s.awgControl), 0, 0, 1, restartOnChange());
  intParameter("filtermode", intBinding(s.filterMode), 0, 0, 1, Callback());
}

void SweeperModuleImpl::onThreadStart() {
  setPriorityOfCurrentThread(Priority::TimeCritical);
  addChild(save_->getSaveBackground());
}

void SweeperModuleImpl::save(const std::string& fileName) {
  set("save/filename", fileName);
  set("save/save", int64_t{1});
}

double SweeperModuleImpl::progress() { return progress_.load(); }

bool SweeperModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  {
    const std::lock_guard<std::mutex> lock(estimateMutex_);
    if (!awgControlForReaders_ && !finished() && hasNewDataCalls_ > 10) {
      if (const auto remaining = Sweep::countDown(estimate_, platform::monotonicNanoseconds())) {
        remainingTimeParam_->setDouble(*remaining, false);
        dataTimestamp_.fetch_add(1);
      }
      hasNewDataCalls_ = 0;
    }
    ++hasNewDataCalls_;
  }
  return checkNewData(lastTimestamp, dataTimestamp_.load());
}

void SweeperModuleImpl::readSpecifics(CoreNodeTree& tree) {
  if (finished()) {
    const std::lock_guard<std::mutex> lock(resultMutex_);
    if (clearHistoryRequested_.exchange(false)) {
      sweep_.trimHistory(0);
      clearHistoryDone_.store(true);  // the module thread sets the parameter back
    }
    tree.clear();
    std::swap(tree.nodes(), sweep_.results().nodes());
    return;
  }
  switch (awaitResults(tree, kReadTimeout)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    VEXAL_LOG(warning) << "Thread exited during transfer lock of sweeper.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException("Timeout during read."));
  }
}

void SweeperModuleImpl::deliverToReader() {
  {
    const std::lock_guard<std::mutex> lock(resultMutex_);
    save_->processSaveRequest(sweep_.results(), state_.deviceType);
  }
  if (!resultsRequested()) return;
  deliverResults([this](CoreNodeTree& tree) {
    const std::lock_guard<std::mutex> lock(resultMutex_);
    save_->saveOnRead(sweep_.results(), state_.deviceType);
    CoreNodeTree& results = sweep_.results();
    std::vector<std::string> paths;
    for (auto& [path, node] : results) {
      tree[path] = node;
      paths.push_back(path);
    }
    results.clear();
    // A running sweep goes on in fresh nodes that start from the chunk it is filling.
    if (!finished()) {
      for (const std::string& path : paths) results[path] = tree[path]->cloneFromLastChunk();
    }
  });
}

void SweeperModuleImpl::resetState() {
  const std::lock_guard<std::mutex> lock(resultMutex_);
  sweep_.prepare();
  publish();
}

void SweeperModuleImpl::run() {
  handleRequests();
  serveDeferredSubscriptions();
  if (clearHistoryRequested_.exchange(false)) {
    const std::lock_guard<std::mutex> lock(resultMutex_);
    if (!sweep_.results().empty()) sweep_.trimHistory(0);
    clearHistoryDone_.store(true);
  }
  if (clearHistoryDone_.exchange(false)) {
    settings_.clearHistory = false;
    clearHistoryParam_->setInt(0, false);
  }
  if (finished()) {
    platform::sleepMilliseconds(10);
  } else {
    sweep_.step();
    publish();
  }
  deliverToReader();
}

void SweeperModuleImpl::publish() {
  progress_.store(sweep_.progress());
  if (sweep_.dataTimestamp() != publishedSweepTimestamp_) {
    publishedSweepTimestamp_ = sweep_.dataTimestamp();
    dataTimestamp_.store(publishedSweepTimestamp_);
  }
  const std::lock_guard<std::mutex> lock(estimateMutex_);
  estimate_ = sweep_.remainingTime();
  awgControlForReaders_ = settings_.awgControl;
}

std::size_t SweeperModuleImpl::deviceIndexOf(const std::string& device) const {
  for (std::size_t i = 0; i < state_.devices.size(); ++i) {
    if (equalsIgnoringCase(state_.devices[i].serial, device)) return i;
  }
  return std::string::npos;
}

SubscriptionAcceptance SweeperModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  if (internal) return {};
  const std::string path = request.path();
  const std::string device = extractDeviceFromPath(path);
  if (device.empty()) return {};
  std::size_t index = deviceIndexOf(device);
  if (index == std::string::npos) {
    VEXAL_LOG(warning) << "Tried to subscribe a node '" << path << "' of device '" << device
                       << "' which is not found in the active device list. Will add it";
    settings_.device = settings_.device.empty() ? device : settings_.device + "," + device;
    deviceParam_->setString(settings_.device);
    checks_.deviceListChanged();
    index = deviceIndexOf(device);
  }
  sweep_.subscribed(path, index);
  return {};
}

void SweeperModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&,
                                      bool internal) {
  const std::string path = request.path();
  if (isAllNodesWildcard(path) || isAllNodesWildcard(request.toString())) {
    sweep_.unsubscribedAll();
    return;
  }
  if (internal) return;
  const std::string device = extractDeviceFromPath(path);
  const std::size_t index = deviceIndexOf(device);
  if (index == std::string::npos) {
    if (device.empty()) {
      VEXAL_LOG(error) << "Tried to unsubscribe a node '" << path
                       << "', but was not able to extract the device serial.";
    } else {
      VEXAL_LOG(error) << "Tried to unsubscribe a node '" << path << "' of device '" << device
                       << "' which is not found in the active device list.";
    }
    return;
  }
  sweep_.unsubscribed(path, index);
}

void SweeperModuleImpl::serveDeferredSubscriptions() {
  while (!deferredSubscriptions_.empty()) {
    const auto [path, subscribing] = deferredSubscriptions_.front();
    deferredSubscriptions_.pop_front();
    subscribing ? doSubscribe(path, true) : doUnsubscribe(path, true);
  }
}

// Internal subscriptions wait for the next step: the framework may be inside a subscription of its
// own when the sweep asks for one.
void SweeperModuleImpl::subscribeNode(const std::string& path) { deferredSubscriptions_.emplace_back(path, true); }

void SweeperModuleImpl::unsubscribeNode(const std::string& path) { deferredSubscriptions_.emplace_back(path, false); }

void SweeperModuleImpl::setSettlingTc(double timeConstants) {
  settings_.settlingTc = timeConstants;
  byName_.at("settling/tc")->setDouble(timeConstants, false);
}

void SweeperModuleImpl::setRemainingTime(double seconds) { remainingTimeParam_->setDouble(seconds, false); }

void SweeperModuleImpl::finishSweep() { setFinished(true); }

std::string SweeperModuleImpl::nextHistoryName(std::uint64_t timestamp) { return chunkNames_->generate(timestamp); }

void SweeperModuleImpl::writeDouble(const std::string& name, double value) {
  byName_.at(name)->setDouble(value, false);
}

void SweeperModuleImpl::writeInt(const std::string& name, std::int64_t value) {
  byName_.at(name)->setInt(value, false);
}

void SweeperModuleImpl::writeString(const std::string& name, const std::string& value) {
  std::dynamic_pointer_cast<ModuleParamString>(byName_.at(name))->setString(value);
}

double SweeperModuleImpl::readDouble(const std::string& name) {
  return std::dynamic_pointer_cast<ModuleParamDouble>(byName_.at(name))->getDouble();
}

std::int64_t SweeperModuleImpl::readInt(const std::string& name) {
  return std::dynamic_pointer_cast<ModuleParamInt>(byName_.at(name))->getInt();
}

}  // namespace detail

SweeperModule::SweeperModule(exception::ExceptionCarrier& carrier, const std::string& host, uint16_t port,
                             QVAPIVersion_enum apiLevel, const std::string& directory, const std::string& saveBase)
    : CoreModule(detail::SweeperModuleImpl::make(carrier, host, port, apiLevel, directory, saveBase)) {}

void registerSweeperModuleKind() {
  static std::once_flag once;
  std::call_once(once, [] {
    registerModuleKind([] { return std::string(detail::SweeperModuleImpl::kName); }, moduleFactory<SweeperModule>());
  });
}

namespace {
// The library offers the kind as soon as it is loaded.
const bool kRegistered = (registerSweeperModuleKind(), true);
}  // namespace

}  // namespace vexal
