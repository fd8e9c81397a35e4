// Scaling of FFT bin magnitudes of the scope processors into amplitude, power or spectral density.
#pragma once

#include <cstdint>

#include "fft/FftWindow.h"
#include "scope/ScopeSettings.h"

namespace vexal::detail {

/// Turns a bin magnitude of an n-point transform into a linear amplitude (1 / (coherent gain × n)),
/// squared for power, and divided by the noise bandwidth (power) or its root (amplitude) for a
/// spectral density.
class SpectrumScaling {
 public:
  SpectrumScaling(const FftWindow& window, uint64_t n, double dt, const ScopeSettings& settings);

  float apply(float magnitude) const;

 private:
  float amplitude_;
  double noiseBandwidth_;
  bool power_;
  bool density_;
};

}  // namespace vexal::detail
