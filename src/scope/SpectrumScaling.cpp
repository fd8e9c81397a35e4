/*
 * Computes the scale factors once per transform setup, leaving little arithmetic per bin.
 */
#include "scope/SpectrumScaling.h"

#include <cmath>

namespace vexal::detail {

SpectrumScaling::SpectrumScaling(const FftWindow& window, uint64_t n, double dt, const ScopeSettings& settings)
    : amplitude_(static_cast<float>(1.0 / (window.coherentGain() * static_cast<double>(n)))),
      noiseBandwidth_(window.enbw() / (static_cast<double>(n) * dt)),
      power_(settings.fftPower),
      density_(settings.fftSpectralDensity) {}

float SpectrumScaling::apply(float magnitude) const {
  // Scaling precedes squaring, so power carries the squared factor: gain 0.5 and n 1000 give
  // 0.002, and magnitude 1000 becomes 2, as power 4.
  float a = magnitude * amplitude_;
  if (power_) a = a * a;
  if (density_)
    a = power_ ? static_cast<float>(a / noiseBandwidth_) : static_cast<float>(a / std::sqrt(noiseBandwidth_));
  return a;
}

}  // namespace vexal::detail
