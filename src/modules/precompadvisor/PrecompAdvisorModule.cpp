// The precompensation advisor's parameters, change handlers, result waves and run step.
#include "modules/precompadvisor/PrecompAdvisorModule.h"

#include <chrono>
#include <limits>
#include <utility>

#include "control/precomp/PrecompFilters.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "nodes/NodePath.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {
namespace detail {

namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr double kLowestDouble = std::numeric_limits<double>::lowest();
constexpr auto kStepSleep = std::chrono::milliseconds(5);
constexpr double kPollSeconds = 0.1;
constexpr int64_t kPollTimeoutMs = 50;
constexpr const char* kSampleClockPath = "/$device$/system/clocks/sampleclock/freq";
// Matches every device, so the subscription of the device used before can be dropped without
// knowing its name.
constexpr const char* kAnySampleClockPath = "/*/system/clocks/sampleclock/freq";

/// A time-domain result wave: grid, x and zeros.
CoreAdvisorWave timeWave(const std::vector<double>& grid, const std::vector<double>& x) {
  return CoreAdvisorWave(static_cast<CoreAdvisorWave::AdvisorResultType_enum>(1), 0, grid, x,
                         std::vector<double>(grid.size(), 0.0));
}

/// Equal length and elements; NaN equals nothing.
bool sameElements(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

}  // namespace

PrecompAdvisorImpl::PrecompAdvisorImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) {
  // Comes first because onInputChanged works through the parameter handles. With the default
  // source 0 that handler needs no instrument.
  declareParameters();
  // The step wave, the latency and both filtered waves exist before the first read.
  onInputChanged();
}

void PrecompAdvisorImpl::declareParameters() {
  ModuleParameterRegistry& p = parameters();
  const auto toggled = [this] { onFilterToggled(); };
  const auto input = [this] { onInputChanged(); };
  const ModuleParamLimits<double> any{kLowestDouble, kMaxDouble};
  const ModuleParamLimits<double> positive{0.0, kMaxDouble};
  const ModuleParamLimits<int64_t> onOff{0, 1};
  for (std::size_t n = 0; n < exponentials_.size(); ++n) {
    const PlaceholderMap stage("expindex", std::to_string(n));
    const auto exponential = [this] { onExponentialChanged(); };
    ExponentialParams& e = exponentials_[n];
    e.enable =
        p.unbound<int64_t>(stage.expand("exponentials/$expindex$/enable"), 0, {.limits = onOff, .onChange = toggled});
    e.timeConstant = p.unbound<double>(stage.expand("exponentials/$expindex$/timeconstant"), 1e-6,
                                       {.limits = any, .onChange = exponential});
    e.amplitude = p.unbound<double>(stage.expand("exponentials/$expindex$/amplitude"), 0.0,
                                    {.limits = any, .onChange = exponential});
  }
  highpassEnableParam_ = p.unbound<int64_t>("highpass/0/enable", 0, {.limits = onOff, .onChange = toggled});
  highpassTimeConstantParam_ =
      p.unbound<double>("highpass/0/timeconstant", 1e-6, {.limits = any, .onChange = [this] { onHighpassChanged(); }});
  bounceEnableParam_ = p.unbound<int64_t>("bounces/0/enable", 0, {.limits = onOff, .onChange = toggled});
  const auto bounce = [this] { onBounceChanged(); };
  bounceDelayParam_ = p.unbound<double>("bounces/0/delay", 5e-9, {.limits = positive, .onChange = bounce});
  bounceAmplitudeParam_ = p.unbound<double>("bounces/0/amplitude", 0.0, {.limits = {-1.0, 1.0}, .onChange = bounce});
  firEnableParam_ = p.unbound<int64_t>("fir/enable", 0, {.limits = onOff, .onChange = toggled});
  // A leading 1 followed by zeros is the unit impulse, which leaves a signal unchanged under
  // convolution.
  std::vector<double> identity(precomp::kFirCoefficientCount, 0.0);
  identity[0] = 1.0;
  firCoefficientsParam_ = p.unbound<std::vector<double>>("fir/coefficients", identity,
                                                         {.onChange = [this] { onFirCoefficientsChanged(); }});
  inputVectorParam_ = p.unbound<std::vector<double>>("wave/input/inputvector", {}, {.onChange = input});
  inputSamplingFreqParam_ =
      p.unbound<double>("wave/input/samplingfreq", 2.4e9, {.limits = positive, .onChange = input});
  inputDelayParam_ = p.unbound<double>("wave/input/delay", 0.0, {.limits = any, .onChange = input});
  inputGainParam_ = p.unbound<double>("wave/input/gain", 1.0, {.limits = any, .onChange = input});
  inputOffsetParam_ = p.unbound<double>("wave/input/offset", 0.0, {.limits = any, .onChange = input});
  statusParam_ = p.unbound<std::string>("wave/input/statusstring", "", {.flags = kParamReadOnly});
  lengthParam_ = p.unbound<int64_t>("wave/input/length", 1500, {.onChange = input});
  sourceParam_ = p.unbound<int64_t>("wave/input/source", 0, {.onChange = input});
  // The index counts channels, two to an AWG: 5 addresses channel 1 of AWG 2, as devicePath
  // divides by 2 and loadAwgWave takes the remainder.
  awgIndexParam_ =
      p.unbound<int64_t>("wave/input/awgindex", 0, {.limits = {0, 8}, .onChange = [this] { onAwgIndexChanged(); }});
  waveIndexParam_ = p.unbound<int64_t>("wave/input/waveindex", 0,
                                       {.limits = {0, 16000}, .onChange = [this] { requestAwgDescriptors(); }});
  initialWaveParam_ = p.wave("wave/output/initialwave");
  forwardWaveParam_ = p.wave("wave/output/forwardwave");
  backwardWaveParam_ = p.wave("wave/output/backwardwave");
  latencyEnableParam_ =
      p.unbound<int64_t>("latency/enable", 0, {.limits = onOff, .onChange = [this] { onLatencyToggled(); }});
  latencyParam_ = p.unbound<double>("latency/value", 0.0, {.limits = positive, .flags = kParamReadOnly});
  // Read-only for callers, yet with a handler: step sets it from the instrument's clock, and the
  // handler then recomputes what depends on the rate.
  samplingFreqParam_ =
      p.unbound<double>("samplingfreq", 2.4e9,
                        {.limits = positive, .flags = kParamReadOnly, .onChange = [this] { onSamplingFreqChanged(); }});
  deviceParam_ = p.unbound<std::string>("device", "", {.onChange = [this] { onDeviceChanged(); }});
}

