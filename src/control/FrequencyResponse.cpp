/*
 * Evaluates transfer functions at complex points and derives Bode data, DC gain, bandwidth and
 * zero-pole-gain form from that. Frequencies become points on the imaginary axis or the unit
 * circle, and each value is the polynomial ratio times the delay factor. Bandwidth builds on the
 * DC gain and on the gain crossovers that the margin code finds.
 */
#include "control/FrequencyResponse.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "control/Margins.h"
#include "control/Roots.h"
#include "foundation/utilities/NumericHelpers.h"

namespace vexal::control {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Coefficients run from the highest power down: {1, 2, 3} at x = 2 gives 1*2 + 2 = 4, then 4*2 + 3
// = 11. An empty list counts as 0.
std::complex<double> horner(const RealPoly& coefficients, std::complex<double> x) {
  std::complex<double> value = coefficients.empty() ? 0.0 : coefficients[0];
  for (std::size_t i = 1; i < coefficients.size(); ++i) value = value * x + coefficients[i];
  return value;
}

std::complex<double> frequencyPoint(const TransferFn& tf, double w) {
  if (tf.isContinuous()) return {0.0, w};
  return {std::cos(w * tf.ts), std::sin(w * tf.ts)};
}

template <typename Sink>
void forEachFrequency(const TransferFn& tf, const std::vector<double>& freqs, bool inHz, Sink sink) {
  for (const double f : freqs) sink(evalAt(tf, frequencyPoint(tf, inHz ? f * kTwoPi : f)));
}

}  // namespace

std::complex<double> polyRatio(RealPoly num, RealPoly den, std::complex<double> x) {
  if (allEqual(num, 0.0)) return 0.0;
  if (allEqual(den, 0.0)) return {kInfinity, 0.0};
  const auto dn = trimLeadingZeros(num);
  const auto dd = trimLeadingZeros(den);
  const std::complex<double> factor = dn == dd ? 1.0 : std::pow(x, static_cast<double>(dd - dn));
  const std::complex<double> n = horner(num, x);
  const std::complex<double> d = horner(den, x);
  // At an exact pole the division is skipped and the result is real +infinity, whatever the sign
  // or phase of the numerator.
  if (d.real() != 0.0 || d.imag() != 0.0) return n * factor / d;
  return {kInfinity, 0.0};
}

std::complex<double> evalAt(const TransferFn& tf, std::complex<double> point) {
  std::complex<double> factor;
  if (tf.isContinuous()) {
    factor = std::exp(-tf.delay * point);
  } else {
    // Tested before the power, so z = 0 gives +infinity even for a function without delay. In the
    // discrete case the delay is an exponent of z and thus counts samples.
    if (point.real() == 0.0 && point.imag() == 0.0) return {kInfinity, 0.0};
    factor = std::pow(point, -tf.delay);
  }
  return factor * polyRatio(tf.num, tf.den, point);
}

BodeData bode(const TransferFn& tf, const std::vector<double>& freqs, bool inHz) {
  BodeData result;
  result.magnitude.reserve(freqs.size());
  result.phase.reserve(freqs.size());
  forEachFrequency(tf, freqs, inHz, [&](std::complex<double> value) {
    result.magnitude.push_back(std::hypot(value.real(), value.imag()));
    result.phase.push_back(std::atan2(value.imag(), value.real()));
  });
  return result;
}

std::vector<std::complex<double>> freqresp(const TransferFn& tf, const std::vector<double>& freqs, bool inHz) {
  std::vector<std::complex<double>> result;
  result.reserve(freqs.size());
  forEachFrequency(tf, freqs, inHz, [&](std::complex<double> value) { result.push_back(value); });
  return result;
}

double dcgain(const TransferFn& tf) {
  RealPoly num = tf.num;
  RealPoly den = tf.den;
  auto trailingZeros = [](const RealPoly& v) {
    return static_cast<std::size_t>(std::find_if(v.rbegin(), v.rend(), [](double e) { return e != 0.0; }) - v.rbegin());
  };
  // Common factors s (or z) at the end of both polynomials cancel.
  const std::size_t common = std::min(trailingZeros(num), trailingZeros(den));
  // For s / (s^2 + 2s), {1, 0} over {1, 2, 0} becomes {1} over {1, 2}, and the gain at s = 0 is
  // 0.5 instead of 0/0. In the discrete case a removed z is 1 at z = 1 and changes nothing.
  num.resize(num.size() - common);
  den.resize(den.size() - common);
  const double x = tf.isContinuous() ? 0.0 : 1.0;
  return polyRatio(std::move(num), std::move(den), x).real();
}

double bandwidth(const TransferFn& tf, bool inHz) {
  const double k = dcgain(tf);
  if (doubleEquals(k, kInfinity)) return std::numeric_limits<double>::quiet_NaN();
  if (std::abs(k) < DBL_EPSILON) return kInfinity;
  // The factor is about 0.708, so a DC gain of 2 or -2 gives a level of about 1.416.
  const double level = std::pow(10.0, -0.15) * std::abs(k);
  RealPoly num = tf.num;
  for (auto& c : num) c /= level;
  // Where the scaled gain is 1, the gain of tf is at the -3 dB level: its gain crossovers.
  const StabilityMargins m = allmargin(TransferFn(std::move(num), tf.den, tf.attributes()));
  if (m.phaseMarginFreqs.empty()) return kInfinity;
  const double lowest = *std::min_element(m.phaseMarginFreqs.begin(), m.phaseMarginFreqs.end());
  return inHz ? lowest / kTwoPi : lowest;
}

// The number of roots is taken as the degree, which locates the coefficient: {0, 2, 4} has the one
// root -2, so index 3 - 1 - 1 = 1 holds the 2. For an empty v the zeros are left untouched.
double leadingCoef(const RealPoly& v, std::vector<std::complex<double>>& zeros) {
  if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
  zeros = roots(v);
  return v[v.size() - zeros.size() - 1];
}

Zpk zpk(const TransferFn& tf) {
  Zpk result;
  const double a = leadingCoef(tf.num, result.zeros);
  // A zero numerator ends here with gain 0, and the poles stay empty.
  if (doubleEquals(a, 0.0)) {
    result.gain = 0.0;
    return result;
  }
  const double b = leadingCoef(tf.den, result.poles);
  result.gain = a / b;
  return result;
}

}  // namespace vexal::control
