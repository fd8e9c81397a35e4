// The PID advisor's parameters, their change reactions and its run step.
#include "modules/pidadvisor/PidAdvisorModule.h"

#include <chrono>
#include <complex>
#include <limits>
#include <vector>

#include "control/pid/Advise.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumericHelpers.h"
#include "modules/framework/ConnectionLoss.h"
#include "nodes/records/CoreWaves.h"

namespace vexal {
namespace detail {

namespace {

// As an upper limit it leaves the parameter bounded only from below.
constexpr double kMaxDouble = std::numeric_limits<double>::max();
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
// Ends a step that found nothing to do; the other steps end with the shorter kBusySleep, so a
// chain of states runs through quickly.
constexpr auto kRestSleep = std::chrono::milliseconds(100);
constexpr auto kBusySleep = std::chrono::milliseconds(5);

/// A result wave of the advisor: a frequency response (type 0) or a time-domain response (type 1).
CoreAdvisorWave advisorWave(uint8_t type, const std::vector<double>& grid, const std::vector<double>& x,
                            const std::vector<double>& y) {
  // For type 0, x and y are the real and imaginary parts; for type 1, x holds the values and y
  // zeros.
  return CoreAdvisorWave(static_cast<CoreAdvisorWave::AdvisorResultType_enum>(type), 0, grid, x, y);
}

}  // namespace

PidAdvisorImpl::PidAdvisorImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) { declareParameters(); }

void PidAdvisorImpl::declareParameters() {
  ModuleParameterRegistry& p = parameters();
  // Used by the settings that enter the model: the change is marked and the responses become due
  // again. Parameters without a reaction do not cause a computation by themselves.
  const auto model = [this] { markModelChanged(); };
  const auto readConfig = [this] { readDeviceConfig(); };
  p.bound("tf/input", params_.tfInput, {.limits = {0, 4}, .onChange = model});
  p.bound("tf/output", params_.tfOutput, {.limits = {0, 4}, .onChange = model});
  p.bound("tf/closedloop", params_.tfClosedLoop, {.limits = {0, 1}, .onChange = model});
  p.bound("pid/type", params_.pidType, {.onChange = [this] { onTypeChanged(); }});
  // The reaction gets the handle too, because for a PLL it writes the rounded gain back through
  // it.
  pParam_ = p.bound("pid/p", params_.p, {.onChange = [this] { onGainChanged(pid::Coefficient::p, pParam_); }});
  iParam_ = p.bound("pid/i", params_.i, {.onChange = [this] { onGainChanged(pid::Coefficient::i, iParam_); }});
  dParam_ = p.bound("pid/d", params_.d, {.onChange = [this] { onGainChanged(pid::Coefficient::d, dParam_); }});
  dLimitParam_ = p.bound("pid/dlimittimeconstant", params_.dLimitTimeConstant,
                         {.limits = {0.0, kMaxDouble}, .onChange = [this] { onDLimitChanged(); }});
  rateParam_ = p.bound("pid/rate", params_.rate, {.limits = {0.0, 1e9}, .onChange = model});
  p.bound("pid/mode", params_.mode, {.limits = {1, 15}, .onChange = model});
  p.bound("pid/targetbw", params_.targetBw, {.limits = {0.0, 1e9}, .onChange = model});
  p.bound("pid/autobw", params_.autoBw, {.limits = {0, 1}, .onChange = model});
  p.bound("pid/autolimit", params_.autoLimit, {.limits = {0, 1}, .onChange = model});
  demodTimeConstantParam_ =
      p.bound("demod/timeconstant", params_.demodTimeConstant, {.limits = {0.0, 1e6}, .onChange = model});
  p.bound("demod/order", params_.demodOrder, {.limits = {0, 8}, .onChange = model});
  p.bound("demod/harmonic", params_.demodHarmonic, {.limits = {1, 1023}, .onChange = model});
  p.bound("dut/source", params_.dutSource, {.limits = {0, 6}, .onChange = model});
  p.bound("dut/delay", params_.dutDelay, {.limits = {0.0, 1e6}, .onChange = model});
  p.bound("dut/gain", params_.dutGain, {.onChange = model});
  p.bound("dut/bw", params_.dutBw, {.onChange = model});
  p.bound("dut/fcenter", params_.dutFCenter, {.onChange = model});
  p.bound("dut/damping", params_.dutDamping, {.onChange = model});
  p.bound("dut/q", params_.dutQ, {.onChange = model});
  // The display ranges have no reaction, so publish() can write the ends of the computed grids
  // into them without making a new computation due.
  freqStartParam_ = p.bound("display/freqstart", params_.displayFreqStart, {.limits = {1e-15, 1e15}});
  freqStopParam_ = p.bound("display/freqstop", params_.displayFreqStop, {.limits = {1e-15, 1e15}});
  timeStartParam_ = p.bound("display/timestart", params_.displayTimeStart, {.limits = {0.0, 1e15}});
  timeStopParam_ = p.bound("display/timestop", params_.displayTimeStop, {.limits = {0.0, 1e15}});
  bwParam_ = p.unbound<double>("bw", 0.0, {.flags = kParamReadOnly});
  targetFailParam_ = p.unbound<int64_t>("targetfail", 0, {.flags = kParamReadOnly});
  bodeParam_ = p.wave("bode");
  p.wave("impulse");
  stepParam_ = p.wave("step");
  pmParam_ = p.unbound<double>("pm", 0.0, {.flags = kParamReadOnly});
  pmFreqParam_ = p.unbound<double>("pmfreq", 0.0, {.flags = kParamReadOnly});
  stableParam_ = p.unbound<int64_t>("stable", 0, {.flags = kParamReadOnly});
  autoParam_ = p.unbound<int64_t>("auto", 1, {.limits = {0, 1}});
  // Requests: a client sets 1 and the module sets 0 again. "calculate" and "response" fall back
  // when their results are published or the work fails, "todevice" as soon as it is taken.
  calculateParam_ = p.unbound<int64_t>("calculate", 0, {.limits = {0, 1}});
  tuneParam_ = p.unbound<int64_t>("tune", 0, {.limits = {0, 1}});
  deviceParam_ = p.unbound<std::string>("device", "", {.onChange = readConfig});
  indexParam_ = p.unbound<int64_t>("index", 0, {.limits = {0, 4}, .onChange = readConfig});
  progressParam_ = p.unbound<double>("progress", 0.0, {.flags = kParamReadOnly});
  p.bound("advancedmode", params_.advancedMode, {.limits = {0, 1}});
  responseParam_ = p.unbound<int64_t>("response", 0, {.limits = {0, 1}});
  toDeviceParam_ = p.unbound<int64_t>("todevice", 0, {.limits = {0, 1}});
  p.bound("tuner/mode", params_.tunerMode, {.limits = {0, 15}});
  p.bound("tuner/averagetime", params_.tunerAverageTime, {.limits = {0.0, 3600.0}});
}

// Reads the separate copy that advise() stores next to the "progress" parameter, so the parameter
// itself is not touched here.
double PidAdvisorImpl::progress() { return progress_.load(); }

bool PidAdvisorImpl::hasNewData(uint64_t&) { return true; }

// Only notes that the responses are out of date. takeRequest starts the computation once no
// request comes first and "auto" is on.
void PidAdvisorImpl::resetState() { parametersChanged_ = true; }

void PidAdvisorImpl::onThreadStart() { setPriorityOfCurrentThread(Priority::Normal); }

void PidAdvisorImpl::markModelChanged() {
  params_.modelChanged = true;
  resetStateIfRunning();
}

// The configuration is read first, because it depends on the type. The gains then go through their
// reactions, so those set for a PID are rounded when the type becomes a PLL. The D limit comes
// last and also marks the model changed.
void PidAdvisorImpl::onTypeChanged() {
  readDeviceConfig();
  onGainChanged(pid::Coefficient::p, pParam_);
  onGainChanged(pid::Coefficient::i, iParam_);
  onGainChanged(pid::Coefficient::d, dParam_);
  onDLimitChanged();
}

void PidAdvisorImpl::onGainChanged(pid::Coefficient coefficient, const DoubleParam& handle) {
  if (params_.isPll()) {
    // The PLL takes its gains only in its coefficient steps. Written back through the setter, which
    // runs this reaction once more with the rounded value and then finds nothing to change.
    double value = pid::coefficientField(params_, coefficient);
    switch (coefficient) {
    case pid::Coefficient::p: pid::quantizePllP(value); break;
    case pid::Coefficient::i: pid::quantizePllI(value); break;
    default: pid::quantizePllD(value); break;
    }
    handle.set(value);
  }
  // A gain makes the responses due again but, unlike markModelChanged, does not mark the model
  // itself as changed.
  resetStateIfRunning();
}

void PidAdvisorImpl::onDLimitChanged() {
  // Zero is left alone: it is not clamped, and no instrument is asked for its rate.
  if (!doubleEquals(params_.dLimitTimeConstant, 0.0)) {
    try {
      // The first call may have to read the device type from the instrument, which is why clamping
      // can fail.
      const double rate = updateDeviceParams().pidRate;
      dLimitParam_.set(pid::clampDLimitTimeConstant(params_.dLimitTimeConstant, rate));
    } catch (const std::exception& e) {
      // A lost connection ends the module; its restart clamps again on the new connection.
      rethrowConnectionLoss();
      VEXAL_LOG(warning) << "PID Advisor: Parameter could not be clamped and might be invalid. " << e.what();
    } catch (...) {
      rethrowConnectionLoss();
      VEXAL_LOG(warning) << "PID Advisor: Parameter could not be clamped and might be invalid.";
    }
  }
  // Also reached when clamping failed; the value then enters the model as it was set.
  markModelChanged();
}

void PidAdvisorImpl::step() {
  readDeviceConfig();
  if (finished()) {
    rest(kIdleSleep);
    rest(kBusySleep);
    return;
  }
  // One state is worked off per step, and its outcome is handled below in the same step. For
  // "calculate", one step takes the request, the next advises, and a third computes the responses,
  // publishes them and returns to idle.
  switch (state_) {
  // A successful pass leaves "tune" at 1, so takeRequest below starts the next one at once. Tuning
  // goes on until the parameter is cleared or a pass fails.
  case State::tune: state_ = tune() ? State::idle : State::failed; break;
  case State::advise: state_ = advise() ? State::requestedResponses : State::failed; break;
  case State::requestedResponses: state_ = computeResponses() ? State::resultsReady : State::failed; break;
  // Failure leads to idle, not to failed: nobody asked for this computation, so requests that came
  // in meanwhile must not be withdrawn.
  case State::automaticResponses: state_ = computeResponses() ? State::resultsReady : State::idle; break;
  case State::toDevice: state_ = transferToDevice() ? State::idle : State::failed; break;
  case State::idle: rest(kIdleSleep); break;
  case State::resultsReady:
  case State::failed: break;
  }
  bool idleStep = false;
  if (state_ == State::idle) {
    idleStep = takeRequest();
  } else if (state_ == State::resultsReady) {
    publish();
    state_ = State::idle;
  } else if (state_ == State::failed) {
    withdrawRequests();
    state_ = State::idle;
  }
  // An idle step with nothing to do rests 10 ms above and 100 ms here; with a request taken it is
  // 10 ms and 5 ms.
  rest(idleStep ? kRestSleep : kBusySleep);
}

// Takes at most one request, in the order tune, calculate, response, todevice, and then a pending
// parameter change. True means that there was nothing to do and the step may rest longer.
bool PidAdvisorImpl::takeRequest() {
  if (tuneParam_.value() == 1) {
    state_ = State::tune;
  } else if (calculateParam_.value() == 1) {
    state_ = State::advise;
    // Remembers that the coming responses answer this request. If "response" is set while an
    // automatic computation runs, its flag is still false, so publish() leaves the parameter at 1
    // and a later step serves it.
    calculateRequested_ = true;
  } else if (responseParam_.value() == 1) {
    state_ = State::requestedResponses;
    responseRequested_ = true;
  } else if (toDeviceParam_.value() == 1) {
    toDeviceParam_.set(0);
    state_ = State::toDevice;
  } else if (calculateParam_.value() != 0 || tuneParam_.value() != 0 || toDeviceParam_.value() != 0 ||
             autoParam_.value() == 0) {
    // Nothing to take; changes wait until "auto" is switched on.
  } else if (parametersChanged_) {
    VEXAL_LOG(debug) << "Detected advisor parameter change. Will calculate frequency response.";
    state_ = State::automaticResponses;
    // Cleared before the computation starts, so a change that arrives during it makes another one
    // due.
    parametersChanged_ = false;
  } else {
    return true;
  }
  return false;
}

void PidAdvisorImpl::publish() {
  const pid::LoopResponses& r = responses_;
  bwParam_.set(r.bandwidth);
  // front() and back() need grids that are not empty; publish() runs only after computeResponses()
  // has succeeded.
  freqStartParam_.set(r.frequencyGrid.front());
  freqStopParam_.set(r.frequencyGrid.back());
  timeStartParam_.set(r.timeGrid.front());
  timeStopParam_.set(r.timeGrid.back());
  std::vector<double> real;
  std::vector<double> imag;
  for (const std::complex<double>& v : r.bodeValues) {
    real.push_back(v.real());
    imag.push_back(v.imag());
  }
  bodeParam_->setWave(advisorWave(0, r.frequencyGrid, real, imag));
  std::vector<double> times;
  std::vector<double> values;
  for (const auto& [t, v] : r.stepValues) {
    times.push_back(t);
    values.push_back(v);
  }
  // The zeros match the number of times, so the wave's three vectors have equal length.
  stepParam_->setWave(advisorWave(1, times, values, std::vector<double>(times.size(), 0.0)));
  targetFailParam_.set(r.targetFail ? 1 : 0);
  pmParam_.set(r.phaseMargin);
  pmFreqParam_.set(r.phaseMarginFrequency);
  stableParam_.set(r.stable ? 1 : 0);
  // The requests are cleared after the results are set, so a client that waits for 0 finds the new
  // results in place.
  if (responseRequested_) {
    responseParam_.set(0);
    responseRequested_ = false;
  }
  if (calculateRequested_) {
    calculateParam_.set(0);
    calculateRequested_ = false;
  }
}

void PidAdvisorImpl::withdrawRequests() {
  responseParam_.set(0);
  responseRequested_ = false;
  calculateParam_.set(0);
  calculateRequested_ = false;
  // Without this a failed tuning pass would be started again at the next idle step. "todevice" is
  // not listed because takeRequest has cleared it already.
  tuneParam_.set(0);
}

}  // namespace detail

PidAdvisor::PidAdvisor(const ModuleContext& context) : CoreModule(detail::PidAdvisorImpl::make(context)) {}

}  // namespace vexal
