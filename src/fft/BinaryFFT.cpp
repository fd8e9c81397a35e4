/*
 * Keeps the newest demodulator samples in a ring and turns them into windowed spectra. addSamples
 * fills the ring and watches for gaps in time, prepareTransform decides whether a transform is due
 * and how long it is, doFFT runs it, and fillSpectrum writes the scaled bins to a wave. They must
 * run in that order, because each later step reads the length, resolution, scale or transform
 * output left by the one before. After a restart the length doubles from 16 samples up to the full
 * size, so early spectra appear quickly at coarse resolution; from then on the overlap sets the
 * pace.
 */
#include "fft/BinaryFFT.h"

#include <algorithm>
#include <cmath>

#include "foundation/Exceptions.h"
#include "foundation/utilities/DemodulatorFilter.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/EventPayload.h"
#include "qvAPIEvents.h"

namespace vexal::detail {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::uint64_t kFirstExponent = 4;

// The values are compared with the constructor's mode and written to the wave as spectrummode, so
// renumbering them changes the output.
enum InputMode : std::uint64_t {
  complexMode = 0,
  amplitudeMode = 1,
  phaseMode = 2,
  frequencyMode = 3,
  phaseDerivativeMode = 4
};

// The remainder wraps large exponents (64 becomes 0) before the cap applies, which keeps the shift
// that computes the capacity defined.
std::uint64_t fullExponent(std::uint64_t bit) { return std::min(bit % 64, BinaryFFT::kMaxBit); }

}  // namespace

// capacity_ is computed from bit_, so bit_ must stay declared before it in the class. The mode is
// not checked here; an illegal one throws in doFFT.
BinaryFFT::BinaryFFT(std::uint64_t bit, std::uint64_t mode, bool absolute, double overlap, double timeConstant,
                     std::uint64_t order, double timebase, FftWindowType window)
    : bit_(fullExponent(bit)),
      mode_(mode),
      absolute_(absolute),
      overlap_(overlap),
      timeConstant_(timeConstant),
      order_(order),
      timebase_(timebase),
      window_(window),
      capacity_(std::uint64_t{1} << bit_) {}

void BinaryFFT::restart() {
  // A zero timestamp means that there is no previous block. sampleInterval_ keeps its value, but
  // intervalKnown_ makes addSamples measure it anew.
  lastTimestamp_ = 0;
  intervalKnown_ = false;
  writePos_ = 0;
  newSamples_ = 0;
  exponent_ = kFirstExponent;
  complete_ = false;
  fresh_ = false;
  ring_.clear();
}

void BinaryFFT::addSamples(const EventPayload& event) {
  const std::uint64_t n = event.count();
  if (n == 0) return;
  // The whole block is checked before the first raw read below.
  event.require(0, n * sizeof(QVDemodSample), "demodulator samples");
  const std::uint8_t* data = event.data();
  const auto sampleAt = [data](std::uint64_t i) { return loadField<QVDemodSample>(data, i * sizeof(QVDemodSample)); };
  const std::uint64_t first = sampleAt(0).timeStamp;
  const std::uint64_t last = sampleAt(n - 1).timeStamp;
  if (!intervalKnown_) {
    // The step across the block boundary is preferred; two samples within the block serve only
    // when there is no earlier block.
    if (lastTimestamp_ != 0) {
      sampleInterval_ = first - lastTimestamp_;
    } else if (n > 1) {
      sampleInterval_ = sampleAt(1).timeStamp - first;
    }
    intervalKnown_ = sampleInterval_ != 0;
  }
  // A block that does not continue the previous one at the known interval starts a new stretch.
  if (intervalKnown_ && n * sampleInterval_ != last - lastTimestamp_) restart();
  double frequency = 0.0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const QVDemodSample s = sampleAt(i);
    // Frequency mode stores the frequency as the real part, which is where doFFT reads it.
    const std::complex<double> value =
        mode_ == frequencyMode ? std::complex<double>(s.frequency, 0.0) : std::complex<double>(s.x, s.y);
    // writePos_ stays 0 while the ring fills, so the first overwrite hits the oldest sample.
    if (ring_.size() < capacity_) {
      ring_.push_back(value);
    } else {
      ring_[writePos_] = value;
      if (++writePos_ == capacity_) writePos_ = 0;
    }
    frequency = s.frequency;
  }
  newSamples_ += n;
  lastTimestamp_ = last;
  lastFrequency_ = frequency;
  fresh_ = intervalKnown_;
}

