// Windowed FFTs of trigger rows and their bins written as grid rows.
#include "acquisition/Spectra.h"

#include <cmath>
#include <numbers>

#include "acquisition/NodeTrigMetaData.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

// Transforms the trace of a trigger row and writes its bins as grid cells, in two steps that meet
// in a SpectrumJob. The first picks the FFT length, windows and transforms the trace, and stores
// bins and scale in the job; the second scales the bins, takes the part the signal's selector
// names and adds them to the accumulator one by one. The second step reads what the first left, so
// the order is fixed. Plans, windows and filter responses are kept by the caller between rows.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A trace shorter than the FFT yields NaN for the missing points instead of a read past its end.
double at(const std::vector<double>& trace, uint64_t i) { return i < trace.size() ? trace[i] : kNaN; }

}  // namespace

uint64_t powerOfTwoFloor(uint64_t n) {
  // For 1000 this stops at 512, as 512 > 500; for 0 it returns 1, so callers can divide by the
  // result.
  uint64_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

SpectrumScale computeSpectrum(RawFFT& fft, uint64_t n, const std::vector<double>& real, const std::vector<double>& imag,
                              bool complex, bool unwrap, int32_t windowType,
                              std::vector<std::complex<double>>& spectrum) {
  const std::shared_ptr<FftWindow> window = fft.windows.get(static_cast<FftWindowType>(windowType), n);
  // Computed before the transform, so it is returned even when the FFT does not take the length. A
  // coherent gain of 0.5 with n = 1024 gives 1/512.
  const SpectrumScale scale{1.0 / (window->coherentGain() * static_cast<double>(n)), window->enbw()};
  if (complex) {
    fft.complexFft.setSize(n);
    if (fft.complexFft.length() != n) return scale;
    for (uint64_t i = 0; i < n; ++i) {
      const double w = window->coefficient(i);
      fft.complexFft.setInput(i, w * at(real, i), w * at(imag, i));
    }
    fft.complexFft.execute();
    spectrum.assign(fft.complexFft.out.begin(), fft.complexFft.out.begin() + static_cast<std::ptrdiff_t>(n));
    return scale;
  }
  fft.realFft.setSize(n);
  if (fft.realFft.length() != n) return scale;
  if (unwrap) {
    std::vector<double> u(n);
    double offset = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
      // The first point is compared with itself, which gives a step of 0.
      const double d = at(real, i) - at(real, i == 0 ? 0 : i - 1);
      // A step from 3.1 to -3.1 is -6.2, so 2π is added from here on and the value becomes about
      // 3.18.
      if (d < -std::numbers::pi) offset += 2 * std::numbers::pi;
      if (d > std::numbers::pi) offset -= 2 * std::numbers::pi;
      u[i] = at(real, i) + offset;
    }
    // Subtracting this line and u[0] brings both end points to 0; a single point has no slope and
    // must not divide by 0.
    const double slope = n > 1 ? (u[n - 1] - u[0]) / static_cast<double>(n - 1) : 0.0;
    for (uint64_t i = 0; i < n; ++i)
      fft.realFft.setInput(i, (u[i] - static_cast<double>(i) * slope - u[0]) * window->coefficient(i));
  } else {
    for (uint64_t i = 0; i < n; ++i) fft.realFft.setInput(i, window->coefficient(i) * at(real, i));
  }
  fft.realFft.execute();
  // A real trace of 8 points has 5 independent bins; the others would mirror them.
  spectrum.assign(fft.realFft.out.begin(), fft.realFft.out.begin() + static_cast<std::ptrdiff_t>(n / 2 + 1));
  return scale;
}

void computeJobSpectrum(RawFFT& fft, SpectrumJob& job, const NodeTrigMetaData& data) {
  const uint64_t d = powerOfTwoFloor(data.timestamps.size());
  uint64_t e = d;
  if (data.preview) {
    // With 1024 columns and 300 samples the FFT takes 256 points and each bin spans 4 columns.
    e = powerOfTwoFloor(data.sampleCount);
    job.stride = d / e;
  }
  job.fftLength = e;
  // Counted from the full row, not the shortened FFT. The complex count is one less because
  // writeSpectrumRow leaves out the bin at half the length.
  job.binCount = job.kind == SignalKind::complex ? d - 1 : d / 2 + 1;
  if (job.realColumn >= data.values.size() || job.imagColumn >= data.values.size()) {
    VEXAL_LOG(error) << "Source signal index out of bounds. Skipped FFT calculation.";
    return;
  }
  const bool unwrap = job.kind == SignalKind::angle || job.kind == SignalKind::frequencyDeviation;
  const SpectrumScale scale = computeSpectrum(fft, e, data.values[job.realColumn], data.values[job.imagColumn],
                                              job.kind == SignalKind::complex, unwrap, job.windowType, job.spectrum);
  job.amplitudeFactor = scale.amplitudeFactor;
  job.enbw = scale.enbw;
}

