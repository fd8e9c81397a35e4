// Step, impulse, resampled user wave and AWG wave on the simulation's time grid.
#include "control/precomp/InputWaves.h"

#include <algorithm>
#include <cmath>

namespace vexal::precomp {

namespace {

/// The grid (j - 96) / fs of the step and impulse waves.
TimeWave centredGrid(int64_t length, double fs) {
  TimeWave wave;
  // A negative length gives an empty wave instead of wrapping to a huge size.
  const auto n = static_cast<std::size_t>(std::max<int64_t>(length, 0));
  wave.grid.resize(n);
  wave.x.assign(n, 0.0);
  // The index is made signed before the subtraction, so times before zero come out negative: j = 0
  // gives -96 / fs.
  for (std::size_t j = 0; j < n; ++j)
    wave.grid[j] = static_cast<double>(static_cast<int64_t>(j) - kTimeZeroSample) / fs;
  return wave;
}

}  // namespace

int64_t clampInputLength(int64_t length) { return std::clamp(length, kMinWaveLength, kMaxWaveLength); }

TimeWave makeStepWave(int64_t length, double fs) {
  TimeWave wave = centredGrid(length, fs);
  // The sample at time 0 itself stays 0; the first 1 is at index 97.
  for (std::size_t j = kTimeZeroSample + 1; j < wave.x.size(); ++j) wave.x[j] = 1.0;
  return wave;
}

TimeWave makeImpulseWave(int64_t length, double fs) {
  TimeWave wave = centredGrid(length, fs);
  // A wave too short to reach time 0 stays all zero.
  if (wave.x.size() > static_cast<std::size_t>(kTimeZeroSample)) wave.x[kTimeZeroSample] = 1.0;
  return wave;
}

Resampled resampleInputVector(const InputVector& input, double fs) {
  Resampled result;
  const std::vector<double>& in = input.samples;
  const std::size_t count = in.size();
  // Interpolation needs two points, and count - 2 below would wrap for fewer.
  if (count < 2) {
    result.status = "Source wave contains less than 2 samples, resampling impossible - ignoring";
    return result;
  }
  const double step = 1.0 / input.samplingFreq;
  // The wave's span in output samples: 1001 samples at 1 GHz resampled to 2 GHz give 2000
  // intervals. It is checked as a double, before the conversion to an integer.
  const double intervals = fs * static_cast<double>(count - 1) * step;
  // Not a number (no rate on either side) counts as too many as well: nothing sensible to allocate.
  if (!(intervals <= static_cast<double>(kMaxWaveLength))) {
    result.status =
        "Resampling of the source wave to the target sample frequency will result in more than 10M samples - ignoring";
    return result;
  }
  // Adds the starting point: 2000 intervals make 2001 samples.
  const std::size_t n = static_cast<std::size_t>(intervals) + 1;
  if (n < static_cast<std::size_t>(kMinWaveLength)) {
    result.status = "Resampling of the source wave to the target sample frequency will result in less than " +
                    std::to_string(kMinWaveLength) + " samples - ignoring";
    return result;
  }
  const auto time = [&](std::size_t i) { return static_cast<double>(i) * step + input.delay; };
  const auto value = [&](std::size_t i) { return input.gain * in[i] + input.offset; };
  TimeWave& wave = result.wave;
  wave.grid.resize(n);
  wave.x.resize(n);
  // Output times only grow, so i moves forward alone and one pass over the input is enough. It
  // stops at count - 2 so that value(i + 1) stays in range; a last time pushed slightly past the
  // end by rounding extends the last segment.
  std::size_t i = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double v = static_cast<double>(j) / fs + input.delay;
    wave.grid[j] = v;
    while (v > time(i + 1) && i < count - 2) ++i;
    // Halfway between samples of 0 and 10 this gives 5, before gain and offset.
    wave.x[j] = value(i) + (v - time(i)) * (value(i + 1) - value(i)) / step;
  }
  // Set last, so each early return leaves ok false and the wave empty.
  result.ok = true;
  return result;
}

TimeWave makeAwgWave(const std::vector<double>& samples, double fs) {
  TimeWave wave;
  wave.x = samples;
  wave.grid.resize(samples.size());
  // This grid starts at time 0, with no samples before it, unlike the step and impulse waves.
  for (std::size_t i = 0; i < samples.size(); ++i) wave.grid[i] = static_cast<double>(i) / fs;
  return wave;
}

}  // namespace vexal::precomp