bool BinaryFFT::prepareTransform() {
  const std::uint64_t length = std::uint64_t{1} << std::min<std::uint64_t>(exponent_, 63);
  // Growing lengths ignore the overlap. With 40 samples and a full size of 1024, two calls succeed
  // with 16 and 32, and the third returns false until 64 are there.
  if (exponent_ < bit_) {
    complete_ = false;
    if (ring_.size() < length) return false;
    currentLength_ = length;
    ++exponent_;
    return true;
  }
  currentLength_ = length;
  // At full size a transform needs new data and enough of it: capacity 1024 with overlap 0.75
  // waits for 256 new samples.
  const bool due = fresh_ && ring_.size() >= length &&
                   static_cast<double>(newSamples_) >= (1.0 - overlap_) * static_cast<double>(capacity_);
  if (due) newSamples_ = 0;
  complete_ = due;
  return due;
}

std::complex<double> BinaryFFT::sample(std::uint64_t n, std::uint64_t k) const {
  // The slot after the newest sample: the end of the filled part, or the write position once the
  // ring is full and being overwritten. Taking the n samples before it keeps them adjacent in time
  // even when a transform is shorter than the ring.
  const std::uint64_t size = ring_.size();
  const std::uint64_t end = size < capacity_ ? size : writePos_;
  // Adding size before subtracting n keeps the unsigned index from wrapping; n must not exceed
  // size. In a full ring of 8 with write position 3, n = 4 reads slots 7, 0, 1 and 2.
  return ring_[(end + size - n + k) % size];
}

void BinaryFFT::transformPhases(std::uint64_t n, const FftWindow& window) {
  realFft_.setSize(n);
  double previous = std::arg(sample(n, 0));
  double offset = 0.0;
  for (std::uint64_t k = 0; k < n; ++k) {
    const double phase = std::arg(sample(n, k));
    // Steps are measured between raw phases and the offset accumulates the turns. Going from 3.0
    // to -3.0 gives d = -6, so 2π is added and the phase continues at about 3.28.
    const double d = phase - previous;
    if (d < -kPi) {
      offset += 2 * kPi;
    } else if (d > kPi) {
      offset -= 2 * kPi;
    }
    previous = phase;
    realFft_.setInput(k, phase + offset);
  }
  // Remove the line through the first and last phase before windowing.
  const double a = realFft_.in[0];
  // Needs n of at least 2. Subtracting the line brings both ends to 0, so a steady frequency
  // offset does not swamp the spectrum.
  const double slope = (realFft_.in[n - 1] - a) / static_cast<double>(n - 1);
  for (std::uint64_t k = 0; k < n; ++k) {
    realFft_.in[k] = (realFft_.in[k] - static_cast<double>(k) * slope - a) * window.coefficient(k);
  }
}

void BinaryFFT::doFFT() {
  const std::uint64_t n = currentLength_;
  resolution_ = 1.0 / (static_cast<double>(n) * timebase_ * static_cast<double>(sampleInterval_));
  const std::unique_ptr<FftWindow> window = makeFftWindow(window_, n);
  // Dividing by the window's coherent gain and by n makes levels comparable across windows and
  // lengths. fillSpectrum applies the factor.
  scale_ = (1.0 / window->coherentGain()) / static_cast<double>(n);
  nenbw_ = window->enbw();
  switch (mode_) {
  case complexMode:
    complexFft_.setSize(n);
    for (std::uint64_t k = 0; k < n; ++k) {
      const double w = window->coefficient(k);
      const std::complex<double> s = sample(n, k);
      complexFft_.setInput(k, w * s.real(), w * s.imag());
    }
    complexFft_.execute();
    break;
  case amplitudeMode:
  case frequencyMode:
    realFft_.setSize(n);
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::complex<double> s = sample(n, k);
      const double value = mode_ == amplitudeMode ? std::sqrt(s.real() * s.real() + s.imag() * s.imag()) : s.real();
      realFft_.setInput(k, window->coefficient(k) * value);
    }
    realFft_.execute();
    break;
  case phaseMode:
  case phaseDerivativeMode:
    // The window is already applied inside, after the line is removed, so it must not be applied
    // again here.
    transformPhases(n, *window);
    realFft_.execute();
    break;
  default: VEXAL_THROW(QVAPIException("Illegal mode setting for zoom FFT."));
  }
  // Until addSamples brings another block, prepareTransform reports no further full-size
  // transform.
  fresh_ = false;
}

