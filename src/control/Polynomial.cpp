/*
 * Does coefficient arithmetic on vectors ordered highest power first, through templates shared by
 * the real and complex overloads. Products need no alignment, but linear combinations pair
 * elements by index from the front, so polynomials of different degree must get leading zeros
 * before they are added. normPolys provides that alignment for a numerator and denominator.
 */
#include "control/Polynomial.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/Exceptions.h"

namespace vexal::control {
namespace {

template <typename T>
std::vector<T> convolveImpl(const std::vector<T>& x, const std::vector<T>& y) {
  const std::size_t nx = x.size();
  const std::size_t ny = y.size();
  if (nx == 0 || ny == 0) return {};
  std::vector<T> result(nx + ny - 1, T(0));
  for (std::size_t k = 0; k < result.size(); ++k) {
    // The bounds keep both j and k - j inside their vectors; the comparison comes first because k
    // + 1 - ny would wrap below zero. With nx = 3, ny = 2 and k = 2, j runs from 1 to 2.
    const std::size_t first = k + 1 >= ny ? k + 1 - ny : 0;
    const std::size_t last = std::min(k, nx - 1);
    T sum(0);
    for (std::size_t j = first; j <= last; ++j) sum += x[j] * y[k - j];
    result[k] = sum;
  }
  return result;
}

template <typename T>
void eqPolySizeImpl(std::vector<T>& x, std::vector<T>& y) {
  if (x.size() < y.size()) {
    x.resize(y.size(), T(0));
  } else if (y.size() < x.size()) {
    y.resize(x.size(), T(0));
  }
  if (x.size() != y.size()) VEXAL_THROW(QVException("After equalization, vectors are not same size."));
}

template <typename T>
std::vector<T> linCombImpl(double a, std::vector<T> x, double b, std::vector<T> y) {
  eqPolySizeImpl(x, y);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = a * x[i] + b * y[i];
  return x;
}

}  // namespace

RealPoly convolve(const RealPoly& x, const RealPoly& y) { return convolveImpl(x, y); }
ComplexPoly convolve(const ComplexPoly& x, const ComplexPoly& y) { return convolveImpl(x, y); }

void eqPolySize(RealPoly& x, RealPoly& y) { eqPolySizeImpl(x, y); }
void eqPolySize(ComplexPoly& x, ComplexPoly& y) { eqPolySizeImpl(x, y); }

RealPoly linComb(double a, RealPoly x, double b, RealPoly y) { return linCombImpl(a, std::move(x), b, std::move(y)); }
ComplexPoly linComb(double a, ComplexPoly x, double b, ComplexPoly y) {
  return linCombImpl(a, std::move(x), b, std::move(y));
}

bool allEqual(const RealPoly& v, double value) {
  return std::all_of(v.begin(), v.end(), [value](double e) { return std::abs(e - value) < DBL_EPSILON; });
}

// An all-zero vector ends up empty. {0, 0, 3} becomes {3} and gives 2; an empty vector gives -1.
std::ptrdiff_t trimLeadingZeros(RealPoly& v) {
  const auto before = static_cast<std::ptrdiff_t>(v.size()) - 1;
  const auto firstNonZero = std::find_if(v.begin(), v.end(), [](double e) { return e != 0.0; });
  v.erase(v.begin(), firstNonZero);
  return before;
}

// Leading zeros leave a polynomial's value unchanged, so {1} over {0, 1, 2} becomes {0, 1} over
// {1, 2}.
void normPolys(RealPoly& num, RealPoly& den) {
  if (num.size() > den.size()) {
    den.insert(den.begin(), num.size() - den.size(), 0.0);
  } else if (den.size() > num.size()) {
    num.insert(num.begin(), den.size() - num.size(), 0.0);
  }
  std::size_t common = 0;
  while (common < num.size() && num[common] == 0.0 && den[common] == 0.0) ++common;
  num.erase(num.begin(), num.begin() + static_cast<std::ptrdiff_t>(common));
  den.erase(den.begin(), den.begin() + static_cast<std::ptrdiff_t>(common));
}

}  // namespace vexal::control
