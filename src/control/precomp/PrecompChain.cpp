// The forward and backward precompensation chains and the latency of the enabled stages.
#include "control/precomp/PrecompChain.h"

#include <utility>

namespace vexal::precomp {

namespace {

/// Applies the inverse of a stage: first / second.
void applyInverse(StageCoefficients pair, std::vector<double>& x) {
  applyFilter(std::move(pair.second), std::move(pair.first), x);
}

/// The bounce pair for a wave of this length: an echo beyond the wave's end changes no sample, so
/// its taps stop at the wave's length whatever delay was set.
StageCoefficients bouncePairFor(const PrecompSettings& s, double fs, std::size_t length) {
  const std::size_t samples = bounceSamples(s.bounceDelay, fs);
  if (samples >= length && samples > 0) return {{1.0}, {1.0}};
  return bouncePair(samples, s.bounceAmplitude);
}

}  // namespace

std::vector<double> forwardWave(const PrecompSettings& s, double fs, std::vector<double> x) {
  if (s.highpassEnabled) highpassModel(x, s.highpassTimeConstant, fs);
  if (s.bounceEnabled) bounceModel(x, bounceSamples(s.bounceDelay, fs), s.bounceAmplitude);
  for (const ExponentialStage& stage : s.exponentials)
    if (stage.enabled) exponentialModel(x, stage.timeConstant, stage.amplitude, fs);
  if (s.firEnabled) {
    StageCoefficients fir = firPair(s.firCoefficients);
    applyFilter(std::move(fir.first), std::move(fir.second), x);
  }
  return x;
}

std::vector<double> backwardWave(const PrecompSettings& s, double fs, std::vector<double> x) {
  for (const ExponentialStage& stage : s.exponentials)
    if (stage.enabled) applyInverse(exponentialPair(stage.timeConstant, stage.amplitude, fs), x);
  if (s.highpassEnabled) applyInverse(highpassPair(s.highpassTimeConstant, fs), x);
  if (s.bounceEnabled) applyInverse(bouncePairFor(s, fs, x.size()), x);
  if (s.firEnabled) applyInverse(firPair(s.firCoefficients), x);
  return x;
}

int32_t latencyCycles(const PrecompSettings& s) {
  int32_t total = 0;
  for (const ExponentialStage& stage : s.exponentials)
    if (stage.enabled) total += kExponentialLatency;
  if (s.highpassEnabled) total += kHighpassLatency;
  if (s.bounceEnabled) total += kBounceLatency;
  if (s.firEnabled) total += kFirLatency;
  if (total != 0) total += kBaseLatency;
  return total;
}

}  // namespace vexal::precomp
