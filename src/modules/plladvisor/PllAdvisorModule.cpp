// The PLL advisor's parameters, its run step, the coefficient watch and the publication of results.
#include "modules/plladvisor/PllAdvisorModule.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "control/pll/PllLoopModel.h"
#include "foundation/logging/Logging.h"
#include "nodes/records/CoreWaves.h"

namespace vexal {
namespace detail {

namespace {

constexpr auto kFinishedSleep = std::chrono::milliseconds(10);
constexpr auto kIdleSleep = std::chrono::milliseconds(100);
constexpr auto kStepSleep = std::chrono::milliseconds(5);
/// Differences below this count as no change of a coefficient.
constexpr double kUnchanged = 1e-15;
constexpr double kMaxDemodBandwidth = 1e6;

// The threshold is absolute: 0.5 and 0.5 + 1e-12 differ, while around 1e6, where neighbouring
// doubles lie about 1e-10 apart, only identical values count as unchanged. A NaN on either side
// also counts as unchanged.
bool differs(double a, double b) { return std::abs(a - b) > kUnchanged; }

}  // namespace

PllAdvisorImpl::PllAdvisorImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) {
  ModuleParameterRegistry& p = parameters();
  // Read-only applies to callers; publish still writes these parameters through their handles.
  const ParamOptionsOf<double> result{.flags = kParamReadOnly};
  const ParamOptionsOf<int64_t> intResult{.flags = kParamReadOnly};
  pParam_ = p.unbound<double>("p", 1.0);
  iParam_ = p.unbound<double>("i", 0.0);
  dParam_ = p.unbound<double>("d", 0.0);
  targetBwParam_ = p.bound("targetbw", settings_.targetBandwidth);
  demodBwParam_ = p.bound("demodbw", settings_.demodBandwidth);
  p.bound("center", center_);
  orderParam_ = p.bound("order", settings_.order);
  rateParam_ = p.unbound<double>("rate", 0.0);
  pllBwParam_ = p.unbound<double>("pllbw", 0.0, result);
  pmParam_ = p.unbound<double>("pm", 0.0, result);
  pmFreqParam_ = p.unbound<double>("pmfreq", 0.0, result);
  calculateParam_ = p.unbound<int64_t>("calculate", 0);
  targetFailParam_ = p.unbound<int64_t>("targetfail", 0, intResult);
  bodeParam_ = p.wave("bode");
  modeParam_ = p.bound("mode", mode_);
  qParam_ = p.bound("q", q_);
  stableParam_ = p.unbound<int64_t>("stable", 0, intResult);
}

void PllAdvisorImpl::onThreadStart() { setPriorityOfCurrentThread(Priority::Normal); }

// Moves the state machine on by at most one computation per step. A design takes three steps: the
// idle step accepts it, the next one designs, and the third evaluates the response and publishes
// it.
void PllAdvisorImpl::step() {
  if (finished()) {
    rest(kFinishedSleep);
    rest(kStepSleep);
    return;
  }
  switch (state_) {
  case State::designRequested:
    pll::design(settings_);
    state_ = State::responseRequested;
    break;
  case State::responseRequested:
    // An order outside 0 to 8 throws here and ends the module thread, as the framework handles it.
    response_ = pll::computeResponse(settings_);
    state_ = State::resultsReady;
    break;
  case State::idle: rest(kIdleSleep); break;
  case State::resultsReady: break;
  }
  // Tests the state the switch has just left, so a response computed above is published in the
  // same step.
  if (state_ == State::idle) {
    const int64_t calculate = calculateParam_.value();
    if (calculate == 1) {
      settings_.targetBandwidth = targetBwParam_.value();
      settings_.order = orderParam_.value();
      mode_ = modeParam_.value();
      q_ = qParam_.value();
      settings_.demodBandwidth = demodBwParam_.value();
      state_ = State::designRequested;
      // Lets publish tell a finished design from an evaluated coefficient change, which must not
      // clear a waiting request.
      designing_ = true;
    } else if (calculate == 0) {
      // Reached only at 0; a value other than 0 or 1 starts neither a design nor this check.
      watchCoefficients();
    }
  } else if (state_ == State::resultsReady) {
    publish();
    state_ = State::idle;
  }
  rest(kStepSleep);
}

void PllAdvisorImpl::watchCoefficients() {
  const double p = pParam_.value();
  const double i = iParam_.value();
  const double d = dParam_.value();
  const double rate = rateParam_.value();
  const double demodBandwidth = demodBwParam_.value();
  const int64_t order = orderParam_.value();
  pll::PllSettings& s = settings_;
  // Gains are compared after conversion because settings_ holds them in the loop's units. "mode"
  // and "q" are not compared: a change of either alone starts no computation.
  if (!differs(s.kp, pll::kpFromP(p)) && !differs(s.ki, pll::kiFromI(i)) && !differs(s.kd, pll::kdFromD(d)) &&
      !differs(s.rate, rate) && !differs(s.demodBandwidth, demodBandwidth) && s.order == order)
    return;
  s.kp = pll::kpFromP(p);
  s.ki = pll::kiFromI(i);
  s.kd = pll::kdFromD(d);
  s.rateExponent = pll::snapRateExponent(rate);
  s.rate = pll::loopRate(s.rateExponent);
  // The loop is evaluated at the snapped rate, so the parameter takes that value too and the next
  // comparison finds no difference.
  rateParam_.set(s.rate);
  s.demodBandwidth = demodBandwidth;
  if (s.demodBandwidth > kMaxDemodBandwidth) {
    VEXAL_LOG(warning) << "Demodulator bandwidth larger than 1MHz is not supported for PLL.";
    // A bandwidth of 2.5e6 is evaluated at 1e6. publish later writes 1e6 to "demodbw"; without
    // that, the next idle step would see 2.5e6 as a fresh change.
    s.demodBandwidth = kMaxDemodBandwidth;
  }
  s.order = order;
  mode_ = modeParam_.value();
  q_ = qParam_.value();
  VEXAL_LOG(debug) << "Detected PLL coefficient change. Will calculate frequency response.";
  state_ = State::responseRequested;
}

// Writes the settings actually used back to the parameters along with the results. After a design
// this carries the new gains to "p", "i" and "d", so that watchCoefficients does not take the
// module's own design for a caller's change.
void PllAdvisorImpl::publish() {
  const pll::PllSettings& s = settings_;
  targetBwParam_.set(s.targetBandwidth);
  demodBwParam_.set(s.demodBandwidth);
  orderParam_.set(s.order);
  pParam_.set(pll::pFromKp(s.kp));
  iParam_.set(pll::iFromKi(s.ki));
  dParam_.set(pll::dFromKd(s.kd));
  rateParam_.set(s.rate);
  pllBwParam_.set(response_.pllBandwidth);
  pmParam_.set(response_.phaseMargin);
  pmFreqParam_.set(response_.phaseMarginFrequency);
  stableParam_.set(response_.stable ? 1 : 0);
  // A design requested while a coefficient change was being evaluated stays requested: clearing it
  // here would tell the caller that a design was done that never ran.
  if (designing_ || calculateParam_.value() != 1) calculateParam_.set(0);
  designing_ = false;
  // A target of 50 kHz with 40 kHz reached gives 1; reaching the target exactly gives 0.
  targetFailParam_.set(s.targetBandwidth > response_.pllBandwidth ? 1 : 0);
  bodeParam_->setWave(CoreAdvisorWave(static_cast<CoreAdvisorWave::AdvisorResultType_enum>(0), 0, response_.bodeGrid,
                                      response_.bodeX, response_.bodeY));
}

}  // namespace detail

PllAdvisor::PllAdvisor(const ModuleContext& context) : CoreModule(detail::PllAdvisorImpl::make(context)) {}

}  // namespace vexal
