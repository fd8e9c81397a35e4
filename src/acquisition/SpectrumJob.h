// The spectrum of one frequency-domain signal of one node for one trigger: its inputs and results.
#pragma once

#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "acquisition/SignalSelection.h"

namespace vexal {

/// What the spectrum thread needs to transform one signal's trace and what it leaves for the grid
/// assembly. Made by the trigger processing with its inputs; the FFT fields are filled later.
struct SpectrumJob {
  /// Seconds per device tick of the node.
  double timeBase = 0.0;
  /// Ticks per grid column.
  uint64_t ticksPerColumn = 0;
  /// Value rows of the node's resampled data holding the real and imaginary parts.
  uint64_t realColumn = 0;
  uint64_t imagColumn = 0;
  SignalKind kind = SignalKind::plain;
  int32_t windowType = 1;
  /// The demodulator's filter; NaN for nodes that are not demodulators.
  double timeConstant = std::numeric_limits<double>::quiet_NaN();
  int64_t order = 0;
  double centerFrequency = 0.0;

  uint64_t fftLength = 0;
  uint64_t binCount = 0;
  /// Grid columns per spectrum bin: 1, or more when a partial trace allowed only a shorter FFT.
  uint64_t stride = 1;
  /// 1 / (coherent gain × FFT length).
  double amplitudeFactor = 1.0;
  /// Equivalent noise bandwidth of the window, in bins.
  double enbw = 1.0;
  std::vector<std::complex<double>> spectrum;
};

}  // namespace vexal
