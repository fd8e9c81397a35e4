// The sweeper module: parameters and their reactions, the thread step, subscriptions and reading.
#include "modules/sweeper/SweeperModule.h"

#include <boost/regex.hpp>
#include <chrono>
#include <limits>
#include <vector>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/instrument/StreamPaths.h"

namespace vexal {

namespace detail {

// The callbacks given to save_ and checks_ reach resultMutex_ and sweep_, which are declared later
// and so are built later: none of them may run before the initialiser list is through. The
// parameters are declared last, because their reactions use all of these members.
SweeperModuleImpl::SweeperModuleImpl(const ModuleContext& context, IdleRest idleRest)
    : CoreModuleImpl(kName, context),
      save_(std::make_unique<ModuleSave>(
          *this, SaveBackground::make("SaveBackgroundSweeper", context.carrier, context.saveBase), kName, "sweeper",
          [this] {
            // std::mutex is not recursive, so this must not be called from code that already holds
            // resultMutex_, such as the save calls in serveSaves() and handOverResults().
            const std::lock_guard<std::mutex> lock(resultMutex_);
            return holdsData(sweep_.results());
          })),
      checks_(
          settings_, state_, params_, [this] { resetStateIfRunning(); }, [this] { markSubscribedChannels(); },
          session()),
      sweep_(session(), settings_, state_.devices, state_.limits, state_.gridFacts, *this) {
  setIdleRest(idleRest);
  if (idleRest == IdleRest::untilNeeded) save_->getSaveBackground()->restUntilJobs();
  declareParameters();
}

void SweeperModuleImpl::declareParameters() {
  SweeperSettings& s = settings_;
  ModuleParameterRegistry& p = parameters();
  // The reaction of parameters that need no check against others. "endless", "historylength" and
  // "filtermode" have no reaction, so changing them does not ask for a restart.
  const auto restart = [this] { resetStateIfRunning(); };
  params_.device = p.bound("device", s.device, {.onChange = [this] { checks_.deviceChanged(); }});
  // The check gets the parameter's own text, since settings_.gridNode is kept without the device
  // level and could not tell which device the user named.
  params_.gridNode =
      p.bound("gridnode", s.gridNode, {.onChange = [this] { checks_.gridNodeChanged(params_.gridNode.value()); }});
  params_.start = p.bound("start", s.start, {.onChange = [this] { checks_.startChanged(); }});
  params_.stop = p.bound("stop", s.stop, {.onChange = [this] { checks_.stopChanged(); }});
  p.bound("loopcount", s.loopCount, {.limits = {1, 1000}, .onChange = restart});
  p.bound("endless", s.endless, {.limits = {0, 1}});
  p.bound("samplecount", s.sampleCount, {.limits = {2, 100000}, .onChange = restart});
  p.bound("settling/time", s.settlingTime, {.limits = {0.0, 31536000.0}, .onChange = restart});
  params_.settlingTc = p.bound("settling/tc", s.settlingTc,
                               {.limits = {0.0, 1000000.0}, .onChange = [this] { checks_.settlingTcChanged(); }});
  params_.settlingInaccuracy =
      p.bound("settling/inaccuracy", s.settlingInaccuracy,
              {.limits = {1e-15, 0.1}, .onChange = [this] { checks_.settlingInaccuracyChanged(); }});
  params_.xMapping =
      p.bound("xmapping", s.xMapping,
              {.limits = {0, 1}, .onChange = [this](int64_t previous) { checks_.xMappingChanged(previous != 0); }});
  p.bound("phaseunwrap", s.phaseUnwrap, {.limits = {0, 1}, .onChange = restart});
  p.bound("scan", s.scan, {.limits = {0, 3}, .onChange = restart});
  params_.order = p.bound("order", s.order,
                          {.limits = {0, 8}, .onChange = [this](int64_t previous) { checks_.orderChanged(previous); }});
  params_.bandwidth = p.bound("bandwidth", s.bandwidth, {.onChange = [this](double previous) {
                                // bandwidthChanged() compares a previous mode and a previous
                                // bandwidth with the settings. Only the bandwidth changed here, so
                                // the current mode is passed as the previous one and compares
                                // equal; "bandwidthcontrol" below does the reverse.
                                checks_.bandwidthChanged(settings_.bandwidthControl, previous);
                              }});
  p.bound("maxbandwidth", s.maxBandwidth, {.limits = {0.0, 600000000.0}, .onChange = restart});
  p.bound("bandwidthoverlap", s.bandwidthOverlap, {.limits = {0, 1}, .onChange = restart});
  p.bound("omegasuppression", s.omegaSuppression, {.limits = {0.0, 1000.0}, .onChange = restart});
  p.bound("averaging/tc", s.averagingTc, {.limits = {0.0, std::numeric_limits<double>::max()}, .onChange = restart});
  p.bound("averaging/sample", s.averagingSample,
          {.limits = {1, std::numeric_limits<int64_t>::max()}, .onChange = restart});
  p.bound("averaging/time", s.averagingTime, {.limits = {0.0, 31536000.0}, .onChange = restart});
  params_.bandwidthControl = p.bound("bandwidthcontrol", s.bandwidthControl,
                                     {.limits = {0, 2}, .onChange = [this](int64_t previous) {
                                        checks_.bandwidthChanged(static_cast<int32_t>(previous), settings_.bandwidth);
                                      }});
  p.bound("sincfilter", s.sincFilter, {.limits = {0, 1}, .onChange = restart});
  clearHistoryParam_ = p.bound("clearhistory", s.clearHistory, {.limits = {0, 1}, .onChange = [this] {
                                                                  // Only leaves a request; the history is emptied
                                                                  // later by step() or takeFinishedResults(). Writing
                                                                  // 0 before either has picked it up withdraws the
                                                                  // request.
                                                                  clearHistoryRequested_.store(settings_.clearHistory);
                                                                  resetStateIfRunning();
                                                                }});
  p.bound("historylength", s.historyLength, {.limits = {0, 1000000}});
  remainingTimeParam_ =
      p.unbound<double>("remainingtime", std::numeric_limits<double>::quiet_NaN(), {.flags = kParamReadOnly});
  params_.awgControl = p.bound("awgcontrol", s.awgControl, {.limits = {0, 1}, .onChange = restart});
  p.bound("filtermode", s.filterMode, {.limits = {0, 1}});
}

void SweeperModuleImpl::onThreadStart() {
  setPriorityOfCurrentThread(Priority::TimeCritical);
  addChild(save_->getSaveBackground());
}

double SweeperModuleImpl::progress() { return progress_.load(); }

// Besides comparing stamps, this keeps "remainingtime" counting down between the estimates of the
// sweep, at the pace of the caller's polling. estimateMutex_ covers the estimate, the AWG flag and
// the call counter, which publish() and several callers may touch at once.
bool SweeperModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  {
    const std::lock_guard<std::mutex> lock(estimateMutex_);
    // The counter is tested before it is incremented: from 0, the 12th call is the first to see 11
    // and count down. The reset and the increment below leave 1, so the next turn comes 11 calls
    // later. While the sweep is finished or AWG-driven the counter just grows.
    if (!awgControlForReaders_ && !finished() && hasNewDataCalls_ > 10) {
      if (const auto remaining = Sweep::countDown(estimate_, platform::monotonicNanoseconds())) {
        remainingTimeParam_.set(*remaining);
        // Moves the stamp on although no sample came, so that the new remaining time shows up as a
        // change to pollers.
        dataTimestamp_.fetch_add(1);
      }
      hasNewDataCalls_ = 0;
    }
    ++hasNewDataCalls_;
  }
  return checkNewData(lastTimestamp, dataTimestamp_.load());
}

void SweeperModuleImpl::readSpecifics(CoreNodeTree& tree) {
  // A finished sweep is handed over by the module thread as well, so that every read saves what it
  // takes when "save/saveonread" asks for it; only a module whose thread has ended is read here.
  switch (awaitResults(tree)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    if (finished()) {
      takeFinishedResults(tree);
      return;
    }
    // The results of an unfinished sweep are not taken without its thread; the reader's tree stays
    // as it was passed in.
    VEXAL_LOG(warning) << "Thread exited during transfer lock of sweeper.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException(unansweredText("read")));
  }
}

void SweeperModuleImpl::takeFinishedResults(CoreNodeTree& tree) {
  const std::lock_guard<std::mutex> lock(resultMutex_);
  // The exchange lets just one of this method and step() serve a request. Trimming comes before
  // the swap, so the reader does not receive history that was to be cleared.
  if (clearHistoryRequested_.exchange(false)) {
    sweep_.trimHistory(0);
    clearHistoryDone_.store(true);  // the module thread sets the parameter back
    wakeUp();
  }
  // The tree is emptied first because the swap gives its nodes to the sweep, which must not
  // inherit what the reader held before.
  tree.clear();
  std::swap(tree.nodes(), sweep_.results().nodes());
}

// Moves the results to the reader in a fixed order: save, copy to the tree, clear, then seed new
// nodes if the sweep is still running. The lock spans all of it, so no other holder of
// resultMutex_ meets a half-emptied result tree.
void SweeperModuleImpl::handOverResults(CoreNodeTree& tree) {
  const std::lock_guard<std::mutex> lock(resultMutex_);
  // Must come before the clear below, which removes the nodes to be saved.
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
    // The paths were noted before the clear, and the clones come from the reader's tree, the one
    // place that still has the nodes. Only these paths are seeded, not others that the tree may
    // have held already.
    for (const std::string& path : paths) results[path] = tree[path]->cloneFromLastChunk();
  }
}

