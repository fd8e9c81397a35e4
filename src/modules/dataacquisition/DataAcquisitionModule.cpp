// The data acquisition module's parameters and their reactions: recording window, buffers, grid
// and spectrum settings kept consistent with each other and with the device.
#include "modules/dataacquisition/DataAcquisitionModule.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "modules/framework/ConnectionLoss.h"
#include "nodes/NodePath.h"
#include "session/DeviceFeatures.h"

namespace vexal {
namespace detail {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr double kDoubleMax = std::numeric_limits<double>::max();
// 2^23 columns with the spectrum enabled and 2^30 without; columnLimit() chooses between them.
constexpr uint64_t kSpectrumColumnLimit = 8388608;
constexpr uint64_t kColumnLimit = 1073741824;
/// Buffers every data node keeps at most. A longer recording time (delay and duration) is cut to what
/// they hold, so that a huge time cannot make each node keep billions of chunks; at the lowest refresh
/// rate they hold more than eleven days.
constexpr uint64_t kMaxBufferCount = 100'000;

// The steady clock does not follow changes of the system time, so refresh deadlines computed from
// it cannot jump.
int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Seconds in whole microseconds, as nanoseconds.
int64_t microsecondsAsNs(double seconds) { return static_cast<int64_t>(seconds * 1e6) * 1000; }

}  // namespace

// Gives the module's own view of a consumer's signal info. A null pointer and an info of another
// type both fail the cast and end in the same exception. The reference is valid only as long as
// the info it was taken from lives.
const DataAcquisitionModuleSigInfo& DataAcquisitionModuleSigInfo::get(const std::shared_ptr<ModuleSigInfo>& info) {
  const auto* own = dynamic_cast<const DataAcquisitionModuleSigInfo*>(info.get());
  if (own == nullptr) VEXAL_THROW(QVException("Signal info missing - check subscription."));
  return *own;
}

// queues_ is handed to the FFT calculation while the members are initialised, so it must be
// declared before fftCalc_: members are initialised in order of declaration, not in the order
// written here.
DataAcquisitionModuleImpl::DataAcquisitionModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      event_(std::make_unique<QVEvent>()),
      queues_(std::make_shared<MetaDataQueues>()),
      fftCalc_(FFTCalc::make(context.carrier, queues_)),
      save_(std::make_unique<ModuleSave>(
          *this, SaveBackground::make("SaveBackgroundSWTrigger", context.carrier, context.saveBase), kName, "DAQ",
          [this] { return holdsData(results_); })) {
  lastRefresh_ = monotonicNs();
  setRefreshDeadline(lastRefresh_);
  // bufferEnds_ has one entry fewer than there are buffers. resizeBuffers() keeps this relation
  // and uses the same filler value 1.
  bufferEnds_.assign(bufferCount_ - 1, 1);
  declareParameters();
  // settings_.endless is a copy of endless_. The change action keeps it up to date later, but the
  // starting value has to be copied here.
  settings_.endless = endless_;
}

DataAcquisitionModuleImpl::~DataAcquisitionModuleImpl() = default;

// Registers every parameter with its limits and change action. A bound parameter works directly on
// the member passed to it. An unbound one holds its own value, and where the module needs that
// value in a narrower type or through a setter, the change action carries it over.
void DataAcquisitionModuleImpl::declareParameters() {
  ModuleParameterRegistry& p = parameters();
  const auto reset = [this] { resetStateIfRunning(); };
  enableParam_ = p.unbound<int64_t>("enable", 0, {.limits = {0, 1}, .onChange = [this] { onEnable(); }});
  bufferSizeParam_ = p.unbound<double>("buffersize", bufferTime_, {.flags = kParamReadOnly});
  bufferCountParam_ = p.unbound<int64_t>("buffercount", static_cast<int64_t>(bufferCount_), {.flags = kParamReadOnly});
  // Within these limits a buffer lasts from 5 ms at 200 Hz to 10 s at 0.1 Hz, unless
  // minBufferTime_ is longer.
  refreshRateParam_ = p.bound(
      "refreshrate", refreshRate_,
      {.limits = {0.1, 200.0,
                  "A refresh rate smaller than %3$.1f Hz is not beneficial due to long refresh times. Will clamp "
                  "refresh rate.",
                  "A refresh rate larger than %3$.1f Hz is not beneficial due to large processing load. Will clamp "
                  "refresh rate."},
       .onChange = [this] { reconcileRecordingTime(); }});
  flagsParam_ = p.unbound<int64_t>("flags", flags_, {.onChange = [this] { checkFlags(); }});
  clearHistoryParam_ = p.bound("clearhistory", clearHistory_, {.limits = {0, 1}});
  p.bound("historylength", historyLength_, {.limits = {0, 1000000}});
  deviceParam_ = p.bound("device", device_, {.onChange = [this] { onChangeDevice(); }});
  p.bound("endless", endless_, {.limits = {0, 1}, .onChange = [this] { settings_.endless = endless_; }});
  triggeredParam_ = p.unbound<int64_t>("triggered", 0, {.limits = {0, 1}, .flags = kParamReadOnly});
  // Works like a push button: setting 1 records a pending manual trigger and puts the parameter
  // back to 0. The early return makes a change to 0 do nothing.
  forceTriggerParam_ = p.bound("forcetrigger", forceTrigger_, {.limits = {0, 1}, .onChange = [this] {
                                                                 if (!forceTrigger_) return;
                                                                 manualTriggerPending_ = true;
                                                                 forceTrigger_ = false;
                                                                 forceTriggerParam_.set(0);
                                                               }});
  p.bound("awgcontrol", awgControl_, {.limits = {0, 1}});
  p.bound("preview", preview_, {.limits = {0, 1}});
  p.bound("fft/absolute", fftAbsolute_, {.limits = {0, 1}});
  windowParam_ = p.unbound<int64_t>(
      "fft/window", windowType_,
      {.limits = {0, kInt64Max}, .onChange = [this] { windowType_ = static_cast<int32_t>(windowParam_.value()); }});
  p.bound("spectrum/enable", spectrumEnabled_, {.limits = {0, 1}, .onChange = [this] { onSpectrumEnable(); }});
  frequencySpanParam_ = p.bound("spectrum/frequencyspan", frequencySpan_,
                                {.limits = {0.1, 6.0e8}, .onChange = [this] { onFrequencySpan(); }});
  autoBandwidthParam_ =
      p.bound("spectrum/autobandwidth", autoBandwidth_, {.limits = {0, 1}, .onChange = [this] { onAutoBandwidth(); }});
  p.bound("spectrum/overlapped", overlapped_, {.limits = {0, 1}, .onChange = [this] { continuousStarted_ = false; }});
  p.bound("triggernode", settings_.triggernode, {.onChange = reset});
  p.bound("type", settings_.type, {.limits = {0, 8}, .onChange = reset});
  p.bound("edge", settings_.edge, {.limits = {1, 3}});
  p.bound("count", settings_.count, {.limits = {1, kInt64Max}});
  levelParam_ = p.bound("level", settings_.level, {.limits = {-10.0, 10.0}});
  hysteresisParam_ = p.unbound<double>(
      "hysteresis", settings_.hysteresis,
      {.limits = {-10.0, 10.0}, .onChange = [this] { settings_.setHysteresis(hysteresisParam_.value()); }});
  findLevelParam_ = p.bound("findlevel", settings_.findlevel, {.limits = {0, 1}});
  p.bound("holdoff/count", settings_.holdoffCount, {.limits = {0, kInt64Max}});
  p.bound("holdoff/time", settings_.holdoffTime, {.limits = {0.0, kDoubleMax}});
  delayParam_ = p.bound("delay", settings_.delay, {.onChange = [this] { readjustDelay(); }});
  durationParam_ = p.bound("duration", settings_.duration,
                           {.limits = {0.0, kDoubleMax}, .onChange = [this] { reconcileRecordingTime(); }});
  p.bound("bandwidth", settings_.bandwidth, {.limits = {0.0, kDoubleMax}});
  p.bound("bits", settings_.bits);
  p.bound("bitmask", settings_.bitmask);
  p.bound("pulse/min", settings_.pulseMin, {.limits = {0.0, kDoubleMax}});
  p.bound("pulse/max", settings_.pulseMax, {.limits = {0.0, kDoubleMax}});
  p.bound("eventcount/mode", settings_.eventcountMode);
  // The mode is compared before it is stored, because a spacing found under the old mode must not
  // be used by onGridCols() to compute a duration under the new one.
  gridModeParam_ = p.unbound<int64_t>("grid/mode", settings_.gridMode,
                                      {.limits = {1, 4}, .onChange = [this] {
                                         const auto mode = static_cast<int32_t>(gridModeParam_.value());
                                         if (mode != settings_.gridMode) gridSpacingKnown_ = false;
                                         settings_.gridMode = mode;
                                       }});
  gridColsParam_ = p.bound("grid/cols", settings_.gridCols,
                           {.limits = {2, kSpectrumColumnLimit}, .onChange = [this] { onGridCols(); }});
  gridRowsParam_ =
      p.bound("grid/rows", settings_.gridRows, {.limits = {1, 16381}, .onChange = [this] { onGridRows(); }});
  gridRepetitionsParam_ = p.bound("grid/repetitions", settings_.gridRepetitions,
                                  {.limits = {1, kInt64Max}, .onChange = [this] { onGridRepetitions(); }});
  // Shares its action with "grid/waterfall", so switching row repetition off while the waterfall
  // is on is undone at once.
  rowRepetitionParam_ = p.bound("grid/rowrepetition", settings_.gridRowrepetition,
                                {.limits = {0, 1}, .onChange = [this] { onWaterfall(); }});
  directionParam_ = p.unbound<int64_t>("grid/direction", settings_.gridDirection,
                                       {.limits = {0, 2}, .onChange = [this] {
                                          settings_.gridDirection = static_cast<int32_t>(directionParam_.value());
                                        }});
  p.bound("grid/waterfall", waterfall_, {.limits = {0, 1}, .onChange = [this] { onWaterfall(); }});
  p.bound("grid/overwrite", overwrite_, {.limits = {0, 1}});

  // Registered with the settings' mode 0; the module starts in exact mode.
  gridModeParam_.set(4);
}

// Sets the next refresh one buffer time after the given moment, which must come from the same
// clock as monotonicNs().
void DataAcquisitionModuleImpl::setRefreshDeadline(int64_t from) {
  refreshDeadline_ = from + microsecondsAsNs(bufferTime_);
}

// Starting clears the finished state before the reset, and stopping sets it. assembleFrame() ends
// an acquisition in the same state, finished and not enabled, when the last grid is done.
void DataAcquisitionModuleImpl::onEnable() {
  enabled_ = enableParam_.value() != 0;
  if (enabled_) {
    setFinished(false);
    resetStateIfRunning();
  } else {
    setFinished(true);
  }
}

// Keeps at least one device tick per column: 1000 columns at a time base of 2 microseconds need 2
// ms. A shorter duration is raised in both the setting and the parameter, so that the two agree.
void DataAcquisitionModuleImpl::checkDuration() {
  const double minimum = static_cast<double>(settings_.gridCols) * timeBase_;
  if (settings_.duration < minimum) {
    VEXAL_LOG(warning) << "Duration must not be smaller or equal to zero and must be at least the device time base "
                          "times the number of grid columns. Will change it to "
                       << minimum;
    settings_.duration = minimum;
    durationParam_.set(minimum);
  }
}

// Fits the buffers to the recording window, in an order that matters: first a valid duration, then
// the buffer time from the refresh rate, then the number of buffers, and last the delay and
// duration cut to what those buffers hold.
void DataAcquisitionModuleImpl::reconcileRecordingTime() {
  checkDuration();
  if (refreshRate_ > 0) {
    bufferTime_ = std::max(1.0 / refreshRate_, minBufferTime_);
    bufferSizeParam_.set(bufferTime_);
  }
  // At 10 Hz a buffer lasts 0.1 s. With a delay of -0.25 s, a duration of 1 s and a minBufferTime_
  // of 0.02 s this gives 1.27 / 0.1, rounded up to 13, so 14 buffers. The negated comparison below
  // also sends NaN to the maximum, and the minimum of 2 leaves bufferEnds_ at least one entry.
  const double n = std::ceil((std::abs(settings_.delay) + settings_.duration + minBufferTime_) / bufferTime_);
  // Compared before the conversion, which has no value for a number beyond the integer's range.
  const uint64_t count = !(n < static_cast<double>(kMaxBufferCount))
                             ? kMaxBufferCount
                             : std::max<uint64_t>(static_cast<uint64_t>(std::max(n, 0.0)) + 1, 2);
  if (count != bufferCount_) resizeBuffers(count);
  // Must follow the resize, since the available span is computed from bufferCount_.
  readjustDelay();
  continuousStarted_ = false;
  // The buffer time may have changed, so the deadline is computed again from the last refresh and
  // not from now.
  setRefreshDeadline(lastRefresh_);
  VEXAL_LOG(status) << "Updated the Data Acquisition Module buffer size automatically to " << bufferTime_
                    << "s in order to match the requested recording time.";
}

// Changes the number of buffers in all data nodes and in the ring of buffer ends together. The
// count must be at least 2, because the ring holds count - 1 entries and its size is used as a
// divisor.
void DataAcquisitionModuleImpl::resizeBuffers(uint64_t count) {
  bufferCount_ = count;
  bufferCountParam_.set(static_cast<int64_t>(count));
  for (auto& [path, node] : dataNodes_) node->resizeChunks(count);
  // Shrinking puts the ring in order of age before cutting it. With 4 entries and a head of 6, the
  // oldest is at index 2: the rotation brings it to the front, and for a count of 3 the two oldest
  // are erased. Index 0 is then the oldest entry, hence the new head.
  if (bufferEnds_.size() > count - 1) {
    // The newest count - 1 entries, oldest first, are the ones just before the head.
    std::rotate(bufferEnds_.begin(), bufferEnds_.begin() + static_cast<std::ptrdiff_t>(ringHead_ % bufferEnds_.size()),
                bufferEnds_.end());
    bufferEnds_.erase(bufferEnds_.begin(), bufferEnds_.end() - static_cast<std::ptrdiff_t>(count - 1));
    ringHead_ = 0;
  }
  bufferEnds_.resize(count - 1, 1);
  continuousStarted_ = false;
}

// Limits delay and duration to the span the buffers can hold, with one buffer and minBufferTime_
// kept in reserve. 5 buffers of 0.5 s with a minimum of 0.1 s give 4 * 0.5 - 0.1 = 1.9 s.
void DataAcquisitionModuleImpl::readjustDelay() {
  const double span = static_cast<double>(bufferCount_ - 1) * bufferTime_ - minBufferTime_;
  if (settings_.delay < -span) {
    settings_.delay = -span;
    delayParam_.set(-span);
  }
  if (span < settings_.delay + settings_.duration) {
    VEXAL_LOG(status) << "Readjustment of duration " << span << " " << settings_.delay + settings_.duration;
    // The duration is kept if it fits by itself, and the delay gives way. In a span of 1.9 s, a
    // delay of 1 s with a duration of 1.5 s becomes a delay of 0.4 s. The duration has to be cut
    // first, because the new delay is computed from it.
    settings_.duration = std::min(settings_.duration, span);
    settings_.delay = std::min(span - settings_.duration, settings_.delay);
    delayParam_.set(settings_.delay);
    durationParam_.set(settings_.duration);
  }
}

// Flags 1 and 2 bring a warning but stay in the value, while flag 8 is forced on in both the
// member and the parameter. A value of 3 gives two warnings and becomes 11.
void DataAcquisitionModuleImpl::checkFlags() {
  const int64_t value = flagsParam_.value();
  flags_ = static_cast<int32_t>(value);
  if ((value & 2) != 0) {
    VEXAL_LOG(warning) << "Flag 'align' (" << 2 << ") is not supported by " << moduleName() << " and will be ignored.";
  }
  if ((value & 1) != 0) {
    VEXAL_LOG(warning) << "Flag 'fill' (" << 1 << ") is not supported by " << moduleName() << " and will be ignored.";
  }
  if ((value & 8) == 0) {
    flags_ |= 8;
    flagsParam_.set(value | 8);
  }
}

void DataAcquisitionModuleImpl::onChangeDevice() {
  // An empty name leaves the family, type and time base of the previous device in place.
  if (device_.empty()) return;
  // The whole name has to match, in upper or lower case: "DEV12" is accepted, while "dev",
  // "dev12a" and a list such as "dev1,dev2" are refused before any of them gets into a node path.
  static const boost::regex deviceId("dev[0-9]+", boost::regex::icase);
  if (!boost::regex_match(device_, deviceId))
    VEXAL_THROW(QVAPIException("Device serial '" + device_ + "' is ill formed"));
  deviceFamily_ = getDeviceFamily(session(), device_);
  deviceType_ = getDeviceType(device_);
  const PlaceholderMap placeholders("device", device_);
  // This time base turns ticks into seconds throughout the module: for the shortest duration, the
  // trigger delay and the column spacing of the grids.
  timeBase_ = session().getDouble(NodePath(placeholders.expand("/$device$/system/properties/timebase")));
}

uint64_t DataAcquisitionModuleImpl::columnLimit() const {
  return spectrumEnabled_ ? kSpectrumColumnLimit : kColumnLimit;
}

// Enabling the spectrum lowers the column limit, so a wider grid is cut to it before the state is
// reset. Disabling it needs no reset here.
void DataAcquisitionModuleImpl::onSpectrumEnable() {
  if (settings_.gridCols > columnLimit()) {
    settings_.gridCols = static_cast<uint32_t>(columnLimit());
    gridColsParam_.set(settings_.gridCols);
  }
  if (spectrumEnabled_) resetStateIfRunning();
}

// Keeps the refresh rate from exceeding the span, which forceSpectrumRate() also uses as the
// sample rate. With a span of 4 Hz, a refresh rate of 5 Hz is lowered to 2 Hz.
void DataAcquisitionModuleImpl::onFrequencySpan() {
  if (refreshRate_ > frequencySpan_) {
    refreshRate_ = frequencySpan_ * 0.5;
    refreshRateParam_.set(refreshRate_);
  }
  if (spectrumEnabled_) resetStateIfRunning();
}

// Setting the parameter is a one-time request, cleared once it has been served. forceBandwidth()
// reads autoBandwidth_ itself, so it has to run before the flag is cleared, and wasSet remembers
// the request for the reset.
void DataAcquisitionModuleImpl::onAutoBandwidth() {
  const bool wasSet = autoBandwidth_;
  forceBandwidth();
  autoBandwidth_ = false;
  autoBandwidthParam_.set(0);
  if (wasSet) resetStateIfRunning();
}

// Brings the column count into range first, because the duration is derived from it below. In grid
// mode 4 the duration follows the columns; in the other modes it is just raised when it is too
// short for them.
void DataAcquisitionModuleImpl::onGridCols() {
  if (settings_.gridCols < 2) {
    settings_.gridCols = 2;
    gridColsParam_.set(2);
  }
  if (settings_.gridCols > columnLimit()) {
    settings_.gridCols = static_cast<uint32_t>(columnLimit());
    gridColsParam_.set(settings_.gridCols);
  }
  if (settings_.gridMode != 4) {
    checkDuration();
  } else if (gridSpacingKnown_) {
    // 500 columns at a spacing of 8 ticks and a time base of 1 microsecond give 4 ms. Until the
    // spacing is known, the duration is left as it is.
    settings_.duration = static_cast<double>(settings_.gridCols) * static_cast<double>(gridSpacing_) * timeBase_;
    VEXAL_LOG(status) << "Updating duration to " << settings_.duration << "s (" << gridSpacing_ << ")"
                      << " due to a column size change.";
    durationParam_.set(settings_.duration);
  }
  resetStateIfRunning();
}

void DataAcquisitionModuleImpl::onGridRows() {
  if (settings_.gridRows == 0) {
    settings_.gridRows = 1;
    gridRowsParam_.set(1);
  }
  resetStateIfRunning();
}

// Needs no reset, unlike a change of rows or columns: assembleFrame() reads the number of
// repetitions anew for each frame.
void DataAcquisitionModuleImpl::onGridRepetitions() {
  if (settings_.gridRepetitions == 0) {
    settings_.gridRepetitions = 1;
    gridRepetitionsParam_.set(1);
  }
}

// A waterfall implies row repetition, so that is switched on along with it in both the setting and
// the parameter. It is not switched off again when the waterfall ends.
void DataAcquisitionModuleImpl::onWaterfall() {
  if (waterfall_ && !settings_.gridRowrepetition) {
    settings_.gridRowrepetition = true;
    rowRepetitionParam_.set(1);
  }
  resetStateIfRunning();
}

// Sets the time constant of every followed demodulator to suit the frequency span, and does
// nothing unless both the spectrum and the automatic bandwidth are on. The position in a device's
// list is the demodulator number in the node path.
void DataAcquisitionModuleImpl::forceBandwidth() {
  if (!spectrumEnabled_ || !autoBandwidth_) return;
  try {
    PlaceholderMap placeholders;
    for (const auto& [device, demods] : filters_.records()) {
      placeholders.set("device", device);
      for (size_t n = 0; n < demods.size(); ++n) {
        const DemodulatorFilterState& demod = demods[n];
        // An order of 0 has to be skipped because the exponent below divides by it.
        if (!demod.followed || demod.order == 0) continue;
        const double k = static_cast<double>(demod.order);
        // h is the frequency ratio over which a slope of 6 dB per octave and order falls by 40 dB.
        // For order 4 it is 2^(40/24), about 3.17, so a span of 1000 Hz gives a 3 dB frequency f
        // of about 79 Hz. The time constant follows from f, whose lower bound avoids a division by
        // zero.
        const double h = std::pow(2.0, 40.0 / (6.0 * k));
        const double f = frequencySpan_ / (4.0 * h);
        const double tc = DemodulatorFilter(demod.order).factor3dB() / (2 * std::numbers::pi * std::max(f, 1e-15));
        placeholders.set("demod", std::to_string(n));
        session().setDouble(NodePath(placeholders.expand("/$device$/demods/$demod$/timeconstant")), tc);
        VEXAL_LOG(status) << "Forcing tc " << tc << "s, order " << demod.order << ", rate " << frequencySpan_ << "Hz.";
      }
    }
  } catch (const QVAPIException&) {
    // Unless this call throws, a node that could not be set ends the loop with a warning, and the
    // demodulators after it keep their settings.
    rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Failed to force device nodes for spectrum operation.";
  }
}

// Makes the sample rate of every followed demodulator equal to the frequency span. Unlike
// forceBandwidth() it does not depend on the automatic bandwidth, and it includes demodulators of
// order 0.
void DataAcquisitionModuleImpl::forceSpectrumRate() {
  if (!spectrumEnabled_) return;
  try {
    PlaceholderMap placeholders;
    for (const auto& [device, demods] : filters_.records()) {
      placeholders.set("device", device);
      for (size_t n = 0; n < demods.size(); ++n) {
        if (!demods[n].followed) continue;
        placeholders.set("demod", std::to_string(n));
        session().setDouble(NodePath(placeholders.expand("/$device$/demods/$demod$/rate")), frequencySpan_);
      }
    }
  } catch (const QVAPIException&) {
    rethrowConnectionLoss();
    VEXAL_LOG(warning) << "Failed to force device nodes for spectrum operation.";
  }
}

// Compares against the time that assembleFrame() stores after it has written a frame to all its
// grids, so a half-written frame is not announced as new.
bool DataAcquisitionModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkNewData(lastTimestamp, lastOutputTime_.load());
}

// Has to run on the module's own thread, because the priority is set for whichever thread makes
// the call. The FFT calculation and the background saving are attached as children here.
void DataAcquisitionModuleImpl::onThreadStart() {
  setPriorityOfCurrentThread(Priority::TimeCritical);
  addChild(fftCalc_);
  addChild(save_->getSaveBackground());
}

}  // namespace detail

// The public object holds no logic of its own: it creates the implementation and hands it to the
// base class.
DataAcquisitionModule::DataAcquisitionModule(const ModuleContext& context)
    : CoreModule(detail::DataAcquisitionModuleImpl::make(context)) {}

}  // namespace vexal
