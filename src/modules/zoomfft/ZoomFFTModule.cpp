// The zoom FFT module's parameters and their reactions, its reset and the demodulators it selects.
#include "modules/zoomfft/ZoomFFTModule.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <string>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "nodes/NodePath.h"

namespace vexal {
namespace detail {

namespace {

/// The demodulators a module knows before any subscription names another.
constexpr uint64_t kInitialDemodulators = 8;

}  // namespace

ZoomFFTModuleImpl::ZoomFFTModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      event_(std::make_unique<QVEvent>()),
      save_(std::make_unique<ModuleSave>(
          *this, SaveBackground::make("SaveBackgroundSpectrum", context.carrier, context.saveBase), kName, kName,
          [this] {
            const std::lock_guard<std::mutex> lock(resultMutex_);
            return holdsData(results_);
          })) {
  for (uint64_t i = 0; i < kInitialDemodulators; ++i) demodulators_[i];
  // Every parameter takes the full range of its type: the module corrects only the overlap itself.
  ModuleParameterRegistry& p = parameters();
  const auto reset = [this] { resetStateIfRunning(); };
  p.bound("device", device_, {.onChange = [this] { onDeviceChange(); }});
  p.bound("bit", bit_, {.onChange = reset});
  overlapParam_ = p.bound("overlap", overlap_, {.onChange = [this] { onOverlapChange(); }});
  p.bound("mode", mode_, {.onChange = reset});
  p.bound("loopcount", loopcount_);
  p.bound("endless", endless_);
  p.bound("absolute", absolute_, {.onChange = reset});
  p.bound("settling/time", settlingTime_, {.onChange = reset});
  p.bound("settling/tc", settlingTc_, {.onChange = reset});
  p.bound("window", window_, {.onChange = reset});
}

void ZoomFFTModuleImpl::onDeviceChange() {
  if (device_.empty()) {
    VEXAL_LOG(warning) << "No device available. Will use default value.";
  } else {
    const PlaceholderMap placeholders("device", device_);
    timebase_ = session().getTimeBase(placeholders.expand("/$device$/"));
    deviceType_ = getDeviceType(device_);
  }
  resetStateIfRunning();
}

void ZoomFFTModuleImpl::onOverlapChange() {
  // A NaN passes unchanged.
  if (overlap_ < 0.0 || overlap_ > 0.99) {
    overlap_ = std::clamp(overlap_, 0.0, 0.99);
    overlapParam_.set(overlap_);
  }
  resetStateIfRunning();
}

bool ZoomFFTModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkNewData(lastTimestamp, lastTimestamp_.load());
}

void ZoomFFTModuleImpl::resetState() {
  progress_.store(0.0);
  calculations_.clear();
  if (!device_.empty()) {
    PlaceholderMap placeholders("device", device_);
    for (auto& [index, demodulator] : demodulators_) {
      placeholders.set("demod", std::to_string(index));
      if (!demodulator.selected) continue;
      demodulator.timeConstant =
          session().getDouble(NodePath(placeholders.expand("/$device$/demods/$demod$/timeconstant")));
      demodulator.order =
          static_cast<uint64_t>(session().getInt(NodePath(placeholders.expand("/$device$/demods/$demod$/order"))));
      calculations_.emplace(placeholders.expand("/$device$/demods/$demod$/sample"),
                            std::make_shared<BinaryFFT>(static_cast<uint64_t>(bit_), static_cast<uint64_t>(mode_),
                                                        absolute_, overlap_, demodulator.timeConstant,
                                                        demodulator.order, timebase_,
                                                        static_cast<FftWindowType>(window_)));
      VEXAL_LOG(debug) << "Will execute zoomFFT on following demodulator " << index;
    }
    demodsPath_ = placeholders.expand("/$device$/demods");
  }
  const std::lock_guard<std::mutex> lock(resultMutex_);
  results_.clear();
  loopsDone_ = 0;
}

std::optional<uint64_t> ZoomFFTModuleImpl::demodulatorOfSamplePath(const std::string& path) {
  static const boost::regex pattern(R"((\/dev[0-9]+\/demods\/([0-9]+)\/)sample$)", boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(path, match, pattern)) return std::nullopt;
  VEXAL_LOG(status) << "what1: " << match[1] << ", what2: " << match[2];
  if (!match[1].matched || !match[2].matched) return std::nullopt;
  try {
    return std::stoull(match[2].str());
  } catch (const std::out_of_range&) {
    return std::nullopt;  // an index beyond 64 bits names no demodulator
  }
}

void ZoomFFTModuleImpl::prepareSubscribe(const std::string&, bool) {
  // Earlier settings reach the device before the subscription.
  try {
    session().sync();
  } catch (const QVAPIException&) {
    VEXAL_LOG(warning) << "Flush command failed.";
  }
}

SubscriptionAcceptance ZoomFFTModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  if (internal) return {};
  const std::optional<uint64_t> index = demodulatorOfSamplePath(request.path());
  if (index) {
    demodulators_[*index].selected = true;
    // Changes of the demodulator's filter reach the run loop, which restarts its calculation.
    PlaceholderMap placeholders("device", extractDeviceFromPath(request.path()));
    placeholders.set("demod", std::to_string(*index));
    subscribeInternal(placeholders.expand("/$device$/demods/$demod$/order"));
    subscribeInternal(placeholders.expand("/$device$/demods/$demod$/timeconstant"));
  }
  return {};
}

void ZoomFFTModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&,
                                      bool internal) {
  // Unsubscribing every node leaves the selection as it is.
  if (internal || isAllNodesWildcard(request.path())) return;
  const std::optional<uint64_t> index = demodulatorOfSamplePath(request.path());
  if (!index) return;
  if (const auto found = demodulators_.find(*index); found != demodulators_.end()) found->second.selected = false;
  PlaceholderMap placeholders("device", extractDeviceFromPath(request.path()));
  placeholders.set("demod", std::to_string(*index));
  unsubscribeInternal(placeholders.expand("/$device$/demods/$demod$/order"));
  unsubscribeInternal(placeholders.expand("/$device$/demods/$demod$/timeconstant"));
}

void ZoomFFTModuleImpl::onThreadStart() {
  setPriorityOfCurrentThread(Priority::TimeCritical);
  addChild(save_->getSaveBackground());
}

}  // namespace detail

ZoomFFTModule::ZoomFFTModule(const ModuleContext& context) : CoreModule(detail::ZoomFFTModuleImpl::make(context)) {}

}  // namespace vexal
