// The PLL loop model: its transfer functions, their evaluation, the bandwidth and phase-margin searches.
#include "control/pll/PllLoopModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "control/Polynomial.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "foundation/utilities/NumericHelpers.h"

namespace vexal::pll {

namespace {

// Builds discrete transfer functions as coefficient vectors, evaluates them on the unit circle and
// searches frequency for bandwidth and phase margin. The constructor makes the blocks of the loop,
// multiplies them into the open loop and derives the closed loop from that product. The searches
// work either on one transfer function or on a cascade of open-loop factors, which is converted to
// closed-loop values at each frequency tried. The phase margin builds on the cascade search, so a
// change to the scan moves both results.
constexpr double kPi = std::numbers::pi;

/// sum of c[k] w^k by Horner's rule.
std::complex<double> ascending(const std::vector<double>& c, std::complex<double> w) {
  // Starts at the highest power: {1, 2, 3} at w = 2 runs 3, 8, 17. An empty vector gives 0.
  std::complex<double> acc(0.0, 0.0);
  for (auto it = c.rbegin(); it != c.rend(); ++it) acc = acc * w + *it;
  return acc;
}

PllTransferFn makeFn(std::vector<double> numerator, std::vector<double> denominator, double sampleTime) {
  return PllTransferFn{std::move(numerator), std::move(denominator), sampleTime};
}

/// The PID controller kp + ki' z / (z - 1) + kd' (z - 1) / z.
PllTransferFn makeController(double kp, double ki, double kd, uint64_t rateExponent, double sampleTime) {
  // One loop sample spans 2^rateExponent base-rate samples, so the integral gain per sample grows
  // by that factor and the differential gain shrinks by it: exponent 3 gives 8 ki and kd / 8.
  const double scale = std::ldexp(1.0, static_cast<int>(rateExponent));
  const double kiRate = ki * scale;
  const double kdRate = kd / scale;
  // A zero gain selects a lower-order form. The full form with ki = 0 would carry the factor z - 1
  // in both polynomials, giving 0/0 at 0 Hz, and normalize() removes only common zero
  // coefficients, not such a factor.
  const bool noKi = doubleEquals(ki, 0.0);
  const bool noKd = doubleEquals(kd, 0.0);
  if (noKi && noKd) return makeFn({kp}, {1.0}, sampleTime);
  if (noKi) return makeFn({kp + kdRate, -kdRate}, {1.0, 0.0}, sampleTime);
  if (noKd) return makeFn({kp + kiRate, -kp}, {1.0, -1.0}, sampleTime);
  // The three terms over the common denominator z (z - 1): kp z (z - 1) + ki' z^2 + kd' (z - 1)^2.
  return makeFn({kp + kiRate + kdRate, -kp - 2 * kdRate, kdRate}, {1.0, -1.0, 0.0}, sampleTime);
}

}  // namespace

double loopRate(uint64_t rateExponent) {
  return kBaseRate / std::ldexp(1.0, static_cast<int>(std::min<uint64_t>(rateExponent, 63)));
}

PllLoopModel::PllLoopModel(double kp, double ki, double kd, int64_t order, double demodBandwidth,
                           uint64_t rateExponent_)
    : rateExponent(rateExponent_),
      fs(loopRate(rateExponent_)) {
  const double sampleTime = 1.0 / fs;
  const DemodulatorFilter demodulator(order);
  // The bandwidth-to-time-constant conversion is its own inverse; it throws for an illegal order.
  const double tau = demodulator.timeConstantToBandwidth3dB(demodBandwidth);

  // The 25 is divided by 2^rateExponent and rounded up to whole loop samples, plus 2: exponent 0
  // gives 27, exponent 3 gives 4 + 2 = 6, exponent 7 gives 3.
  const std::size_t delaySamples =
      static_cast<std::size_t>(
          std::ceil(25.0 / std::ldexp(1.0, static_cast<int>(std::min<uint64_t>(rateExponent, 63))))) +
      2;
  // A delay of n samples is 1 / z^n. The numerator is padded with zeros to the denominator's
  // length, which keeps the coefficients of the open loop aligned by power for the closed-loop sum
  // below.
  std::vector<double> delayNumerator(delaySamples + 1, 0.0);
  delayNumerator.back() = 1.0;
  std::vector<double> delayDenominator(delaySamples + 1, 0.0);
  delayDenominator.front() = 1.0;
  delay = makeFn(std::move(delayNumerator), std::move(delayDenominator), sampleTime);

  // One low-pass stage (1 - a) z / (z - a), whose gain at z = 1 is exactly 1. With tau * fs = 10,
  // a is about 0.905.
  const double a = std::exp(-1.0 / (tau * fs));
  filterStage = makeFn({1.0 - a, 0.0}, {1.0, -a}, sampleTime);
  // Starting from 1 makes order 0 a filter that passes everything unchanged.
  filter = makeFn({1.0}, {1.0}, sampleTime);
  for (int64_t i = 0; i < order; ++i) filter = multiply(filter, filterStage);

  controller = makeController(kp, ki, kd, rateExponent, sampleTime);
  // An integrator from Hz to phase in units of pi: 1 Hz advances the phase by 2 per second, hence
  // 2 / fs per sample.
  oscillator = makeFn({2.0 / fs, 0.0}, {1.0, -1.0}, sampleTime);

  openLoop = multiply(multiply(oscillator, delay), multiply(filter, controller));
  normalize(openLoop);
  closedLoop = openLoop;
  // With L = N / D, L / (1 + L) is N / (D + N), so only the denominator changes. Adding by index
  // from the front is right only because both vectors have the same length.
  for (std::size_t i = 0; i < closedLoop.denominator.size() && i < closedLoop.numerator.size(); ++i)
    closedLoop.denominator[i] += closedLoop.numerator[i];
  normalize(closedLoop);
}

PllTransferFn multiply(const PllTransferFn& a, const PllTransferFn& b) {
  // Only a's sample time is kept, so both operands must share one.
  return makeFn(control::convolve(a.numerator, b.numerator), control::convolve(a.denominator, b.denominator),
                a.sampleTime);
}

void normalize(PllTransferFn& tf) {
  std::vector<double>& num = tf.numerator;
  std::vector<double>& den = tf.denominator;
  const std::size_t n = std::min(num.size(), den.size());
  std::size_t lead = 0;
  while (lead < n && doubleEquals(num[lead], 0.0) && doubleEquals(den[lead], 0.0)) ++lead;
  // A shared trailing zero is a common factor z, which cancels: {0, 2, 0} / {1, -1, 0} becomes {0,
  // 2} / {1, -1}. The bound n - lead keeps the two scans from removing the same coefficient twice.
  std::size_t trail = 0;
  while (trail < n - lead && doubleEquals(num[num.size() - 1 - trail], 0.0) &&
         doubleEquals(den[den.size() - 1 - trail], 0.0))
    ++trail;
  num.erase(num.end() - static_cast<std::ptrdiff_t>(trail), num.end());
  den.erase(den.end() - static_cast<std::ptrdiff_t>(trail), den.end());
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(lead));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(lead));
}

