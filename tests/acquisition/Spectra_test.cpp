/*
 * Checks the way from a trace to a displayed spectrum row in three stages: the transform with its
 * window and scale, the job that picks transform length, bin count and stride from a trigger row,
 * and the writing of the finished job into grid cells. The transform is compared with a directly
 * summed DFT. The writing tests share a fixture that computes the spectrum in its constructor, so
 * each of them can adjust the job before the row is written.
 */
#include "acquisition/Spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "acquisition/NodeTrigMetaData.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using std::numbers::pi;

// The plain DFT, as the reference the FFT must agree with.
std::vector<std::complex<double>> dft(const std::vector<std::complex<double>>& x) {
  // Quadratic in the length, which is fine for the few points used here. The sum has a negative
  // exponent and no division by n; the transform under test must follow both conventions, as its
  // scaling is returned separately.
  const size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (size_t k = 0; k < n; ++k)
    for (size_t i = 0; i < n; ++i) out[k] += x[i] * std::polar(1.0, -2 * pi * double(k * i) / double(n));
  return out;
}

// Window codes in the integer form that computeSpectrum and the job's windowType take. The
// rectangular one leaves the samples unweighted, so expected values can be written down directly.
constexpr int32_t kRectangular = 0;
constexpr int32_t kHann = 1;

TEST(Spectra, RealTraceMatchesTheWindowedDft) {
  const std::vector<double> trace{0.3, -1.0, 2.5, 0.7, -0.2, 1.1, 0.0, -2.0};
  RawFFT fft;
  std::vector<std::complex<double>> spectrum;
  const SpectrumScale scale = computeSpectrum(fft, 8, trace, {}, false, false, kHann, spectrum);
  const auto window = makeFftWindow(FftWindowType::Hann, 8);
  std::vector<std::complex<double>> windowed;
  for (size_t i = 0; i < 8; ++i) windowed.emplace_back(trace[i] * window->coefficient(i), 0.0);
  const auto expected = dft(windowed);
  // A real trace of 8 points gives 8 / 2 + 1 = 5 bins, because the upper bins would only mirror
  // the lower ones.
  ASSERT_EQ(spectrum.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_NEAR(spectrum[k].real(), expected[k].real(), 1e-12) << k;
    EXPECT_NEAR(spectrum[k].imag(), expected[k].imag(), 1e-12) << k;
  }
  // The spectrum itself stays unscaled; this factor undoes the length and the mean weight of the
  // window.
  EXPECT_DOUBLE_EQ(scale.amplitudeFactor, 1.0 / (window->coherentGain() * 8));
  EXPECT_DOUBLE_EQ(scale.enbw, window->enbw());
}

TEST(Spectra, ComplexTraceTakesBothParts) {
  const std::vector<double> re{1, 2, 3, 4}, im{0, -1, 0.5, 2};
  RawFFT fft;
  std::vector<std::complex<double>> spectrum;
  computeSpectrum(fft, 4, re, im, true, false, kRectangular, spectrum);
  const auto expected = dft({{1, 0}, {2, -1}, {3, 0.5}, {4, 2}});
  // With two parts there is no mirror symmetry, so all 4 bins are returned.
  ASSERT_EQ(spectrum.size(), 4u);
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(std::abs(spectrum[k] - expected[k]), 0.0, 1e-12) << k;
}

TEST(Spectra, AnglesAreUnwrappedAndDetrendedBetweenTheirEnds) {
  // 0, 3, -3 unwraps to 0, 3, 3.283...; removing the line through the ends leaves 0, 3 - u2/2, 0.
  const std::vector<double> trace{0.0, 3.0, -3.0};
  RawFFT fft;
  std::vector<std::complex<double>> spectrum;
  computeSpectrum(fft, 3, trace, {}, false, true, kRectangular, spectrum);
  // The step from 3 to -3 is larger than half a turn, so a full turn is added and the end becomes
  // about 3.283. The line through the ends is at about 1.642 in the middle, which leaves about
  // 1.358 there.
  const double u2 = -3.0 + 2 * pi;
  const auto expected = dft({{0, 0}, {3.0 - u2 / 2, 0}, {0, 0}});
  ASSERT_EQ(spectrum.size(), 2u);
  for (size_t k = 0; k < 2; ++k) EXPECT_NEAR(std::abs(spectrum[k] - expected[k]), 0.0, 1e-12) << k;
}

