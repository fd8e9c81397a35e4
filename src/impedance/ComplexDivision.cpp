/*
 * Divides complex numbers by scaling with the ratio of the divisor's smaller part to its larger
 * one.
 */
#include "impedance/ComplexDivision.h"

#include <cmath>
#include <limits>

namespace vexal {

std::complex<double> smithDivide(std::complex<double> n, std::complex<double> d) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::complex<double> nan{kNaN, kNaN};
  const double dr = d.real();
  const double di = d.imag();
  if (std::isnan(dr) || std::isnan(di) || (dr == 0.0 && di == 0.0)) return nan;
  if (std::fabs(dr) > std::fabs(di)) {
    // For (1 + 2i) / (4 + 2i), r is 0.5 and den 5, giving 0.4 + 0.3i.
    const double r = di / dr;
    const double den = dr + r * di;
    if (std::isnan(den) || den == 0.0) return nan;
    return {(n.real() + r * n.imag()) / den, (n.imag() - r * n.real()) / den};
  }
  // Equal magnitudes land here too; di cannot be zero, because a zero divisor has already
  // returned.
  const double r = dr / di;
  const double den = di + r * dr;
  if (std::isnan(den) || den == 0.0) return nan;
  return {(r * n.real() + n.imag()) / den, (r * n.imag() - n.real()) / den};
}

}  // namespace vexal
