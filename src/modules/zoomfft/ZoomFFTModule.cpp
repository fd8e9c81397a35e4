// The zoom FFT module's parameters and their reactions, its reset and the demodulators it selects.
#include "modules/zoomfft/ZoomFFTModule.h"

#include <algorithm>
#include <optional>
#include <string>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/ConnectionLoss.h"

namespace vexal {
namespace detail {

ZoomFFTModuleImpl::ZoomFFTModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      event_(std::make_unique<QVEvent>()),
      save_(std::make_unique<ModuleSave>(
          *this, SaveBackground::make("SaveBackgroundSpectrum", context.carrier, context.saveBase), kName, kName,
          [this] {
            const std::lock_guard<std::mutex> lock(resultMutex_);
            return holdsData(results_);
          })) {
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
    for (const uint64_t index : filters_.followedOf(device_)) {
      placeholders.set("demod", std::to_string(index));
      const DemodulatorFilterState& filter = filters_.read(device_, index);
      calculations_.emplace(placeholders.expand("/$device$/demods/$demod$/sample"),
                            std::make_shared<BinaryFFT>(static_cast<uint64_t>(bit_), static_cast<uint64_t>(mode_),
                                                        absolute_, overlap_, filter.timeConstant,
                                                        static_cast<uint64_t>(filter.order), timebase_,
                                                        static_cast<FftWindowType>(window_)));
      VEXAL_LOG(debug) << "Will execute zoomFFT on following demodulator " << index;
    }
  }
  const std::lock_guard<std::mutex> lock(resultMutex_);
  results_.clear();
  loopsDone_ = 0;
}

std::string ZoomFFTModuleImpl::cannotMeasure() {
  if (device_.empty()) {
    return "Device has not been set. The parameter 'device' must be set to a device ID in order for the " + name() +
           " module to work.";
  }
  if (calculations_.empty()) {
    return "Nothing to measure: no demodulator sample of the device " + device_ + " is subscribed to the " + name() +
           " module, which transforms only those.";
  }
  return {};
}

void ZoomFFTModuleImpl::prepareSubscribe(const std::string&, bool) {
  // Earlier settings reach the device before the subscription.
  try {
    session().sync();
  } catch (const QVAPIException&) {
    rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Flush command failed.";
  }
}

SubscriptionAcceptance ZoomFFTModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  if (internal) return {};
  // The calculations are made for the module's device only: another's demodulators would be waited for in vain.
  if (!device_.empty() && !equalsIgnoringCase(extractDeviceFromPath(request.path()), device_))
    return {false, nullptr, "It takes the demodulators of its device " + device_ + " only."};
  // Changes of a selected demodulator's filter reach the run loop, which restarts its calculation.
  if (const std::optional<DemodulatorAddress> demod = demodulatorOfSamplePath(request.path())) {
    VEXAL_LOG(status) << "what1: " << request.path().substr(0, request.path().size() - 6)
                      << ", what2: " << demod->demod;
    filters_.follow(demod->device, demod->demod);
    return {};
  }
  // A change of a filter setting the caller subscribed restarts the calculation too (the rate is followed only so).
  if (isDemodulatorFilterPath(request.path())) return {};
  return {false, nullptr, "It takes demodulator samples and the order, time constant and rate of demodulators only."};
}

void ZoomFFTModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&,
                                      bool internal) {
  if (internal) return;
  // Unsubscribing every node leaves the selection as it is; its filter nodes went with the rest.
  if (isAllNodesWildcard(request.path())) {
    filters_.nodesUnsubscribed();
    return;
  }
  if (const std::optional<DemodulatorAddress> demod = demodulatorOfSamplePath(request.path()))
    filters_.unfollow(demod->device, demod->demod);
}

void ZoomFFTModuleImpl::onThreadStart() {
  setPriorityOfCurrentThread(Priority::TimeCritical);
  addChild(save_->getSaveBackground());
}

}  // namespace detail

ZoomFFTModule::ZoomFFTModule(const ModuleContext& context) : CoreModule(detail::ZoomFFTModuleImpl::make(context)) {}

}  // namespace vexal