// Takes a fresh snapshot of the parameters at each call, so a handler has to store snapped values
// before it asks for the latency or the waves.
precomp::PrecompSettings PrecompAdvisorImpl::settings() const {
  precomp::PrecompSettings s;
  for (std::size_t n = 0; n < exponentials_.size(); ++n) {
    const ExponentialParams& e = exponentials_[n];
    s.exponentials[n] = {e.enable.value() != 0, e.timeConstant.value(), e.amplitude.value()};
  }
  s.highpassEnabled = highpassEnableParam_.value() != 0;
  s.highpassTimeConstant = highpassTimeConstantParam_.value();
  s.bounceEnabled = bounceEnableParam_.value() != 0;
  s.bounceDelay = bounceDelayParam_.value();
  s.bounceAmplitude = bounceAmplitudeParam_.value();
  s.firEnabled = firEnableParam_.value() != 0;
  s.firCoefficients = firCoefficientsParam_.value();
  return s;
}

// Serves the instrument only: without a device the waves follow the change handlers alone. With
// one, polled events bring the sample clock and the AWG descriptors.
void PrecompAdvisorImpl::step() {
  rest(kStepSleep);
  if (deviceParam_.value().empty()) return;
  CoreNodeTree tree;
  session().pollInto(kPollSeconds, kPollTimeoutMs, tree, 0);
  const std::string clockPath = devicePath(kSampleClockPath);
  // The event serves as a trigger; the value itself is read from the session.
  if (tree.count(clockPath) != 0) samplingFreqParam_.set(session().getDouble(clockPath));
  // Descriptor events are ignored unless the AWG is the selected source, since onAwgIndexChanged
  // subscribes them whatever the source is.
  if (sourceParam_.value() == 2) processAwgDescriptors(tree);
}

void PrecompAdvisorImpl::onReconnected() {
  if (!deviceParam_.value().empty()) onDeviceChanged();
}

void PrecompAdvisorImpl::onFilterToggled() {
  // The latency comes before the waves because updateWaves may shift the forward wave's grid by
  // the value stored here. The other handlers keep the same order.
  updateLatency();
  updateWaves();
}

void PrecompAdvisorImpl::onExponentialChanged() {
  for (ExponentialParams& e : exponentials_) {
    // Every stage is snapped again, not only the changed one, which also makes this handler fit
    // for a new sampling rate. The silent writes avoid running it again for each stored value.
    const auto [timeConstant, amplitude] = precomp::snapExponential(e.timeConstant.value(), e.amplitude.value(), fs());
    e.timeConstant.setSilent(timeConstant);
    e.amplitude.setSilent(amplitude);
  }
  updateLatency();
  updateWaves();
}

void PrecompAdvisorImpl::onHighpassChanged() {
  const double current = highpassTimeConstantParam_.value();
  const double snapped = precomp::snapHighpass(current, fs());
  // The rerun ends only when snapping a snapped value returns it unchanged; snapHighpass has to
  // keep that property.
  if (!(snapped == current)) {
    // Runs this handler again with the snapped value.
    highpassTimeConstantParam_.set(snapped);
    return;
  }
  if (highpassEnableParam_.value() != 0) {
    updateLatency();
    updateWaves();
  }
}

