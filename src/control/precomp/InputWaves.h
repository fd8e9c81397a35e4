// The input waves of the precompensation advisor: step, impulse, a resampled user wave and an AWG wave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal::precomp {

/// A wave on a time grid (seconds).
struct TimeWave {
  std::vector<double> grid;
  std::vector<double> x;
};

/// The shortest and longest simulated wave.
inline constexpr int64_t kMinWaveLength = 200;
inline constexpr int64_t kMaxWaveLength = 10000000;
/// The sample that lies at time 0 in the step and impulse waves.
inline constexpr int64_t kTimeZeroSample = 96;

int64_t clampInputLength(int64_t length);

/// A unit step after time 0, of `length` samples at fs (length already clamped).
TimeWave makeStepWave(int64_t length, double fs);
/// A single 1 at time 0.
TimeWave makeImpulseWave(int64_t length, double fs);

/// The user wave's source settings.
struct InputVector {
  std::vector<double> samples;
  double samplingFreq = 2.4e9;
  double delay = 0.0;
  double gain = 1.0;
  double offset = 0.0;
};

/// The outcome of resampling a user wave.
struct Resampled {
  bool ok = false;
  /// The reason when not ok.
  std::string status;
  TimeWave wave;
};

/// The user wave, scaled and offset, linearly interpolated onto the grid of fs from its delay on.
Resampled resampleInputVector(const InputVector& input, double fs);

/// The AWG samples on the grid i / fs.
TimeWave makeAwgWave(const std::vector<double>& samples, double fs);

}  // namespace vexal::precomp
