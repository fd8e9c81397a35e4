// The moving-average scope processor: scaled segments, aligned to their trigger and averaged.
#pragma once

#include <array>
#include <vector>

#include "scope/ChannelAverager.h"
#include "scope/ScopeProcessor.h"

namespace vexal::detail {

/// Scales each segment to physical units, aligns it to its trigger time with sub-sample precision
/// when averaging is on, merges it into a running average per channel and writes it as floats into
/// the current record.
class MovingAverageScopeProcessor final : public InPlaceScopeProcessor {
 public:
  using InPlaceScopeProcessor::InPlaceScopeProcessor;

  void reset() override;
  void process(const std::shared_ptr<ScopeChunk>& chunk) override;

 private:
  std::array<ChannelAverager, 4> averagers_;
  bool restartPending_ = true;
  std::vector<float> raw_;
  std::vector<float> aligned_;
};

}  // namespace vexal::detail