std::complex<double> evaluate(const PllTransferFn& tf, double frequency) {
  const double x = 2 * kPi * frequency * tf.sampleTime;
  // Both polynomials in 1/z, which stays on the unit circle; unequal degrees add z^(p - q).
  const std::complex<double> w(std::cos(x), -std::sin(x));
  std::complex<double> value = ascending(tf.numerator, w) / ascending(tf.denominator, w);
  // The sizes are made signed before subtracting, since a longer denominator would otherwise wrap
  // around.
  const auto shift =
      static_cast<std::ptrdiff_t>(tf.numerator.size()) - static_cast<std::ptrdiff_t>(tf.denominator.size());
  if (shift != 0) value *= std::polar(1.0, x * static_cast<double>(shift));
  return value;
}

std::vector<std::complex<double>> evaluate(const PllTransferFn& tf, const std::vector<double>& frequencies) {
  std::vector<std::complex<double>> values;
  values.reserve(frequencies.size());
  for (const double f : frequencies) values.push_back(evaluate(tf, f));
  return values;
}

std::pair<double, double> evaluateCascade(const PllCascade& cascade, double frequency) {
  double magnitude = 1.0;
  double phase = 0.0;
  for (const PllCascadeFactor& factor : cascade) {
    const std::complex<double> h = evaluate(factor.transferFn, frequency);
    const auto n = static_cast<double>(factor.exponent);
    magnitude *= std::pow(std::hypot(h.real(), h.imag()), n);
    // The phase is scaled, not wrapped: -2 rad with exponent 4 adds -8 rad, where the angle of the
    // finished product would read about -1.72.
    phase += n * std::atan2(h.imag(), h.real());
  }
  return {magnitude, phase};
}

void evaluateCascade(const PllCascade& cascade, const std::vector<double>& frequencies, std::vector<double>& magnitudes,
                     std::vector<double>& phases) {
  magnitudes.clear();
  phases.clear();
  for (const double f : frequencies) {
    const auto [magnitude, phase] = evaluateCascade(cascade, f);
    magnitudes.push_back(magnitude);
    phases.push_back(phase);
  }
}

