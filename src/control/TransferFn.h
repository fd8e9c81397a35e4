// Single-input single-output transfer functions of the control library and their algebra.
#pragma once

#include <string>

#include "control/Polynomial.h"

namespace vexal::control {

/// Sampling time, delay and labels of a transfer function.
struct TransferFnAttributes {
  /// Exactly 0 means continuous time (variable s); any other value discrete time (variable z).
  double ts = 0.0;
  /// Pure time delay: seconds in continuous time, samples in discrete time.
  double delay = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;
};

/// A linear time-invariant system as a ratio of polynomials, with a pure delay.
///
/// Every constructor but the default one normalises the coefficients (normPolys): numerator and
/// denominator have the same length, so the pair also reads as a ratio of polynomials in z^-1.
class TransferFn {
 public:
  TransferFn() = default;
  TransferFn(const TransferFn& other);
  TransferFn& operator=(const TransferFn& other) = default;
  TransferFn(TransferFn&& other) noexcept = default;
  TransferFn& operator=(TransferFn&& other) noexcept = default;
  TransferFn(RealPoly num, RealPoly den, const TransferFnAttributes& attributes);
  /// An equivalent function without delay: a continuous delay becomes a Padé approximant of the
  /// given order, a discrete one a shift by whole samples.
  TransferFn(const TransferFn& source, unsigned padeOrder);
  ~TransferFn() = default;

  /// Whether the function is the Padé approximant of a pure delay (TransferFnPade).
  virtual bool isPade() const { return false; }

  bool isContinuous() const;
  TransferFnAttributes attributes() const;

  /// Raises the function to the n-th power in place; the delay is multiplied by n.
  TransferFn& power(unsigned n);

  RealPoly num;
  RealPoly den;
  double ts = 0.0;
  double delay = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;
};

/// The (n, n) Padé approximant of the pure delay exp(-sT).
class TransferFnPade : public TransferFn {
 public:
  TransferFnPade(double delay, unsigned order, double ts);
  bool isPade() const override { return true; }
};

/// Numerator and denominator of a Padé approximant.
struct PadeCoefficients {
  RealPoly num;
  RealPoly den;
};

/// The (n, n) Padé approximant of exp(-sT), with a monic denominator; [1]/[1] for T = 0 or n = 0.
PadeCoefficients padeCoefficients(double delay, unsigned order);

/// The Padé order used for a delay: 0 for none, else min(10, ceil(delay + 3)).
unsigned padeOrder(double delay);

/// The delay-free equivalent of tf with the order of padeOrder.
TransferFn padeApprox(const TransferFn& tf);

/// The series connection a*b; throws when the sampling times differ.
TransferFn mult(const TransferFn& a, const TransferFn& b);

/// The loop g / (1 - sign*g*h); throws when the loop is singular at every frequency.
TransferFn feedback(const TransferFn& g, const TransferFn& h, double sign);
/// Negative feedback g / (1 + g*h).
TransferFn feedback(const TransferFn& g, const TransferFn& h);

}  // namespace vexal::control
