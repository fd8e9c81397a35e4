// The precompensation filter chain: the enabled stages applied forward and inverted, and their latency.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "control/precomp/PrecompFilters.h"

namespace vexal::precomp {

/// One exponential stage's settings.
struct ExponentialStage {
  bool enabled = false;
  double timeConstant = 1e-6;
  double amplitude = 0.0;
};

/// The settings of every stage of the chain.
struct PrecompSettings {
  std::array<ExponentialStage, kExponentialStageCount> exponentials{};
  bool highpassEnabled = false;
  double highpassTimeConstant = 1e-6;
  bool bounceEnabled = false;
  double bounceDelay = 5e-9;
  double bounceAmplitude = 0.0;
  bool firEnabled = false;
  std::vector<double> firCoefficients;
};

/// Latency of each stage in sample-clock cycles.
inline constexpr int32_t kBaseLatency = 72;
inline constexpr int32_t kExponentialLatency = 88;
inline constexpr int32_t kHighpassLatency = 96;
inline constexpr int32_t kBounceLatency = 32;
inline constexpr int32_t kFirLatency = 136;

/// The wave as the instrument outputs it: the enabled stages applied in the instrument's order
/// (high-pass, bounce, exponentials, FIR).
std::vector<double> forwardWave(const PrecompSettings& settings, double fs, std::vector<double> x);
/// The signal-path response the settings compensate: the inverse of every enabled stage
/// (exponentials, high-pass, bounce, FIR).
std::vector<double> backwardWave(const PrecompSettings& settings, double fs, std::vector<double> x);

/// The cycles the enabled stages add to the output; 0 when none is enabled.
int32_t latencyCycles(const PrecompSettings& settings);

}  // namespace vexal::precomp