void closedLoopFromOpen(double& magnitude, double& phase) {
  // Example: magnitude 1 at phase -pi/2 gives -j / (1 - j), so magnitude 0.707 and phase -pi/4.
  const std::complex<double> open = std::polar(1.0, phase) * magnitude;
  const std::complex<double> closed = open / (1.0 + open);
  magnitude = std::hypot(closed.real(), closed.imag());
  phase = std::atan2(closed.imag(), closed.real());
}

// If the magnitude drops below the threshold past 1234.5 Hz, the first pass stops at 1240.0001,
// the next scans from 1230.0001 in 1 Hz steps and stops at 1235.0001, and so on. A magnitude that
// never drops costs about 100000 evaluations in the first pass and ends near 1 MHz, without an
// error.
double searchBandwidth(const std::function<double(double)>& magnitudeAt, double threshold) {
  constexpr double kLowest = 1e-4;
  double upper = 1e6;
  double step = 10.0;
  double start = kLowest;
  for (;;) {
    double f = start;
    if (upper < start) {
      f = upper;
    } else {
      // The negated comparison makes a NaN magnitude count as not below, so the scan goes on.
      while (!(threshold > magnitudeAt(f))) {
        f += step;
        if (f > upper) {
          f = upper;
          break;
        }
      }
    }
    if (std::abs(f - start) < kLowest) return start;
    const double newStep = step * 0.1;
    // Backs up to the last point that was not below. The floor keeps the scan off 0 Hz, where an
    // integrator's denominator is zero.
    start = std::max(f - step, kLowest);
    upper = f + newStep;
    step = newStep;
    if (!(newStep > kLowest)) return upper;
  }
}

double findBandwidth(const PllCascade& openLoop, double threshold) {
  return searchBandwidth(
      [&openLoop](double f) {
        // The closed-loop magnitude depends on the open-loop phase too, so both are computed and
        // overwritten in place.
        auto [magnitude, phase] = evaluateCascade(openLoop, f);
        closedLoopFromOpen(magnitude, phase);
        return magnitude;
      },
      threshold);
}

double findBandwidth(const PllTransferFn& closedLoop, double threshold) {
  return searchBandwidth([&closedLoop](double f) { return std::abs(evaluate(closedLoop, f)); }, threshold);
}

PllMarginResult findPhaseMargin(const PllCascade& openLoop) {
  const double f0 = findBandwidth(openLoop, 1.0);
  double phase = evaluateCascade(openLoop, f0).second;
  // Wraps the summed phase into 0 to 2 pi, so the margin lies between -180 and 180 degrees: -2 rad
  // becomes 4.283, less pi is 1.142, or 65.4 degrees.
  phase = phase - 2 * kPi * std::floor(phase / (2 * kPi));
  const double margin = (phase - kPi) * 180 / kPi;
  return PllMarginResult{true, {margin}, {f0}};
}

std::vector<double> linspace(double a, double b, std::size_t n) {
  // Both ends are included, so n must be at least 2; n = 1 divides by zero.
  std::vector<double> grid(n);
  const double step = (b - a) / static_cast<double>(n - 1);
  for (std::size_t i = 0; i < n; ++i) grid[i] = static_cast<double>(i) * step + a;
  return grid;
}

std::vector<double> logspace(double a, double b, std::size_t n) {
  // a and b are exponents: a = 1, b = 3, n = 3 gives 10, 100, 1000. As in linspace(), n must be at
  // least 2.
  std::vector<double> grid(n);
  for (std::size_t i = 0; i < n; ++i)
    grid[i] = std::pow(10.0, static_cast<double>(i) * (b - a) / static_cast<double>(n - 1) + a);
  return grid;
}

std::vector<double> phaseDegrees(const std::vector<std::complex<double>>& values) {
  std::vector<double> result;
  result.reserve(values.size());
  // Principal values, so a curve jumps by 360 degrees where it crosses 180.
  for (const auto& v : values) result.push_back(std::atan2(v.imag(), v.real()) / kPi * 180);
  return result;
}

std::vector<double> magnitudeDb(const std::vector<std::complex<double>>& values) {
  std::vector<double> result;
  result.reserve(values.size());
  // 0.1 gives -20 dB, and a magnitude of 0 gives minus infinity.
  for (const auto& v : values) result.push_back(20 * std::log10(std::hypot(v.real(), v.imag())));
  return result;
}

}  // namespace vexal::pll