SpectrumRow writeSpectrumRow(SampleVector<CoreDouble>& output, GridAccumulator& accumulator,
                             const NodeTrigMetaData& data, const SignalSelection& signal, uint64_t row,
                             const SpectrumJob& job, uint64_t repetitions, TransferFunctionRepo& repo, bool waterfall,
                             bool showPartial) {
  SpectrumRow result;
  const uint64_t bins = job.spectrum.size();
  const uint64_t stride = std::max<uint64_t>(job.stride, 1);
  // The spacing of the FFT's own bins; 256 points of 1 ms columns give 3.90625 Hz. The grid's
  // spacing is this divided by the stride.
  const double b = 1.0 / (static_cast<double>(job.fftLength) * job.timeBase * static_cast<double>(job.ticksPerColumn));
  result.binSpacing = b / static_cast<double>(stride);
  const bool complex = job.kind == SignalKind::complex;
  const uint64_t half = complex ? bins / 2 : bins;
  // With 1024 bins and stride 1 the first bin written is 513, at -511 spacings. 256 bins with
  // stride 4 give the same start.
  if (complex) result.startFrequency = (1.0 - static_cast<double>(bins * stride / 2)) * result.binSpacing;
  if (bins == 0 || row >= accumulator.rows) return result;

  const ComplexSelector selector = signal.complexSelector;
  const DemodulatorFilterResponse* response = nullptr;
  if (selector == ComplexSelector::filter && !std::isnan(job.timeConstant)) {
    // The spacing is not part of the map key, so responses for another spacing must go. The
    // initial NaN differs from everything.
    if (repo.binSpacing != b) {
      repo.responses.clear();
      repo.binSpacing = b;
    }
    DemodulatorFilterResponse& r = repo.responses[{half, job.order, job.timeConstant}];
    r.update(job.timeConstant, static_cast<uint64_t>(job.order), b, half);
    response = &r;
  }
  const uint64_t columns = accumulator.columns;
  // Must precede the cell writes, because it may start the row afresh. Cells accumulate under
  // `row` but are shown in `outputRow`.
  const uint64_t outputRow =
      selectGridRow(waterfall, showPartial, row, accumulator.rows, columns, repetitions, output, accumulator, data);
  const auto binValue = [&](uint64_t j) {
    if (selector == ComplexSelector::filter) {
      if (!response) return kNaN;
      // Negative frequencies mirror the positive ones: of 1024 bins, 1023 takes the gain of bin 1.
      const uint64_t index = complex && j > half ? bins - j : j;
      return index < half ? response->at(index) : kNaN;
    }
    double f = !complex && j > 0 ? 2.0 : 1.0;
    // Multiplying a phase bin by its frequency differentiates the trace, which turns phase into
    // frequency deviation.
    if (job.kind == SignalKind::frequencyDeviation) f *= static_cast<double>(j) * b;
    const std::complex<double> x = job.amplitudeFactor * job.spectrum[j] * f;
    switch (selector) {
    case ComplexSelector::real: return x.real();
    case ComplexSelector::imag: return x.imag();
    case ComplexSelector::abs: return std::abs(x);
    case ComplexSelector::phase: return std::arg(x);
    default: return kNaN;
    }
  };
  // Keeps partial complex spectra aligned: with stride 4 and 256 bins, bin 129 lands in column 3,
  // its place at -127 FFT bins.
  uint64_t column = complex ? stride - 1 : 0;
  const auto write = [&](uint64_t j) {
    result.cellCompleted |= accumulateGridCell(outputRow, columns, 0, column, output, accumulator, data, signal,
                                               repetitions, row, showPartial, binValue(j));
    column += stride;
  };
  if (complex)
    for (uint64_t j = half + 1; j < bins; ++j) write(j);
  for (uint64_t j = 0; j < half; ++j) write(j);
  return result;
}

}  // namespace vexal
