// Coefficient quantisation, the forward models and coefficient pairs of each precompensation stage,
// their snapping to realisable settings, and the direct-form filter.
#include "control/precomp/PrecompFilters.h"

#include <algorithm>
#include <cmath>

namespace vexal::precomp {

namespace {

constexpr double kMantissaMin = -131072.0;
constexpr double kMantissaMax = 131071.0;
constexpr double kExponentialSteps = 2.0 * kParallelSamples;
constexpr double kFirLimit = 4.0;
constexpr double kFirScale = 32768.0;
/// Bounce delays beyond this many samples saturate here; no wave is that long.
constexpr double kFarBeyondAnyWave = 1e18;
/// Samples filtered per block of the direct-form filter.
constexpr std::size_t kFilterBlock = 4096;

}  // namespace

double quantizeCoefficient(double x) {
  const double a = std::abs(x);
  int exponentIndex = 0;
  if (a != 0.0) {
    const double c = std::trunc(std::floor(-std::log2(a)) * 0.25);
    exponentIndex = c >= 3.0 ? 3 : c >= 0.0 ? static_cast<int>(c) : 0;
  }
  const double scale = std::ldexp(1.0, 4 * exponentIndex + 17);
  double m = std::round(scale * x);
  if (!(m >= kMantissaMin)) m = kMantissaMin;  // also NaN
  if (m > kMantissaMax) m = kMantissaMax;
  return m / scale;
}

std::pair<double, double> exponentialCoefficients(double timeConstant, double amplitude, double fs) {
  const double a = std::isnan(amplitude) ? 0.0 : std::max(amplitude, -0.999999);
  const double tau = timeConstant < 1e-32 ? 1e-32 : timeConstant;
  const double e = std::exp(-1.0 / (fs * tau * (1.0 + a)));
  const double a0 = std::min(1.0 - e, 0.999999);
  double l = -kExponentialSteps * a0;
  double alpha = a0;
  if (l < -1.0) {
    l = -1.0;
    alpha = 1.0 / kExponentialSteps;
  }
  const double k = a > 0.0 ? a / (1.0 + a - alpha) : a / ((1.0 - alpha) * (1.0 + a));
  double alphaQ = quantizeCoefficient(l) / -kExponentialSteps;
  if (alphaQ == 0.0) alphaQ = quantizeCoefficient(-1.0) / -kExponentialSteps;
  return {alphaQ, quantizeCoefficient(k)};
}

void exponentialModel(std::vector<double>& x, double timeConstant, double amplitude, double fs) {
  const double a0 = 1.0 - std::exp(-1.0 / (fs * timeConstant * (1.0 + amplitude)));
  const double g = amplitude >= 0.0 ? quantizeCoefficient(amplitude / (1.0 + amplitude - a0))
                                    : quantizeCoefficient(amplitude / ((1.0 - a0) * (1.0 + amplitude)));
  const double h = quantizeCoefficient(static_cast<double>(kParallelSamples) * a0 * kExponentialStates);
  const std::size_t length = x.size();
  const std::size_t blocks = (length + kParallelSamples - 1) / kParallelSamples;
  std::array<double, kExponentialStates> state{0.0, 0.0};
  // The means of the two blocks before, of the wave as it entered the stage.
  double previous = 0.0;
  double beforePrevious = 0.0;
  for (std::size_t b = 0; b < blocks; ++b) {
    const double m = (b >= 1 ? previous : 0.0) + (b >= 2 ? beforePrevious : 0.0);
    double& s = state[b % kExponentialStates];
    s = s + (m / static_cast<double>(kExponentialStates) - s) * h;
    const std::size_t begin = b * kParallelSamples;
    const std::size_t end = std::min(begin + kParallelSamples, length);
    double sum = 0.0;
    for (std::size_t n = begin; n < end; ++n) sum += x[n];
    beforePrevious = previous;
    previous = sum / static_cast<double>(end - begin);
    for (std::size_t n = begin; n < end; ++n) x[n] = x[n] + (s - x[n]) * g;
  }
}

StageCoefficients exponentialPair(double timeConstant, double amplitude, double fs) {
  const auto [alpha, k] = exponentialCoefficients(timeConstant, amplitude, fs);
  return {{1.0, -(1.0 - alpha)}, {k * alpha + (1.0 - k), -(1.0 - k) * (1.0 - alpha)}};
}

std::pair<double, double> snapExponential(double timeConstant, double amplitude, double fs) {
  const auto [alpha, k] = exponentialCoefficients(timeConstant, amplitude, fs);
  const double snappedAmplitude = k >= 0.0 ? (1.0 - alpha) * k / (1.0 - k) : (1.0 - alpha) * k / (alpha * k + 1.0 - k);
  const double snappedTimeConstant = -1.0 / (fs * std::log(1.0 - alpha) * (snappedAmplitude + 1.0));
  return {snappedTimeConstant, snappedAmplitude};
}

void highpassModel(std::vector<double>& x, double timeConstant, double fs) {
  const double c = 1.0 / (2.0 * fs * timeConstant);
  double total = 0.0;
  const std::size_t length = x.size();
  for (std::size_t n = 0; n < length; ++n) {
    // The running sum takes a whole block at its first sample, before the block is changed.
    if (n % kParallelSamples == 0)
      for (std::size_t i = n; i < std::min(n + kParallelSamples, length); ++i) total += x[i];
    x[n] = x[n] + (2.0 * total - x[n]) * c;
  }
}

StageCoefficients highpassPair(double timeConstant, double fs) {
  const double r = 2.0 * fs * timeConstant;
  return {{1.0, -1.0}, {(r + 1.0) / r, -(r - 1.0) / r}};
}

double snapHighpass(double timeConstant, double fs) {
  double limited = timeConstant < 2.083e-10 ? 2.083e-10 : timeConstant;
  const double upper = 2.6844e8 / fs;
  if (limited > upper) limited = upper;
  const double d = quantizeCoefficient(1.0 / (2.0 * fs * limited));
  return 1.0 / (2.0 * fs * d);
}

std::size_t bounceSamples(double delay, double fs) {
  const double samples = std::round(fs * delay);
  if (!(samples > 0.0)) return 0;
  if (samples >= kFarBeyondAnyWave) return static_cast<std::size_t>(kFarBeyondAnyWave);
  return static_cast<std::size_t>(samples);
}

void bounceModel(std::vector<double>& x, std::size_t samples, double amplitude) {
  if (samples >= x.size()) return;
  // From the end, so that every echo is taken from the wave as it entered the stage.
  for (std::size_t n = x.size(); n-- > samples;) x[n] = amplitude * x[n - samples] + x[n];
}

StageCoefficients bouncePair(std::size_t samples, double amplitude) {
  std::vector<double> second(samples + 1, 0.0);
  second[0] = 1.0;
  second[samples] += amplitude;
  return {{1.0}, std::move(second)};
}

double snapBounceDelay(double delay, double fs) {
  const double samples =
      std::min(static_cast<double>(bounceSamples(delay, fs)), static_cast<double>(kMaxBounceSamples));
  return samples / fs;
}

StageCoefficients firPair(const std::vector<double>& coefficients) {
  std::vector<double> taps;
  taps.reserve(2 * coefficients.size());
  for (std::size_t i = 0; i < coefficients.size(); ++i) {
    taps.push_back(coefficients[i]);
    if (i >= kParallelSamples) taps.push_back(coefficients[i]);
  }
  return {{1.0}, std::move(taps)};
}

std::vector<double> normalizeFirCoefficients(std::vector<double> coefficients) {
  coefficients.resize(kFirCoefficientCount, 0.0);
  for (double& c : coefficients) {
    if (std::isnan(c))
      c = 0.0;
    else if (c > kFirLimit)
      c = kFirLimit;
    else if (c < -kFirLimit)
      c = -kFirLimit;
    else
      c = std::round(kFirScale * c) / kFirScale;
  }
  return coefficients;
}

void applyFilter(std::vector<double> a, std::vector<double> b, std::vector<double>& x) {
  if (!a.empty() && a[0] != 1.0 && a[0] != 0.0) {
    const double a0 = a[0];
    for (double& v : a) v /= a0;
    for (double& v : b) v /= a0;
  }
  const std::size_t length = x.size();
  const std::size_t nb = b.size();
  const std::size_t na = a.size();
  const std::size_t head = std::min(length, std::max(na, nb));
  // The output replaces the input sample by sample: past outputs are read back from the wave itself,
  // past inputs from a window that holds the current block of inputs after the last ones of the
  // block before. Waves of millions of samples thus need no second wave in memory.
  const std::size_t keep = nb > 0 ? nb - 1 : 0;
  std::vector<double> window(keep + kFilterBlock);
  const double* __restrict bp = b.data();
  const double* __restrict ap = a.data();
  double* const wave = x.data();
  for (std::size_t start = 0; start < length; start += kFilterBlock) {
    const std::size_t count = std::min(kFilterBlock, length - start);
    if (start > 0) std::copy(window.begin() + kFilterBlock, window.end(), window.begin());
    std::copy(wave + start, wave + start + count, window.begin() + static_cast<std::ptrdiff_t>(keep));
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t n = start + i;
      const double* input = window.data() + keep + i;  // input[-j]: the input j samples back
      const double* output = wave + n;                 // output[-j]: the output j samples back
      double sum = 0.0;
      if (n < head) {
        // The first samples see only the taps that reach back to the wave's start.
        for (std::size_t j = 0; j < nb && j <= n; ++j) sum += bp[j] * input[-static_cast<std::ptrdiff_t>(j)];
        for (std::size_t j = 1; j < na && j <= n; ++j) sum += -ap[j] * output[-static_cast<std::ptrdiff_t>(j)];
      } else {
        for (std::size_t j = 0; j < nb; ++j) sum += bp[j] * input[-static_cast<std::ptrdiff_t>(j)];
        for (std::size_t j = 1; j < na; ++j) sum += -ap[j] * output[-static_cast<std::ptrdiff_t>(j)];
      }
      wave[n] = sum;
    }
  }
}

}  // namespace vexal::precomp