void BinaryFFT::fillSpectrum(CoreSpectrumWave& wave) {
  const std::uint64_t n = currentLength_;
  const double offset = absolute_ ? lastFrequency_ : 0.0;
  const double rate = sampleInterval_ != 0 ? 1.0 / (static_cast<double>(sampleInterval_) * timebase_) : 0.0;
  const bool twoSided = mode_ == complexMode;
  // For n = 16 the two-sided spectrum has d = 8 and 15 rows, and the one-sided one has 9 rows for
  // bins 0 to 8.
  const std::uint64_t d = twoSided ? n / 2 : n / 2 + 1;
  wave.resize(twoSided ? n - 1 : d);
  std::vector<double>& grid = wave.getSignal("grid");
  std::vector<double>& filter = wave.getSignal("filter");
  std::vector<double>& x = wave.getSignal("x");
  std::vector<double>& y = wave.getSignal("y");
  std::vector<double>& r = wave.getSignal("r");
  // The response is computed for non-negative bins only; negative frequencies reuse it by their
  // distance from 0.
  filterResponse_.update(timeConstant_, order_, resolution_, d);
  const auto& bins = twoSided ? complexFft_.out : realFft_.out;
  const auto put = [&](std::uint64_t u, std::complex<double> bin, double weight, double frequency, double gain) {
    x[u] = scale_ * bin.real() * weight;
    y[u] = scale_ * bin.imag() * weight;
    r[u] = std::sqrt(x[u] * x[u] + y[u] * y[u]);
    grid[u] = frequency + offset;
    filter[u] = gain;
  };
  std::uint64_t u = 0;
  if (twoSided) {
    // Negative frequencies first: -(n/2 - 1) ... -1 bins; the Nyquist bin n/2 is left out.
    for (std::uint64_t i = 0; d + 1 + i < n; ++i) {
      // For n = 16 this runs from bin 9 at -7 steps to bin 15 at -1 step, filling rows 0 to 6; bin
      // 0 then lands in row 7.
      put(i, bins[d + 1 + i], 1.0, (static_cast<double>(i) - static_cast<double>(d) + 1) * resolution_,
          filterResponse_.at(d - i - 1));
    }
    u = n / 2 - 1;
  }
  for (std::uint64_t i = 0; i < d; ++i, ++u) {
    // One-sided spectra double the bins above 0 to account for the negative half that is not
    // shown.
    double weight = twoSided || i == 0 ? 1.0 : 2.0;
    // The phase derivative over 2π: each bin of the phase spectrum times its frequency.
    if (mode_ == phaseDerivativeMode) weight = static_cast<double>(i) * resolution_ * (i > 0 ? 2.0 : 1.0);
    put(u, bins[i], weight, static_cast<double>(i) * resolution_, filterResponse_.at(i));
  }
  // A full-length spectrum with absolute frequencies carries 8 + 4 = 12; the shorter ones after a
  // restart lack the 8.
  wave.flags = static_cast<std::uint8_t>((complete_ ? 8 : 0) + (absolute_ ? 4 : 0));
  wave.sampleformat = 1;
  wave.spectrummode = static_cast<std::uint8_t>(mode_);
  wave.window = static_cast<std::uint8_t>(window_);
  wave.bandwidth = DemodulatorFilter(static_cast<std::int64_t>(order_)).timeConstantToBandwidthNEBW(timeConstant_);
  wave.rate = rate;
  wave.center = lastFrequency_;
  wave.resolution = resolution_;
  // The filter's attenuation in decibels at the highest bin: a response of 0.01 gives 40.
  wave.aliasingreject = d > 0 ? -20 * std::log10(filterResponse_.at(d - 1)) : 0.0;
  wave.nenbw = nenbw_;
  wave.overlap = overlap_;
  wave.timestamp = lastTimestamp_;
}

}  // namespace vexal::detail
