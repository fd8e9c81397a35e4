// The magnitude response of a demodulator low-pass filter sampled at the bins of a spectrum.
#pragma once

#include <cstdint>
#include <vector>

namespace vexal {

/// Gain of a demodulator filter (time constant, order) at each bin of a spectrum with the given bin
/// spacing, reported beside the bins of zoom FFT and acquisition spectra. Recomputed only when an
/// argument changes.
class DemodulatorFilterResponse {
 public:
  /// Recomputes the gains of bins 0 ... binCount-1 when any argument differs from the last call
  /// (always on the first call).
  void update(double timeConstant, std::uint64_t order, double binSpacing, std::uint64_t binCount);
  /// Gain of bin `i` < binCount: |(1 + j·2π·f·τ)^-order| at the bin's frequency f.
  double at(std::uint64_t i) const { return gains_[i]; }

 private:
  bool computed_ = false;
  double timeConstant_ = 0.0;
  std::uint64_t order_ = 0;
  double binSpacing_ = 0.0;
  std::uint64_t binCount_ = 0;
  std::vector<double> gains_;
};

}  // namespace vexal
