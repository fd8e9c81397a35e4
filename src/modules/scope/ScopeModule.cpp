// The scope module's parameters and their reactions, its reset and its subscriptions.
#include "modules/scope/ScopeModule.h"

#include <boost/regex.hpp>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "nodes/NodePath.h"

namespace vexal {
namespace detail {

namespace {

// The highest value each ranged parameter may take, inclusive; the lowest is 0 for all three.
// onRangedChange turns down anything outside, so a mode of 3 is accepted and 4 is not.
constexpr int64_t kLastMode = 3;
constexpr int64_t kLastResamplingMode = 1;
constexpr int64_t kLastWindow = 18;

}  // namespace

// The save callback reads results_ through `this`. save_ is the last member declared and so the
// first destroyed, which keeps results_ alive for as long as the callback's owner exists.
ScopeModuleImpl::ScopeModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      clock_(std::make_shared<TimeTracker>()),
      event_(std::make_unique<QVEvent>()),
      save_(std::make_unique<ModuleSave>(*this,
                                         SaveBackground::make("SaveBackgroundScope", context.carrier, context.saveBase),
                                         "scope", kName, [this] { return holdsData(results_); })) {
  settings_.levelWithoutSegmentCounts = session().getApiLevel() <= QV_API_VERSION_4;
  eventHandlers_.max_load_factor(1.0f);
  eventHandlers_.rehash(8);
  // handleEvent fetches this entry with at(), which throws if it is missing; addWave uses find()
  // and so copes with value types that have no handler.
  eventHandlers_.emplace(QV_VALUE_TYPE_FENWY_SCOPE_VECTOR, std::make_unique<ScopeModuleFenwyqaEventHandler>());

  ModuleParameterRegistry& p = parameters();
  const auto reset = [this] { resetStateIfRunning(); };
  p.bound("historylength", settings_.historyLength);
  clearHistoryParam_ = p.bound("clearhistory", settings_.clearHistory, {.onChange = [this] { onClearHistory(); }});
  recordsParam_ = p.unbound<int64_t>("records", 0, {.flags = kParamReadOnly});
  errorParam_ = p.unbound<int64_t>("error", 0, {.flags = kParamReadOnly});
  p.bound("externalscaling", settings_.externalScaling, {.onChange = reset});
  // Bound to mode_ and not to settings_.mode, so the last accepted value is still at hand when a
  // written one turns out to be out of range.
  modeParam_ =
      p.bound("mode", mode_, {.onChange = [this] { onRangedChange(mode_, settings_.mode, modeParam_, kLastMode); }});
  p.bound("lastreplace", settings_.lastReplace, {.onChange = reset});
  p.bound("averager/weight", settings_.averagerWeight, {.onChange = reset});
  averagerRestartParam_ = p.bound("averager/restart", settings_.averagerRestart);
  resamplingModeParam_ =
      p.bound("averager/resamplingmode", resamplingMode_, {.onChange = [this] {
                onRangedChange(resamplingMode_, settings_.resamplingMode, resamplingModeParam_, kLastResamplingMode);
              }});
  fftWindowParam_ =
      p.bound("fft/window", fftWindow_,
              {.onChange = [this] { onRangedChange(fftWindow_, settings_.fftWindow, fftWindowParam_, kLastWindow); }});
  p.bound("fft/power", settings_.fftPower, {.onChange = reset});
  p.bound("fft/spectraldensity", settings_.fftSpectralDensity, {.onChange = reset});
}

// `member` holds the value just written, `setting` the last accepted one. With settings_.mode at
// 1, writing 4 puts mode_ back to 1 without a reset, while writing 3 stores 3 and resets.
void ScopeModuleImpl::onRangedChange(int64_t& member, int32_t& setting, const IntParam& parameter, int64_t maximum) {
  if (member < 0 || member > maximum) {
    member = setting;
    parameter.setSilent(setting);
    return;
  }
  if (member == setting) return;
  setting = static_cast<int32_t>(member);
  resetStateIfRunning();
}

void ScopeModuleImpl::onClearHistory() {
  if (!settings_.clearHistory) return;
  // The reset must run while the flag is still set, because resetState empties the history only
  // then. The flag is cleared again below in case the reset did not get that far.
  resetStateIfRunning();
  settings_.clearHistory = false;
  clearHistoryParam_.setSilent(0);
}

bool ScopeModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkNewData(lastTimestamp, lastResultTimestamp_.load());
}

void ScopeModuleImpl::onFinish() { records_.clear(); }

// Dropping the assemblers discards shots in progress, and a path's next wave then builds a new
// processor. The nodes in results_ stay, even when their chunks are removed, and addWave goes on
// filling them.
void ScopeModuleImpl::resetState() {
  records_.clear();
  if (settings_.clearHistory) {
    for (auto& [path, node] : results_) node->resizeChunks(0);
    settings_.clearHistory = false;
  }
  progress_.store(0.0);
}

bool ScopeModuleImpl::apiLevelWithoutTimestamps() const {
  const QVAPIVersion_enum level = const_cast<ScopeModuleImpl*>(this)->session().getApiLevel();
  return level == QV_API_VERSION_0 || level == QV_API_VERSION_1;
}

SubscriptionAcceptance ScopeModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  // A scope's wave, also one of a scope's channels; the module would wait for ever on other streams.
  static const boost::regex scopeWave("/dev[0-9]+/scopes/[0-9]+/(.*/)?wave");
  // The whole path must match: /dev12/scopes/0/wave passes, /dev12/demods/0/sample does not.
  // Internal requests skip the test, which the clock path subscribed below would fail.
  if (!internal && !boost::regex_match(request.path(), scopeWave))
    return {false, nullptr, "It takes the waves of scopes only."};
  if (!internal && apiLevelWithoutTimestamps()) {
    // Events of the first scope version carry no time stamps: the device's clock, read now and
    // followed through its own subscription, stands in for them.
    const std::string device = extractDeviceFromPath(request.path());
    deviceType_ = getDeviceType(device);
    const std::string timePath = PlaceholderMap("device", device).expand("/$device$/status/time");
    subscribeInternal(timePath);
    // handleEvent looks this entry up under the device of the lower-cased event path; the pattern
    // above admits `dev` in lower case only, so the keys agree.
    deviceTimes_[device] = session().getInt(NodePath(timePath));
  }
  return {};
}

void ScopeModuleImpl::onThreadStart() { addChild(save_->getSaveBackground()); }

}  // namespace detail

ScopeModule::ScopeModule(const ModuleContext& context) : CoreModule(detail::ScopeModuleImpl::make(context)) {}

}  // namespace vexal