NodeTrigMetaData rowOf(uint64_t cols, uint64_t signals = 2) { return NodeTrigMetaData(signals, cols); }

// 1000 columns give a length of 512, with 512 / 2 + 1 = 257 bins for a real signal and 512 - 1 =
// 511 for a complex one. A partly filled row transforms only what it has but keeps the bin count
// of the full grid: 300 of 1024 samples give length 256, still 513 bins, and a stride of 1024 /
// 256 = 4.
TEST(Spectra, JobGeometryTable) {
  struct Case {
    uint64_t cols;
    bool partial;
    uint64_t filled;
    SignalKind kind;
    uint64_t length, bins, stride;
  };
  const std::vector<Case> cases{{1000, false, 0, SignalKind::plain, 512, 257, 1},
                                {1000, false, 0, SignalKind::complex, 512, 511, 1},
                                {1024, true, 300, SignalKind::plain, 256, 513, 4},
                                {1024, true, 1, SignalKind::plain, 1, 513, 1024}};
  for (const Case& c : cases) {
    NodeTrigMetaData row = rowOf(c.cols);
    row.preview = c.partial;
    // The count matters only for a preview: the complete rows leave it at 0 and still get the full
    // length.
    row.sampleCount = c.filled;
    for (auto& v : row.values) std::fill(v.begin(), v.end(), 1.0);
    SpectrumJob job;
    job.kind = c.kind;
    job.imagColumn = 1;
    RawFFT fft;
    computeJobSpectrum(fft, job, row);
    EXPECT_EQ(job.fftLength, c.length) << c.cols;
    EXPECT_EQ(job.binCount, c.bins) << c.cols;
    EXPECT_EQ(job.stride, c.stride) << c.cols;
    EXPECT_EQ(job.spectrum.size(), c.kind == SignalKind::complex ? c.length : c.length / 2 + 1);
  }
}

TEST(Spectra, JobBeyondTheValueRowsIsLoggedAndLeft) {
  NodeTrigMetaData row = rowOf(16, 1);
  SpectrumJob job;
  // The row has one value row, so index 1 is the first one out of bounds.
  job.realColumn = 1;
  test::LogCapture log;
  RawFFT fft;
  computeJobSpectrum(fft, job, row);
  EXPECT_TRUE(log.contains(logging::Severity::error, "Source signal index out of bounds. Skipped FFT calculation."));
  EXPECT_TRUE(job.spectrum.empty());
  EXPECT_EQ(job.amplitudeFactor, 1.0);
}

// A trace of `cols` columns one tick apart at time base T with a cosine of amplitude A on bin 2.
struct SpectrumGrid {
  // The order matters: computeJobSpectrum sets binCount, which then sizes the accumulator and the
  // output. With 8 columns of 1 ms the bins are 125 Hz apart and the tone lies at 250 Hz.
  SpectrumGrid(SignalKind kind, ComplexSelector selector, uint64_t cols = 8) : row(rowOf(cols)) {
    for (uint64_t i = 0; i < cols; ++i) {
      row.timestamps[i] = i;
      row.values[0][i] = 1.5 * std::cos(2 * pi * 2 * double(i) / double(cols));
      // Together with the cosine this forms a rotating phasor, so a complex signal has its tone at
      // +2 only and nothing at -2.
      row.values[1][i] = 1.5 * std::sin(2 * pi * 2 * double(i) / double(cols));
    }
    job.kind = kind;
    job.timeBase = 1e-3;
    job.ticksPerColumn = 1;
    job.imagColumn = 1;
    job.windowType = kRectangular;
    signal.complexSelector = selector;
    signal.signalKind = kind;
    RawFFT fft;
    computeJobSpectrum(fft, job, row);
    const uint64_t columns = job.binCount;
    getGridAccumulator(accumulators, "k", 1, columns, false);
    output.resize(columns);
  }
  SpectrumRow write() {
    return writeSpectrumRow(output, accumulators.at("k"), row, signal, 0, job, 1, repo, false, false);
  }

