/*
 * Finds where a loop's response crosses the real axis or unit gain, and measures the margins
 * there. Each condition is written as a polynomial whose roots are the candidate frequencies:
 * directly in w for continuous systems, and in z, then mapped to w, for discrete ones. Candidates
 * that are real and positive are evaluated on the transfer function itself to get the margins. The
 * single-margin functions then choose from the full lists.
 */
#include "control/Margins.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "control/FrequencyResponse.h"
#include "control/Roots.h"

namespace vexal::control {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// sqrt(DBL_EPSILON): how close to the real axis (or the unit circle) a root must be to count.
const double kTolerance = std::sqrt(DBL_EPSILON);

/// The coefficients of p(jw) as a polynomial in the real variable w: p[i] times j^(L-1-i), with the
/// powers of j taken exactly.
ComplexPoly onImaginaryAxis(const RealPoly& p) {
  static constexpr std::complex<double> kPowersOfJ[4] = {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}, {0.0, -1.0}};
  ComplexPoly result(p.size());
  // For s^2 + 2s + 3 the exponents 2, 1, 0 turn {1, 2, 3} into {-1, 2j, 3}, which is -w^2 + 2jw +
  // 3.
  for (std::size_t i = 0; i < p.size(); ++i) result[i] = p[i] * kPowersOfJ[(p.size() - 1 - i) % 4];
  return result;
}

// Conjugating the coefficients conjugates the polynomial's value only while its variable is real,
// as w is here.
ComplexPoly conjugated(ComplexPoly p) {
  for (auto& c : p) c = std::conj(c);
  return p;
}

/// The roots on the unit circle as frequencies: log(z) / (j ts).
std::vector<std::complex<double>> unitCircleFrequencies(const RealPoly& p, double ts) {
  std::vector<std::complex<double>> result;
  for (const auto& z : roots(p)) {
    // On the circle log(z) is j times the angle, so z = j with ts = 0.1 gives (pi/2) / 0.1, about
    // 15.7 rad/s. The angle lies between -pi and pi, so no frequency exceeds pi / ts; the
    // conjugate root gives the negative frequency, which is dropped later.
    if (std::abs(std::abs(z) - 1.0) < kTolerance) result.push_back(std::log(z) / std::complex<double>(0.0, ts));
  }
  return result;
}

/// Calls visit(w, value of tf) for each candidate that is a positive real frequency.
template <typename Visit>
void forEachRealFrequency(const std::vector<std::complex<double>>& candidates, const TransferFn& tf, Visit visit) {
  for (const auto& candidate : candidates) {
    // Written as a negated test so that a NaN candidate is skipped as well. Zero frequency is
    // excluded, and the tolerance is absolute, not relative to w.
    if (!(std::abs(candidate.imag()) < kTolerance && candidate.real() > 0.0)) continue;
    const double w = candidate.real();
    const std::complex<double> point = tf.isContinuous()
                                           ? std::complex<double>(0.0, w)
                                           : std::complex<double>(std::cos(w * tf.ts), std::sin(w * tf.ts));
    visit(w, evalAt(tf, point));
  }
}

/// The index of the smallest key, the first one on ties.
template <typename Key>
std::size_t indexOfSmallest(const std::vector<double>& values, Key key) {
  // An empty list also yields 0, so callers must check for that before they use the index.
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i)
    if (key(values[i]) < key(values[best])) best = i;
  return best;
}

}  // namespace

std::vector<double> realParts(const std::vector<std::complex<double>>& v) {
  std::vector<double> result(v.size());
  std::transform(v.begin(), v.end(), result.begin(), [](const std::complex<double>& c) { return c.real(); });
  return result;
}

std::vector<double> imagParts(const std::vector<std::complex<double>>& v) {
  std::vector<double> result(v.size());
  std::transform(v.begin(), v.end(), result.begin(), [](const std::complex<double>& c) { return c.imag(); });
  return result;
}

TransferFn invertVariable(const TransferFn& tf) {
  RealPoly num(tf.num.rbegin(), tf.num.rend());
  RealPoly den(tf.den.rbegin(), tf.den.rend());
  // Reversing a polynomial of degree m gives p(1/z) times z^m, so each side is padded with the
  // other's degree to keep the ratio. For (z + 2) / (z^2 + 3z + 4) this gives {2, 1, 0, 0} over
  // {4, 3, 1, 0}.
  const std::size_t numZeros = tf.den.empty() ? 0 : tf.den.size() - 1;
  const std::size_t denZeros = tf.num.empty() ? 0 : tf.num.size() - 1;
  num.resize(num.size() + numZeros, 0.0);
  den.resize(den.size() + denZeros, 0.0);
  return TransferFn(std::move(num), std::move(den), tf.attributes());
}

void gainMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& tf, StabilityMargins& margins) {
  std::vector<double> inner, innerFreqs, outer, outerFreqs;
  forEachRealFrequency(candidates, tf, [&](double w, std::complex<double> v) {
    // A crossing at -0.5 gives a margin of 2, one at -2 gives 0.5. Crossings on the positive real
    // axis have phase 0 and give no margin.
    if (v.real() >= -1.0 && v.real() < 0.0) {
      inner.push_back(1.0 / std::abs(v));
      innerFreqs.push_back(w);
    } else if (v.real() < -1.0) {
      outer.push_back(1.0 / std::abs(v));
      outerFreqs.push_back(w);
    }
  });
  if (inner.empty() && outer.empty()) return;
  // Margins of 1 or more come first, then those below 1, so the result is not in frequency order;
  // both lists are joined alike to keep their indices matched.
  inner.insert(inner.end(), outer.begin(), outer.end());
  innerFreqs.insert(innerFreqs.end(), outerFreqs.begin(), outerFreqs.end());
  // Replaces earlier gain margins, whereas phaseMargins appends to what is there.
  margins.gainMargins = std::move(inner);
  margins.gainMarginFreqs = std::move(innerFreqs);
}

void phaseMargins(const std::vector<std::complex<double>>& candidates, const TransferFn& tf,
                  StabilityMargins& margins) {
  forEachRealFrequency(candidates, tf, [&](double w, std::complex<double> v) {
    // A value of -j has angle -90 and gives 90 degrees; +j gives 270, which the next line wraps to
    // -90.
    double pm = std::atan2(v.imag(), v.real()) / kPi * 180.0 + 180.0;
    if (std::abs(pm) > 180.0) pm -= 360.0;
    margins.phaseMargins.push_back(pm);
    margins.phaseMarginFreqs.push_back(w);
  });
}

StabilityMargins allmargin(const TransferFn& tf) {
  // The approximation turns the delay into extra poles and zeros, since the root searches below
  // need plain polynomials. The margins are then measured on this same function.
  const TransferFn h(tf, padeOrder(tf.delay));
  StabilityMargins margins;
  if (h.isContinuous()) {
    const ComplexPoly nj = onImaginaryAxis(h.num);
    const ComplexPoly dj = onImaginaryAxis(h.den);
    // Im N(jw) conj(D(jw)) vanishes where the phase is 0 or 180 degrees.
    gainMargins(roots(imagParts(convolve(nj, conjugated(dj)))), h, margins);
    // |N(jw)|^2 - |D(jw)|^2 vanishes where the gain is 1.
    const ComplexPoly q = linComb(1.0, convolve(nj, conjugated(nj)), -1.0, convolve(dj, conjugated(dj)));
    phaseMargins(roots(realParts(q)), h, margins);
  } else {
    const TransferFn inverted = invertVariable(TransferFn(h.num, h.den, tf.attributes()));
    const RealPoly& n = h.num;
    const RealPoly& d = h.den;
    // On the unit circle the inverted function is the conjugate of h, so these roots are where h
    // equals its conjugate, that is, where it is real.
    const auto phaseCrossings =
        unitCircleFrequencies(linComb(1.0, convolve(n, inverted.den), -1.0, convolve(inverted.num, d)), h.ts);
    if (!phaseCrossings.empty()) gainMargins(phaseCrossings, h, margins);
    // Here h times its conjugate is 1, so the roots are the unit-gain points.
    const auto gainCrossings =
        unitCircleFrequencies(linComb(1.0, convolve(n, inverted.num), -1.0, convolve(d, inverted.den)), h.ts);
    if (!gainCrossings.empty()) phaseMargins(gainCrossings, h, margins);
  }
  // Decided by the phase margins alone: without any gain crossover the result is true, and the
  // gain margins play no part.
  margins.stable =
      std::none_of(margins.phaseMargins.begin(), margins.phaseMargins.end(), [](double pm) { return pm < 0.0; });
  return margins;
}

StabilityMargins margin(const TransferFn& tf) { return margin(allmargin(tf)); }

StabilityMargins margin(const StabilityMargins& all) {
  StabilityMargins result;
  result.stable = all.stable;
  if (all.gainMargins.empty()) {
    result.gainMargins = {kInfinity};
    result.gainMarginFreqs = {kNaN};
  } else {
    // The distance is a ratio, not a difference: of 0.25 and 3 it picks 3, at 1.58 octaves against
    // 2, although 0.25 is nearer to 1 by subtraction.
    const std::size_t i =
        indexOfSmallest(all.gainMargins, [](double gm) { return std::abs(std::log(gm) / std::log(2.0)); });
    result.gainMargins = {all.gainMargins[i]};
    result.gainMarginFreqs = {all.gainMarginFreqs[i]};
  }
  if (all.phaseMargins.empty()) {
    result.phaseMargins = {kInfinity};
    result.phaseMarginFreqs = {kNaN};
  } else {
    // The sign is kept in the result: of 40 and -10 degrees, -10 is chosen.
    const std::size_t i = indexOfSmallest(all.phaseMargins, [](double pm) { return std::abs(pm); });
    result.phaseMargins = {all.phaseMargins[i]};
    result.phaseMarginFreqs = {all.phaseMarginFreqs[i]};
  }
  return result;
}

}  // namespace vexal::control
