/*
 * Turns an instrument description and advisor settings into five transfer functions, all built
 * once in the constructor. The signal indices are first resolved to types through the device's
 * tables, and those types choose the input, demodulator and output blocks. While building, the
 * demodulator and device-under-test steps also feed a running record of the slowest stage, its
 * order and the integrator count. That record starts from the device's maximum frequency and
 * depends on the build order, because a newly dominant stage clears the integrator count.
 */
#include "control/pid/PidModel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "foundation/Exceptions.h"

namespace vexal::pid {
namespace {

using control::RealPoly;
using control::TransferFn;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// The input and output filters' damping (the device models use their own).
constexpr double kFilterDamping = 0.706;

// Coefficients run from the highest power of s down to the constant, so {tc, 1.0} means tc s + 1.
TransferFn block(RealPoly num, RealPoly den, double delay, const char* name) {
  return TransferFn(std::move(num), std::move(den), {0.0, delay, "", "", name});
}

// At s = 0 the w * w terms cancel, so the gain at zero frequency is exactly `gain`, whatever the
// damping.
TransferFn secondOrderLowPass(double w, double gain, double damping, double delay, const char* name) {
  return block({w * w * gain}, {1.0, 2.0 * damping * w, w * w}, delay, name);
}

template <typename Enum>
Enum lookUp(const std::map<std::int64_t, Enum>& table, std::int64_t index, const char* what,
            const std::string& deviceType) {
  // Uses find rather than operator[], which could not be called on a const map and would otherwise
  // insert a default type for an unknown index.
  const auto found = table.find(index);
  if (found == table.end()) {
    VEXAL_THROW(QVException(std::string("Invalid or not yet supported pid ") + what + " signal index " +
                            std::to_string(index) + " for device type " + deviceType + "."));
  }
  return found->second;
}

}  // namespace

PidModel::PidModel(const DeviceParams& deviceParamsIn, const PidParams& paramsIn)
    : deviceParams(deviceParamsIn),
      params(paramsIn),
      dominantTimeConstant(1.0 / (kTwoPi * deviceParams.maxFrequency)) {
  // Resolved before any block is built because two steps need it; an unsupported index throws
  // here, so no half-built model is ever visible.
  const PidInputSignalType_enum inputType = getInputSignalType(params.inputIndex);
  buildInput(inputType);
  buildDemodulator(inputType);
  buildPid();
  buildOutput(getOutputSignalType(params.outputIndex));
  buildDut();
}

PidInputSignalType_enum PidModel::getInputSignalType(std::int64_t index) const {
  return lookUp(deviceParams.inputTypes, index, "input", deviceParams.deviceType);
}

PidOutputSignalType_enum PidModel::getOutputSignalType(std::int64_t index) const {
  return lookUp(deviceParams.outputTypes, index, "output", deviceParams.deviceType);
}

// The reference points into this model and is valid only as long as the model lives.
const TransferFn& PidModel::getSystemByIdx(std::uint64_t index) const {
  switch (index) {
  case 0: return input;
  case 1: return demodulator;
  case 2: return pid;
  case 3: return output;
  case 4: return dut;
  default: VEXAL_THROW(QVException("Unknown system index in PID model."));
  }
}

// The comparison is strict, so on a tie the earlier stage stays dominant. With a demodulator
// constant of 1e-4 s already dominant, a first-order 1000 Hz device (1.59e-4 s) takes over and the
// order drops to 1.
void PidModel::offerDominant(double timeConstant, std::int64_t order) {
  if (timeConstant > dominantTimeConstant) {
    dominantTimeConstant = timeConstant;
    dominantOrder = order;
    integratorCount = 0;
  }
}

void PidModel::buildInput(PidInputSignalType_enum type) {
  if (type == PidInputSignalType_enum::filteredInput) {
    const double w = kTwoPi * deviceParams.inputFilterFrequency;
    input = secondOrderLowPass(w, 1.0, kFilterDamping, deviceParams.filteredInputDelay, "Input");
    // The filter counts in the sum but is not offered as dominant, so it never sets dominantOrder.
    totalTimeConstant += 1.0 / w;
  } else if (type == PidInputSignalType_enum::fastInput) {
    input = block({1.0}, {1.0}, deviceParams.fastInputDelay, "Input");
  } else {
    input = block({1.0}, {1.0}, deviceParams.inputDelay, "Input");
  }
}

void PidModel::buildDemodulator(PidInputSignalType_enum type) {
  // These two signals bypass demodulation, so the block is a unity gain without delay and leaves
  // the time constant record untouched.
  if (type == PidInputSignalType_enum::filteredInput || type == PidInputSignalType_enum::fastInput) {
    demodulator = block({1.0}, {1.0}, 0.0, "Demodulator");
    return;
  }
  const std::int64_t n = params.demodOrder;
  const double tc = params.demodTimeConstant;
  // Demodulator outputs other than the phase carry the 1/sqrt(2) of the RMS value over the n stages.
  const double g = params.inputIndex == 3 ? 1.0 : std::pow(2.0, -0.5 / static_cast<double>(n));
  // One stage is built first and then raised to the order. For order 4 the stage gain is 2^-0.125
  // = 0.917, and four stages together give 0.707.
  demodulator = block({g}, {tc, 1.0}, 0.0, "");
  demodulator.power(static_cast<unsigned>(std::max<std::int64_t>(n, 0)));
  demodulator.name = "Demodulator";
  // Set after the power, so the block ends up with the demodulator's delay once, not once per
  // stage.
  demodulator.delay = deviceParams.demodulatorDelay;
  totalTimeConstant += tc;
  offerDominant(tc, n);
}

void PidModel::buildPid() {
  // The slower of the instrument's own derivative limit and the user's setting wins, so a setting
  // of 0 still leaves a finite derivative bandwidth.
  const double tf = std::max(1.0 / (kTwoPi * deviceParams.derivativeBandwidth), params.dLimitTimeConstant);
  // p + i/s + d s / (Tf s + 1) over the common denominator s (Tf s + 1).
  pid = block({tf * params.p + params.d, tf * params.i + params.p, params.i}, {tf, 1.0, 0.0}, 0.5 / params.rate, "PID");
}

void PidModel::buildOutput(PidOutputSignalType_enum type) {
  // Only outputs that steer the oscillator take both delays; amplitude and offset take the output
  // delay alone.
  const double oscillatorPath = deviceParams.oscillatorDelay + deviceParams.outputDelay;
  const auto harmonic = static_cast<double>(params.demodHarmonic);
  switch (type) {
  case PidOutputSignalType_enum::amplitude:
  case PidOutputSignalType_enum::offset: output = block({1.0}, {1.0}, deviceParams.outputDelay, "Output"); break;
  case PidOutputSignalType_enum::oscillatorFrequency:
    // The demodulator sees the oscillator multiplied by the harmonic, so at harmonic 2 a 1 Hz step
    // counts as 2 Hz.
    output = block({harmonic}, {1.0}, oscillatorPath, "Output");
    break;
  case PidOutputSignalType_enum::demodulatorPhase: {
    // Driving the phase of the demodulator that measures the input closes the loop with a sign flip.
    const double sign = params.inputIndex == 3 && params.sameChannel ? -1.0 : 1.0;
    output = block({harmonic * sign}, {1.0}, oscillatorPath, "Output");
    break;
  }
  case PidOutputSignalType_enum::filteredOutput:
    output = secondOrderLowPass(kTwoPi * deviceParams.outputFilterFrequency, 1.0, kFilterDamping,
                                deviceParams.filteredOutputDelay, "Output");
    break;
  default: output = block({1.0}, {1.0}, 0.0, "Output"); break;
  }
}

void PidModel::buildDut() {
  const double delay = params.dutDelay;
  const double gain = params.dutGain;
  switch (params.dutSource) {
  case 0: dut = block({gain}, {1.0}, delay, "DUT"); break;
  case 1: {
    // The time constant of a first-order low-pass with its -3 dB point at dutBw; 1000 Hz gives
    // 1.59e-4 s.
    const double tau = 1.0 / (kTwoPi * params.dutBw);
    dut = block({gain}, {tau, 1.0}, delay, "DUT");
    totalTimeConstant += tau;
    offerDominant(tau, 1);
    break;
  }
  case 2: {
    const double w = kTwoPi * params.dutBw;
    dut = secondOrderLowPass(w, gain, params.dutDamping, delay, "DUT");
    totalTimeConstant += 1.0 / w;
    offerDominant(1.0 / w, 2);
    break;
  }
  case 3: {
    // The phase of a resonator near resonance: slope k degrees per hertz, time constant 2Q/w0.
    const double tau = 2.0 * params.dutQ / (kTwoPi * params.dutFCenter);
    // With Q = 10 at 100 kHz this is about 0.0115 degrees per hertz, with tau = 3.18e-5 s. The
    // slope replaces dutGain, which has no effect here.
    double k = 360.0 * params.dutQ / (params.dutFCenter * kPi);
    if (deviceParams.negativePhase) k = -k;
    dut = block({k}, {tau, 1.0}, delay, "DUT");
    totalTimeConstant += tau;
    offerDominant(tau, 1);
    break;
  }
  case 4:
    // The instrument's internal PLL: the phase in degrees integrates the frequency.
    dut = block({deviceParams.negativePhase ? -360.0 : 360.0}, {1.0, 0.0}, delay, "DUT");
    // Must come after every offerDominant call, which would reset the count; no later step makes
    // one.
    integratorCount += 1;
    break;
  case 5: {
    const double tau = 1.0 / (kTwoPi * params.dutBw);
    // The same frequency-to-phase integration, scaled by dutGain and followed by a low-pass at
    // dutBw.
    dut = block({360.0 * gain}, {tau, 1.0, 0.0}, delay, "DUT");
    integratorCount += 1;
    break;
  }
  case 6: {
    // Keeps the division below away from zero and negative values. Only the model's own copy of
    // the settings changes.
    if (params.dutFCenter <= 0.0) params.dutFCenter = 1e-6;
    const double tau = 2.0 * params.dutQ / (kTwoPi * params.dutFCenter);
    dut = block({gain}, {tau, 1.0}, delay, "DUT");
    totalTimeConstant += tau;
    offerDominant(tau, 1);
    break;
  }
  default: dut = block({1.0}, {1.0}, delay, "DUT"); break;
  }
}

}  // namespace vexal::pid