// Publishes at once, so that pollers stop seeing the progress and estimate of the sweep before.
// publish() takes estimateMutex_ while resultMutex_ is held; code that needs both must keep this
// order, or two threads can block each other.
void SweeperModuleImpl::resetState() {
  const std::lock_guard<std::mutex> lock(resultMutex_);
  sweep_.prepare();
  publish();
}

// An empty text means that the sweep can measure. One record consumed by the caller is enough;
// other records do not count.
std::string SweeperModuleImpl::cannotMeasure() {
  for (const auto& [path, record] : subscriptions())
    if (record.consumedByCaller()) return {};
  return "Nothing to measure: no node is subscribed to the " + name() +
         " module, whose points complete only with the samples of one.";
}

void SweeperModuleImpl::step() {
  // Served before the test for a finished sweep, so that clearing works while the module idles
  // too.
  if (clearHistoryRequested_.exchange(false)) {
    const std::lock_guard<std::mutex> lock(resultMutex_);
    if (!sweep_.results().empty()) sweep_.trimHistory(0);
    clearHistoryDone_.store(true);
  }
  // A separate flag, because takeFinishedResults() may have done the clearing on a reader's
  // thread. The parameter returns to 0 only after the history was trimmed, so a caller can wait
  // for the 0.
  if (clearHistoryDone_.exchange(false)) {
    settings_.clearHistory = false;
    clearHistoryParam_.set(0);
  }
  if (finished()) {
    // Without this pause the loop of a finished sweep would spin on a time-critical thread.
    rest(std::chrono::milliseconds(10));
  } else {
    sweep_.step();
    publish();
  }
}

