// Roots of real polynomials by the three-stage Jenkins-Traub method.
#pragma once

#include <complex>
#include <vector>

namespace vexal::control {

/// The highest degree polyRoots accepts.
inline constexpr int kMaxRootDegree = 100;

/// The roots of a polynomial (coefficients highest power first; leading zeros are dropped), in the
/// order the root finder finds them: roots at the origin first, then one root or a pair at a time,
/// the smaller of a pair first. A polynomial the finder gives up on yields the roots found so far.
std::vector<std::complex<double>> roots(const std::vector<double>& coefficients);

/// The root finder on arrays: p holds degree + 1 coefficients, zeroReal and zeroImag room for
/// degree roots. On return degree is unchanged on success, -1 for a degree above the maximum, 0 for
/// a zero leading coefficient, or the number of roots stored when the search did not converge;
/// each failure is logged, none is thrown.
void polyRoots(const double* p, int& degree, double* zeroReal, double* zeroImag);

/// The roots of a x^2 + b x + c: first the one of smaller modulus, then the larger one.
struct QuadraticRoots {
  double smallReal = 0.0;
  double smallImag = 0.0;
  double largeReal = 0.0;
  double largeImag = 0.0;
};
QuadraticRoots solveQuadratic(double a, double b, double c);

}  // namespace vexal::control
