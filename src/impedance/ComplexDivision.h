// Complex division by Smith's algorithm, with NaN for divisors it cannot use.
#pragma once

#include <complex>

namespace vexal {

/// n / d by Smith's algorithm (scaled by the larger part of d, so no intermediate overflows). A divisor
/// with a NaN part, a zero divisor, or a scaled denominator that is NaN or zero gives NaN + iNaN;
/// infinite parts are not treated specially.
std::complex<double> smithDivide(std::complex<double> n, std::complex<double> d);

}  // namespace vexal
