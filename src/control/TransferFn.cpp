/*
 * Builds and combines transfer functions held as coefficient vectors with sampling time, delay and
 * names. The copying and attribute constructors give numerator and denominator equal length
 * through normPolys, and feedback relies on that when it adds products index by index. A delay
 * stays a plain number until the constructor taking an order turns it into coefficients: a Padé
 * factor for a continuous system, powers of z for a sampled one.
 */
#include "control/TransferFn.h"

#include <algorithm>
#include <cmath>

#include "foundation/Exceptions.h"
#include "foundation/utilities/NumericHelpers.h"

namespace vexal::control {
namespace {

constexpr unsigned kMaxPadeOrder = 10;

}  // namespace

TransferFn::TransferFn(const TransferFn& other)
    : num(other.num),
      den(other.den),
      ts(other.ts),
      delay(other.delay),
      inputName(other.inputName),
      outputName(other.outputName),
      name(other.name) {
  normPolys(num, den);
}

TransferFn::TransferFn(RealPoly numerator, RealPoly denominator, const TransferFnAttributes& attributes)
    : num(std::move(numerator)),
      den(std::move(denominator)),
      ts(attributes.ts),
      delay(attributes.delay),
      inputName(attributes.inputName),
      outputName(attributes.outputName),
      name(attributes.name) {
  normPolys(num, den);
}

TransferFn::TransferFn(const TransferFn& source, unsigned order) {
  if (source.isContinuous()) {
    *this = mult(source, TransferFnPade(source.delay, order, source.ts));
    // mult adds the delays, so the product still carries source.delay; it is cleared because the
    // Padé factor now stands for it.
    delay = 0.0;
    inputName = source.inputName;
    outputName = source.outputName;
    name = source.name;
  } else if (source.delay > 0.0) {
    // The factor z^-k of a delay of k whole samples.
    const auto k = static_cast<std::size_t>(static_cast<unsigned>(source.delay));
    // Zeros before num change nothing, while zeros after den multiply it by z^k. With k = 2, {0,
    // 1} over {1, -0.5} becomes {0, 0, 0, 1} over {1, -0.5, 0, 0}.
    num.assign(k, 0.0);
    num.insert(num.end(), source.num.begin(), source.num.end());
    den = source.den;
    den.resize(den.size() + k, 0.0);
    ts = source.ts;
    delay = 0.0;
    inputName = source.inputName;
    outputName = source.outputName;
    name = source.name;
    normPolys(num, den);
  } else {
    *this = source;
  }
}

bool TransferFn::isContinuous() const { return doubleEquals(ts, 0.0); }

TransferFnAttributes TransferFn::attributes() const { return {ts, delay, inputName, outputName, name}; }

TransferFn& TransferFn::power(unsigned n) {
  if (n == 0) {
    num = {1.0};
    den = {1.0};
  } else if (n >= 2) {
    TransferFn acc(*this);
    // *this must stay the unchanged base until the loop ends; the n - 1 products also add up its
    // delay n times.
    for (unsigned i = 1; i < n; ++i) acc = mult(acc, *this);
    num = std::move(acc.num);
    den = std::move(acc.den);
    delay = acc.delay;
  }
  name.clear();
  return *this;
}

TransferFnPade::TransferFnPade(double delay, unsigned order, double ts) {
  auto coefficients = padeCoefficients(delay, order);
  num = std::move(coefficients.num);
  den = std::move(coefficients.den);
  this->ts = ts;
  this->delay = 0.0;
  inputName = outputName = name = "pade";
  normPolys(num, den);
}

PadeCoefficients padeCoefficients(double delay, unsigned order) {
  if (doubleEquals(delay, 0.0) || order == 0) return {{1.0}, {1.0}};
  const unsigned n = order;
  RealPoly num(n + 1, 0.0);
  RealPoly den(n + 1, 0.0);
  num[n] = 1.0;
  den[n] = 1.0;
  // Each step derives the next higher power from the one before. For delay 0.5 and order 1, g is
  // 0.25, giving {-0.25, 1} over {0.25, 1}, which the division by lead turns into {-1, 4} over {1,
  // 4}.
  for (unsigned i = 0; i < n; ++i) {
    const double g = (n - i) * delay / (2 * n - i) / (i + 1);
    num[n - 1 - i] = -g * num[n - i];
    den[n - 1 - i] = g * den[n - i];
  }
  const double lead = den[0];
  for (auto& c : num) c /= lead;
  for (auto& c : den) c /= lead;
  return {std::move(num), std::move(den)};
}

unsigned padeOrder(double delay) {
  // Written as a negation so that NaN also gives 0. The cap applies before the cast, so a huge
  // delay still fits: 2.5 gives 6, 7.5 gives 10.
  if (!(delay > 0.0)) return 0;
  return static_cast<unsigned>(std::min(static_cast<double>(kMaxPadeOrder), std::ceil(delay + 3.0)));
}

TransferFn padeApprox(const TransferFn& tf) { return TransferFn(tf, padeOrder(tf.delay)); }

TransferFn mult(const TransferFn& a, const TransferFn& b) {
  if (!doubleEquals(a.ts, b.ts)) VEXAL_THROW(QVException("Sampling times must agree."));
  TransferFnAttributes attributes{a.ts, a.delay + b.delay, b.inputName, a.outputName, {}};
  if (a.isPade() && !b.isPade()) {
    attributes.outputName = b.outputName;
  } else if (b.isPade() && !a.isPade()) {
    attributes.inputName = a.inputName;
  }
  return TransferFn(convolve(a.num, b.num), convolve(a.den, b.den), attributes);
}

TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign) {
  RealPoly num = convolve(g.num, h.den);
  // With sign -1 the products add: g = {0, 1} over {1, 1} and h = {1} over {1} give {0, 1} over
  // {1, 2}.
  RealPoly den = linComb(1.0, convolve(g.den, h.den), -sign, convolve(g.num, h.num));
  if (allEqual(den, 0.0)) {
    VEXAL_THROW(
        QVException("Feedback interconnection has infinite gain at all frequencies due to singular algebraic loops."));
  }
  return TransferFn(std::move(num), std::move(den), {g.ts, g.delay + h.delay, g.inputName, g.outputName, {}});
}

TransferFn feedback(const TransferFn& g, const TransferFn& h) { return feedback(g, h, -1.0); }

}  // namespace vexal::control