  NodeTrigMetaData row;
  SpectrumJob job;
  SignalSelection signal;
  GridAccumulators accumulators;
  SampleVector<CoreDouble> output;
  TransferFunctionRepo repo;
};

TEST(Spectra, OneSidedRowShowsTheAmplitude) {
  SpectrumGrid g(SignalKind::plain, ComplexSelector::abs);
  const SpectrumRow r = g.write();
  EXPECT_TRUE(r.cellCompleted);
  EXPECT_DOUBLE_EQ(r.binSpacing, 1.0 / (8 * 1e-3));
  EXPECT_EQ(r.startFrequency, 0.0);
  ASSERT_EQ(g.output.size(), 5u);
  // The cosine puts half its amplitude, 0.75, on each side of zero; the one-sided row has to
  // double it to show 1.5.
  for (uint64_t k = 0; k < 5; ++k) EXPECT_NEAR(g.output[k].value, k == 2 ? 1.5 : 0.0, 1e-12) << k;
}

TEST(Spectra, TwoSidedRowStartsAtTheNegativeFrequencies) {
  SpectrumGrid g(SignalKind::complex, ComplexSelector::abs);
  const SpectrumRow r = g.write();
  const double c = 1.0 / (8 * 1e-3);
  EXPECT_DOUBLE_EQ(r.startFrequency, -3 * c);
  // Bins 5, 6, 7 (-3c ... -c) then 0 ... 3: 7 columns; the tone at +2c is in column 5.
  ASSERT_EQ(g.output.size(), 7u);
  for (uint64_t col = 0; col < 7; ++col) EXPECT_NEAR(g.output[col].value, col == 5 ? 1.5 : 0.0, 1e-12) << col;
}

TEST(Spectra, FilterSelectorShowsTheDemodulatorGain) {
  SpectrumGrid g(SignalKind::complex, ComplexSelector::filter);
  // Set after the spectrum was computed, so these two values take effect when the row is written.
  g.job.timeConstant = 1e-3;
  g.job.order = 2;
  g.write();
  const double c = 1.0 / (8 * 1e-3);
  // For order 2 the exponent is -1: the gain is 1 at zero and about 0.62 at 125 Hz. The tone of
  // the trace must not show in these columns.
  const auto gain = [&](double f) { return std::pow(1.0 + std::pow(2 * pi * f * 1e-3, 2), -1.0); };
  // Columns 0..2 are -3c..-c (mirrored bins 3..1), then 0 ... 3c except that bin 4 is not a column.
  const std::vector<double> freqs{3, 2, 1, 0, 1, 2, 3};
  for (uint64_t col = 0; col < 7; ++col) EXPECT_NEAR(g.output[col].value, gain(freqs[col] * c), 1e-12) << col;
  EXPECT_DOUBLE_EQ(g.repo.binSpacing, c);
}

TEST(Spectra, FrequencyDeviationScalesBinsByTheirFrequency) {
  SpectrumGrid g(SignalKind::frequencyDeviation, ComplexSelector::abs);
  // Replaces the computed spectrum with a single unit bin, so the result depends on the scaling
  // alone: 2 for the one-sided row times 250 Hz gives 500.
  g.job.spectrum.assign(5, {0.0, 0.0});
  g.job.spectrum[2] = {1.0, 0.0};
  g.job.amplitudeFactor = 1.0;
  g.write();
  const double b = 1.0 / (8 * 1e-3);
  EXPECT_NEAR(g.output[2].value, 2.0 * 2 * b, 1e-9);
}

// The accumulator was made for one row, so row index 1 lies just outside. The fixture only resizes
// the output, and NaN in each cell shows that no value was put there.
TEST(Spectra, RowOutsideTheGridWritesNothing) {
  SpectrumGrid g(SignalKind::plain, ComplexSelector::abs);
  const SpectrumRow r =
      writeSpectrumRow(g.output, g.accumulators.at("k"), g.row, g.signal, 1, g.job, 1, g.repo, false, false);
  EXPECT_FALSE(r.cellCompleted);
  for (const CoreDouble& p : g.output) EXPECT_TRUE(std::isnan(p.value));
}

}  // namespace
}  // namespace vexal
