// The real-FFT scope processor: one-sided amplitude, power or density spectra of every segment.
#pragma once

#include <array>
#include <vector>

#include "fft/FftTransforms.h"
#include "fft/FftWindow.h"
#include "scope/ChannelAverager.h"
#include "scope/ScopeProcessor.h"

namespace vexal::detail {

/// Windows and transforms each segment of every enabled channel in single precision, turns it into a
/// one-sided amplitude, power or spectral density spectrum, averages it per channel and writes it
/// as floats into the current record: segment s fills the bins s × H to s × H + H - 1.
class RealFftScopeProcessor final : public InPlaceScopeProcessor {
 public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;

 private:
  void transformChannel(const CoreScopeWave& segment, uint32_t channel, CoreScopeWave& record);

  std::array<ChannelAverager, 4> averagers_;
  bool restartPending_ = true;
  RealToComplexFloatFft fft_;
  FftWindowCache windows_;
  std::vector<float> raw_;
};

}  // namespace vexal::detail
