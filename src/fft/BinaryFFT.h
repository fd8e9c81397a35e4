// The zoom FFT calculation of one demodulator: sample ring, refinement, transform and spectrum.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "fft/DemodulatorFilterResponse.h"
#include "fft/FftTransforms.h"
#include "fft/FftWindow.h"

namespace vexal {

class CoreSpectrumWave;
class EventPayload;

namespace detail {

/// Turns the sample stream of one demodulator into spectra around its demodulation frequency.
/// After a (re)start it refines: spectra of 16, 32, ... points from the samples so far, then
/// full-length spectra of 2^bit points every (1 - overlap)·2^bit new samples. A gap in the
/// timestamps restarts it. Used on one thread.
class BinaryFFT {
 public:
  /// Full transforms have at most 2^kMaxBit points; a larger `bit` is taken as this one, so that a
  /// setting cannot make the ring or the transforms exhaust memory.
  static constexpr std::uint64_t kMaxBit = 24;

  /// `mode`: 0 complex, 1 amplitude, 2 phase, 3 frequency, 4 phase derivative; `absolute` offsets the
  /// frequency axis by the demodulation frequency; `timebase` is seconds per timestamp tick.
  BinaryFFT(std::uint64_t bit, std::uint64_t mode, bool absolute, double overlap, double timeConstant,
            std::uint64_t order, double timebase, FftWindowType window);

  /// Appends the demodulator samples of a polled event (value type 3); restarts first when the
  /// block does not continue the previous one at the known sample interval.
  void addSamples(const EventPayload& event);
  /// Whether a transform is due now; then `currentLength` is its length. Once per `addSamples`.
  bool prepareTransform();
  /// Transforms the `currentLength` newest samples, in time order, windowed per the input mode.
  void doFFT();
  /// Writes the last transform, its frequency axis, the filter gain per point and the header.
  void fillSpectrum(CoreSpectrumWave& wave);
  /// Forgets all samples and starts refining again from 16 points.
  void restart();

  /// The demodulator's filter changed; the caller restarts the calculation after setting it.
  void setTimeConstant(double timeConstant) { timeConstant_ = timeConstant; }
  void setOrder(std::uint64_t order) { order_ = order; }

  /// Length of the transform that is due or was done last.
  std::uint64_t currentLength() const { return currentLength_; }
  /// Whether the last decision was a full-length transform.
  bool complete() const { return complete_; }
  /// Full transform length and ring size.
  std::uint64_t capacity() const { return capacity_; }

 private:
  // The input sequence of a transform of n points: the n newest samples, oldest first.
  std::complex<double> sample(std::uint64_t n, std::uint64_t k) const;
  void transformPhases(std::uint64_t n, const FftWindow& window);

  ComplexToComplexDoubleFft complexFft_;
  RealToComplexDoubleFft realFft_;
  std::uint64_t bit_;
  std::uint64_t mode_;
  bool absolute_;
  double overlap_;
  double timeConstant_;
  std::uint64_t order_;
  double timebase_;
  FftWindowType window_;
  std::uint64_t capacity_;
  std::uint64_t writePos_ = 0;
  double resolution_ = 0.0;
  std::uint64_t sampleInterval_ = 0;
  bool intervalKnown_ = false;
  double scale_ = 1.0;
  double nenbw_ = 1.0;
  std::uint64_t newSamples_ = 0;
  std::uint64_t exponent_ = 4;
  std::uint64_t currentLength_ = 0;
  bool complete_ = false;
  bool fresh_ = false;
  DemodulatorFilterResponse filterResponse_;
  std::vector<std::complex<double>> ring_;
  std::uint64_t lastTimestamp_ = 0;
  double lastFrequency_ = 0.0;
};

}  // namespace detail
}  // namespace vexal
