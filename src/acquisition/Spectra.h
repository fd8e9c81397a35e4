// Spectra of trigger rows: the windowed FFT of a trace and its conversion into a grid row.
#pragma once

#include <complex>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "acquisition/GridCells.h"
#include "acquisition/SpectrumJob.h"
#include "fft/DemodulatorFilterResponse.h"
#include "fft/FftTransforms.h"
#include "fft/FftWindow.h"

namespace vexal {

/// The FFT engine of one spectrum signal: its transforms and the windows it used recently. Kept by
/// the spectrum thread per signal name so that plans and windows are reused from row to row.
struct RawFFT {
  ComplexToComplexDoubleFft complexFft;
  RealToComplexDoubleFft realFft;
  FftWindowCache windows;
};

/// The demodulator filter responses of one module, for the bin spacing of the last spectrum; a new
/// spacing drops them all.
struct TransferFunctionRepo {
  double binSpacing = std::numeric_limits<double>::quiet_NaN();
  /// By (bin count, filter order, time constant).
  std::map<std::tuple<uint64_t, int64_t, double>, DemodulatorFilterResponse> responses;
};

/// The amplitude factor and window ENBW of a spectrum.
struct SpectrumScale {
  double amplitudeFactor;
  double enbw;
};

/// The windowed FFT of the first `n` points of a trace into `spectrum`: n bins of the complex trace
/// (real, imag), or n/2 + 1 bins of the real one. With `unwrap` the real trace is an angle: it is
/// unwrapped and the straight line through its end points removed first.
SpectrumScale computeSpectrum(RawFFT& fft, uint64_t n, const std::vector<double>& real, const std::vector<double>& imag,
                              bool complex, bool unwrap, int32_t windowType,
                              std::vector<std::complex<double>>& spectrum);

/// Fills the FFT fields of a job from the row it belongs to: length, bins and stride (a partial
/// row takes the FFT of its filled columns), then the spectrum itself. A job whose columns lie
/// beyond the row's values is logged and left as it was.
void computeJobSpectrum(RawFFT& fft, SpectrumJob& job, const NodeTrigMetaData& data);

/// What a spectrum row tells the grid header.
struct SpectrumRow {
  double binSpacing = 0.0;
  double startFrequency = 0.0;
  bool cellCompleted = false;
};

/// Writes the job's spectrum as grid row `row` through the cells of `accumulator`: the part of each
/// bin the signal's selector asks for, or the demodulator filter's gain at the bin. Complex spectra
/// start with the negative frequencies.
SpectrumRow writeSpectrumRow(SampleVector<CoreDouble>& output, GridAccumulator& accumulator,
                             const NodeTrigMetaData& data, const SignalSelection& signal, uint64_t row,
                             const SpectrumJob& job, uint64_t repetitions, TransferFunctionRepo& repo, bool waterfall,
                             bool showPartial);

/// The largest power of two not above n; 1 below 2.
uint64_t powerOfTwoFloor(uint64_t n);

}  // namespace vexal
