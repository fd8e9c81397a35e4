#include "control/StateSpace.h"

#include <boost/numeric/odeint/integrate/integrate_n_steps.hpp>
#include <boost/numeric/odeint/stepper/rosenbrock4.hpp>
#include <boost/numeric/ublas/vector.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal::control {
namespace {

using Vector = boost::numeric::ublas::vector<double>;

/// The right-hand side dz/dt = M z + F of the augmented system under a unit step.
struct StateSpaceSys {
  const Matrix& m;
  const Vector& f;
  const StopFlag* stopFlag;

  void operator()(const Vector& z, Vector& dzdt, double /*t*/) const {
    if (stopFlag != nullptr && stopFlag->load(std::memory_order_relaxed)) VEXAL_THROW(QVInterruptException());
    // Plain loops over the storage: the expression templates of prod() cost more than the sums
    // themselves at the sizes of a control loop.
    const std::size_t n = z.size();
    const double* mRow = &m.data()[0];
    for (std::size_t i = 0; i < n; ++i, mRow += n) {
      double sum = f[i];
      for (std::size_t k = 0; k < n; ++k) sum += mRow[k] * z[k];
      dzdt[i] = sum;
    }
  }
};

/// The Jacobian of StateSpaceSys, which is M itself.
struct StateSpaceJac {
  const Matrix& m;

  void operator()(const Vector& /*z*/, Matrix& j, double /*t*/, Vector& dfdt) const {
    j = m;
    std::fill(dfdt.begin(), dfdt.end(), 0.0);
  }
};

}  // namespace

StateSpace tf2ss(const TransferFn& tf) {
  const RealPoly& den = tf.den;
  const std::size_t n = den.empty() ? 0 : den.size() - 1;
  const double a0 = den.empty() ? 1.0 : den[0];
  std::vector<double> aa(n + 1, 0.0);
  for (std::size_t k = 1; k <= n; ++k) aa[k] = den[k] / a0;
  // The numerator over a0, right-aligned to n + 1 coefficients.
  std::vector<double> bb(n + 1, 0.0);
  const std::size_t numSize = std::min(tf.num.size(), n + 1);
  for (std::size_t k = 0; k < numSize; ++k) bb[n + 1 - numSize + k] = tf.num[tf.num.size() - numSize + k] / a0;

  StateSpace ss;
  ss.a = Matrix(n, n, 0.0);
  ss.b = Matrix(n, 1, 0.0);
  ss.c = Matrix(1, n, 0.0);
  ss.d = Matrix(1, 1, bb[0]);
  ss.e = Matrix(0, 0);
  ss.inputNames.assign(1, std::string());
  ss.delay = tf.delay;
  ss.ts = tf.ts;
  if (n >= 1) {
    for (std::size_t k = 0; k < n; ++k) ss.a(0, k) = -aa[k + 1];
    for (std::size_t i = 1; i < n; ++i) ss.a(i, i - 1) = 1.0;
    ss.b(0, 0) = 1.0;
    for (std::size_t k = 0; k < n; ++k) ss.c(0, k) = bb[k + 1] - bb[0] * aa[k + 1];
  }
  return ss;
}

Matrix augmentedMatrix(const StateSpace& ss) {
  const std::size_t n = ss.order();
  const std::size_t p = ss.c.size1();
  Matrix m(n + p, n + p, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k) m(i, k) = ss.a(i, k);
  for (std::size_t i = 0; i < p; ++i) {
    for (std::size_t k = 0; k < n; ++k) m(n + i, k) = ss.c(i, k);
    m(n + i, n + i) = -1.0;
  }
  return m;
}

std::vector<TimeValue> stepResponse(const StateSpace& ss, double t0, double t1, unsigned nPoints, double initialValue,
                                    const StopFlag* stopFlag) {
  if (nPoints <= 1) {
    VEXAL_LOG(warning) << "At least two time points needed to integrate state space..";
    return {};
  }
  const std::size_t n = ss.order();
  const Matrix m = augmentedMatrix(ss);
  const std::size_t size = m.size1();
  Vector f(size, 0.0);
  for (std::size_t i = 0; i < n; ++i) f[i] = ss.b(i, 0);
  f[n] = ss.d(0, 0);
  Vector z(size, initialValue);

  // y = C x + D w = R z with R = [C D].
  Vector r(size, 0.0);
  for (std::size_t k = 0; k < n; ++k) r[k] = ss.c(0, k);
  r[n] = ss.d(0, 0);

  std::vector<TimeValue> result;
  result.reserve(nPoints);
  const double dt = (t1 - t0) / (nPoints - 1);
  auto observe = [&](const Vector& state, double /*t*/) {
    double y = 0.0;
    for (std::size_t k = 0; k < size; ++k) y += r[k] * state[k];
    // The time of each sample from its index, so that rounding does not accumulate.
    result.emplace_back(t0 + static_cast<double>(result.size()) * dt, y);
  };
  boost::numeric::odeint::rosenbrock4<double> stepper;
  boost::numeric::odeint::integrate_n_steps(stepper, std::make_pair(StateSpaceSys{m, f, stopFlag}, StateSpaceJac{m}), z,
                                            t0, dt, nPoints - 1, observe);
  return result;
}

}  // namespace vexal::control
