// Coefficient-vector algebra of the control library: products, linear combinations and trimming.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace vexal::control {

/// Real polynomial coefficients, highest power first.
using RealPoly = std::vector<double>;
/// Complex polynomial coefficients, highest power first.
using ComplexPoly = std::vector<std::complex<double>>;

/// The full convolution of two non-empty vectors: the product of the polynomials they hold.
RealPoly convolve(const RealPoly& x, const RealPoly& y);
ComplexPoly convolve(const ComplexPoly& x, const ComplexPoly& y);

/// Pads the shorter vector with zeros at its end to the length of the longer one.
void eqPolySize(RealPoly& x, RealPoly& y);
void eqPolySize(ComplexPoly& x, ComplexPoly& y);

/// a*x + b*y element by element, after eqPolySize.
RealPoly linComb(double a, RealPoly x, double b, RealPoly y);
ComplexPoly linComb(double a, ComplexPoly x, double b, ComplexPoly y);

/// True when every element lies within DBL_EPSILON of value (true for an empty vector).
bool allEqual(const RealPoly& v, double value);

/// Removes the leading elements that are exactly 0; returns the length before trimming minus one.
std::ptrdiff_t trimLeadingZeros(RealPoly& v);

/// Brings a numerator and denominator to the same length by leading zeros, then removes the leading
/// positions at which both are exactly 0.
void normPolys(RealPoly& num, RealPoly& den);

}  // namespace vexal::control