void PrecompAdvisorImpl::onBounceChanged() {
  const double current = bounceDelayParam_.value();
  const double snapped = precomp::snapBounceDelay(current, fs());
  // An unsnapped delay skips the computation and is stored below; that change runs this handler
  // again, which then finds it snapped.
  if (snapped == current && bounceEnableParam_.value() != 0) {
    updateLatency();
    updateWaves();
    return;
  }
  bounceDelayParam_.set(snapped);
}

void PrecompAdvisorImpl::onFirCoefficientsChanged() {
  const std::vector<double> normalized = precomp::normalizeFirCoefficients(firCoefficientsParam_.value());
  if (!sameElements(normalized, firCoefficientsParam_.value())) firCoefficientsParam_.set(normalized);
  updateLatency();
  updateWaves();
}

// Rebuilds the initial wave from the selected source (0 step, 1 impulse, 2 AWG, 3 the caller's
// vector) and then filters it. The AWG wave arrives later: until step has processed the
// descriptors, the updates at the end work on the former initial wave.
void PrecompAdvisorImpl::onInputChanged() {
  switch (sourceParam_.value()) {
  case 0:
    clampInputLength();
    publishInitialWave(precomp::makeStepWave(lengthParam_.value(), fs()));
    break;
  case 1:
    clampInputLength();
    publishInitialWave(precomp::makeImpulseWave(lengthParam_.value(), fs()));
    break;
  case 2: requestAwgDescriptors(); break;
  case 3:
    // On failure resampleInputVector has already set the status text and published no new wave, so
    // the former one stays.
    if (resampleInputVector())
      statusParam_.set(std::string("OK"));
    else
      VEXAL_LOG(warning) << "precompensationAdvisor: " << statusParam_.value();
    break;
  default:
    // Builds the step wave through this handler.
    sourceParam_.set(0);
    break;
  }
  updateLatency();
  updateWaves();
}

// The switch moves only the time grid, so the samples kept in forward_ are published again without
// filtering.
void PrecompAdvisorImpl::onLatencyToggled() { publishForwardWave(); }

// Snapped values and time grids depend on the sampling rate. The filters come first and the input
// last, so the final waves combine a new initial wave with settings snapped for the new rate.
void PrecompAdvisorImpl::onSamplingFreqChanged() {
  onExponentialChanged();
  onHighpassChanged();
  onBounceChanged();
  onInputChanged();
}

void PrecompAdvisorImpl::onAwgIndexChanged() {
  if (deviceParam_.value().empty()) return;
  // The wildcard drops whichever of the device's AWGs was subscribed before, leaving only the
  // selected one. Indices 4 and 5 both lead to AWG 2.
  session().unsubscribe(NodePath(devicePath("/$device$/awgs/*/waveform/descriptors")));
  session().subscribe(NodePath(devicePath("/$device$/awgs/$index$/waveform/descriptors")));
}

void PrecompAdvisorImpl::onDeviceChanged() {
  session().unsubscribe(NodePath(kAnySampleClockPath));
  const NodePath clock(devicePath(kSampleClockPath));
  session().subscribe(clock);
  // Requests the present clock as an event, so step picks it up even if the clock does not change
  // afterwards.
  session().getAsEvent(clock);
  onAwgIndexChanged();
}

void PrecompAdvisorImpl::publishInitialWave(const precomp::TimeWave& wave) {
  initial_ = wave;
  initialWaveParam_->setWave(timeWave(initial_.grid, initial_.x));
}

void PrecompAdvisorImpl::updateWaves() {
  const precomp::PrecompSettings s = settings();
  // Both filtered waves are computed from the initial wave, not one from the other; forward_ is
  // kept for publishing again with another grid.
  forward_ = precomp::forwardWave(s, fs(), initial_.x);
  forwardWaveParam_->setWave(timeWave(initial_.grid, forward_));
  if (latencyEnableParam_.value() != 0) publishForwardWave();
  backwardWaveParam_->setWave(timeWave(initial_.grid, precomp::backwardWave(s, fs(), initial_.x)));
}

void PrecompAdvisorImpl::publishForwardWave() {
  // Works on a copy: shifting initial_.grid itself would add the latency again at each
  // publication.
  std::vector<double> grid = initial_.grid;
  if (latencyEnableParam_.value() != 0)
    for (double& t : grid) t += latencyParam_.value();
  forwardWaveParam_->setWave(timeWave(grid, forward_));
}

void PrecompAdvisorImpl::updateLatency() {
  // Converts cycles to seconds: 24 cycles at 2.4e9 Hz give 10 ns.
  latencyParam_.set(static_cast<double>(precomp::latencyCycles(settings())) / fs());
}

}  // namespace detail

PrecompAdvisor::PrecompAdvisor(const ModuleContext& context) : CoreModule(detail::PrecompAdvisorImpl::make(context)) {}

}  // namespace vexal