void SweeperModuleImpl::serveSaves() {
  // Keeps a reader from swapping or clearing the results while they are being saved.
  const std::lock_guard<std::mutex> lock(resultMutex_);
  save_->processSaveRequest(sweep_.results(), state_.deviceType);
}

void SweeperModuleImpl::publish() {
  progress_.store(sweep_.progress());
  // Compared with the last stamp taken from the sweep, not with dataTimestamp_, which hasNewData()
  // also increments. Otherwise each publish would undo that increment although the sweep brought
  // nothing new.
  if (sweep_.dataTimestamp() != publishedSweepTimestamp_) {
    publishedSweepTimestamp_ = sweep_.dataTimestamp();
    dataTimestamp_.store(publishedSweepTimestamp_);
  }
  const std::lock_guard<std::mutex> lock(estimateMutex_);
  // Copies for hasNewData(), which runs on API threads and so reads neither the sweep nor the
  // settings directly.
  estimate_ = sweep_.remainingTime();
  awgControlForReaders_ = settings_.awgControl;
}

// Case is ignored because a path and the device list may spell the same serial differently. The
// result is npos for an unknown device, so test it before using it as an index.
std::size_t SweeperModuleImpl::deviceIndexOf(const std::string& device) const {
  for (std::size_t i = 0; i < state_.devices.size(); ++i) {
    if (equalsIgnoringCase(state_.devices[i].serial, device)) return i;
  }
  return std::string::npos;
}

