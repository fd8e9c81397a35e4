/*
 * Tabulates a low-pass filter's gain per spectrum bin and keeps the table until an argument of
 * update changes.
 */
#include "fft/DemodulatorFilterResponse.h"

#include <cmath>
#include <complex>

namespace vexal {
namespace {
constexpr double kTwoPi = 6.283185307179586;
}

void DemodulatorFilterResponse::update(double timeConstant, std::uint64_t order, double binSpacing,
                                       std::uint64_t binCount) {
  if (computed_ && timeConstant == timeConstant_ && order == order_ && binSpacing == binSpacing_ &&
      binCount == binCount_) {
    return;
  }
  computed_ = true;
  timeConstant_ = timeConstant;
  order_ = order;
  binSpacing_ = binSpacing;
  binCount_ = binCount;
  gains_.resize(binCount);
  // Converted to signed before negation, since negating the unsigned order itself would wrap to a
  // huge positive value.
  const double exponent = -static_cast<double>(static_cast<std::int32_t>(order));
  for (std::uint64_t i = 0; i < binCount; ++i) {
    // Bin 0 gives a = 0 and gain 1; at a = 1, order 2 gives 0.5.
    const double a = std::abs(static_cast<double>(i) * binSpacing) * (timeConstant * kTwoPi);
    const std::complex<double> response = std::pow(std::complex<double>(1.0, a), exponent);
    gains_[i] = std::hypot(response.real(), response.imag());
  }
}

}  // namespace vexal
