// State-space form of a transfer function and its simulated unit step response.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <boost/numeric/ublas/matrix.hpp>

#include "control/TransferFn.h"

namespace vexal::control {

using Matrix = boost::numeric::ublas::matrix<double>;

/// A single-input single-output system dx/dt = A x + B u, y = C x + D u (controller canonical form).
struct StateSpace {
  Matrix a;
  Matrix b;
  Matrix c;
  Matrix d;
  /// Kept empty: the descriptor matrix of a generalised system.
  Matrix e;
  bool descriptor = false;
  std::vector<std::string> inputNames;
  double delay = 0.0;
  double ts = 0.0;
  std::string inputName;
  std::string outputName;
  std::string name;

  /// The number of states n.
  std::size_t order() const { return a.size1(); }
};

/// The stop flag a caller hands to a simulation: raised from another thread, read at every
/// evaluation of the system.
using StopFlag = std::atomic<bool>;

/// One output sample of a simulation.
using TimeValue = std::pair<double, double>;

/// The controller canonical form of tf (whose denominator must be non-empty with a nonzero lead).
StateSpace tf2ss(const TransferFn& tf);

/// M = [A 0; C -I], the matrix of the state augmented by the output lag w.
Matrix augmentedMatrix(const StateSpace& ss);

/// The unit step response from t0 to t1 at nPoints evenly spaced times, integrated by the fourth
/// order Rosenbrock method with a fixed step. Each state starts at initialValue. The output is
/// C x + D w, where w follows dw/dt = C x + D - w; for D = 0 that is the plain step response.
///
/// Fewer than two points give a warning and no samples. A raised stop flag (may be null) ends the
/// simulation with QVInterruptException.
std::vector<TimeValue> stepResponse(const StateSpace& ss, double t0, double t1, unsigned nPoints, double initialValue,
                                    const StopFlag* stopFlag);

}  // namespace vexal::control