SubscriptionAcceptance SweeperModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  if (internal) return {};
  const std::string path = request.path();
  // Nothing of these completes a point: a sweep of them alone would wait for ever.
  static const boost::regex dioBits("/dev[0-9]+/dios/[0-9]+/input");
  if (streamsWaves(path) || boost::regex_match(path, dioBits))
    return {false, nullptr, "It averages samples; it takes no waves, vectors or DIO bits."};
  const std::string device = extractDeviceFromPath(path);
  // A path without a device is accepted, but marks no channel.
  if (device.empty()) return {};
  std::size_t index = deviceIndexOf(device);
  if (index == std::string::npos) {
    VEXAL_LOG(warning) << "Tried to subscribe a node '" << path << "' of device '" << device
                       << "' which is not found in the active device list. Will add it";
    // Extends the list rather than replacing it: "dev1" and a node of dev2 give "dev1,dev2".
    settings_.device = settings_.device.empty() ? device : settings_.device + "," + device;
    params_.device.set(settings_.device);
    // Not deviceChanged(), which would drop the existing records and restart. The new request is
    // marked separately below, once its device has been looked up again.
    checks_.deviceListChanged();
    index = deviceIndexOf(device);
  }
  sweep_.subscribed(path, index);
  return {};
}

void SweeperModuleImpl::markSubscribedChannels() {
  for (const auto& [path, record] : subscriptions()) {
    if (!record.consumedByCaller()) continue;
    const std::size_t index = deviceIndexOf(record.device());
    if (index != std::string::npos) sweep_.subscribed(path, index);
  }
}

void SweeperModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&,
                                      bool internal) {
  const std::string path = request.path();
  // Tested before the internal flag and the device lookup: a wildcard over all nodes need not name
  // a device, and it clears the marks on all of them, whoever asked.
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
    // The marks stay as they are, since there is no record to change.
    return;
  }
  sweep_.unsubscribed(path, index);
}

void SweeperModuleImpl::subscribeNode(const std::string& path) { subscribeInternal(path); }

void SweeperModuleImpl::unsubscribeNode(const std::string& path) { unsubscribeInternal(path); }

void SweeperModuleImpl::setSettlingTc(double timeConstants) {
  settings_.settlingTc = timeConstants;
  params_.settlingTc.set(timeConstants);
}

// The sweep writes its own figure here; between such writes hasNewData() counts the same parameter
// down.
void SweeperModuleImpl::setRemainingTime(double seconds) { remainingTimeParam_.set(seconds); }

void SweeperModuleImpl::finishSweep() { setFinished(true); }

std::string SweeperModuleImpl::nextHistoryName(std::uint64_t timestamp) { return chunkNames_->generate(timestamp); }

}  // namespace detail

// A sweeper used on its own takes the limited rest. With untilNeeded the implementation also lets
// its saver rest until it has jobs.
SweeperModule::SweeperModule(const ModuleContext& context) : SweeperModule(context, detail::IdleRest::limited) {}

SweeperModule::SweeperModule(const ModuleContext& context, detail::IdleRest idleRest)
    : CoreModule(detail::SweeperModuleImpl::make(context, idleRest)) {}

}  // namespace vexal
