/*
 * Feeds synthetic demodulator samples to BinaryFFT and checks when a transform becomes due, how
 * long it is, and which spectrum and header fields come out. Feeder packs a block into an event
 * and hands it to addSamples(); if prepareTransform() then agrees, it runs doFFT() and
 * fillSpectrum(), in that order. The tests read the latest spectrum from the feeder's wave. The
 * length starts at 16 points and doubles from block to block up to two to the power of the bit
 * setting, so several tests feed more than one block before they look at the result.
 */
#include "fft/BinaryFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/EventPayload.h"
#include "qvAPI.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using detail::BinaryFFT;

// One tick of a 60 MHz clock. With 3750 ticks between samples, the spacing is 62.5 µs and the rate
// 16 kHz, so a transform of 16 points has a resolution of 1000 Hz.
constexpr double kTimeBase = 1.0 / 60e6;
constexpr std::uint64_t kInterval = 3750;
constexpr double kPi = 3.141592653589793;

// Feeds a calculation blocks of demodulator samples whose x, y and frequency come from a function of
// the running sample number, and records what each block led to.
class Feeder {
 public:
  using Source = std::function<std::complex<double>(std::uint64_t)>;

  // The value pointer refers to the event's own data. The event lives on the heap, so that pointer
  // stays valid even if the Feeder is moved.
  explicit Feeder(Source source) : source_(std::move(source)), event_(std::make_unique<QVEvent>()) {
    event_->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event_->value = event_->data;
  }

  // Appends a block of n samples, continuing the stream or after `gap` missing samples; returns
  // whether a transform became due (and did it).
  bool block(BinaryFFT& fft, std::uint64_t n, std::uint64_t gap = 0) {
    // Skipping sample numbers makes the time stamps jump: with a gap of 5, the next one follows
    // after 6 * 3750 ticks instead of 3750. The caller keeps n small enough for the samples to fit
    // into the event's data.
    next_ += gap;
    for (std::uint64_t i = 0; i < n; ++i, ++next_) {
      QVDemodSample s{};
      s.timeStamp = 1000000 + next_ * kInterval;
      const std::complex<double> z = source_(next_);
      s.x = z.real();
      s.y = z.imag();
      // The frequency carries the sample number, so a test can tell from the spectrum's center
      // which sample it was taken from.
      s.frequency = 1e5 + static_cast<double>(next_);
      std::memcpy(event_->data + i * sizeof s, &s, sizeof s);
    }
    event_->count = static_cast<std::uint32_t>(n);
    fft.addSamples(EventPayload(*event_, n * sizeof(QVDemodSample)));
    // Without a due transform the wave keeps the spectrum of an earlier block, so a test should
    // check the return value or the length before it trusts the wave.
    if (!fft.prepareTransform()) return false;
    fft.doFFT();
    fft.fillSpectrum(wave);
    return true;
  }

  CoreSpectrumWave wave{CoreSpectrumWave::FFT, 0};

 private:
  Source source_;
  std::unique_ptr<QVEvent> event_;
  // Runs on across blocks and is not reset by a restart() of the calculation, so time stamps keep
  // rising for the feeder's whole life.
  std::uint64_t next_ = 0;
};

// Fixes a first-order filter with a time constant of 1e-4 s. The order of arguments differs from
// the constructor's, where absolute comes before overlap.
BinaryFFT make(std::uint64_t bit, std::uint64_t mode, double overlap = 0.0,
               FftWindowType window = FftWindowType::Rectangular, bool absolute = false) {
  return BinaryFFT(bit, mode, absolute, overlap, 1e-4, 1, kTimeBase, window);
}

std::complex<double> constant(std::uint64_t) { return {0.75, -0.25}; }

TEST(BinaryFFT, RefinesFromSixteenPointsOneStepPerBlockThenTransformsFullLength) {
  BinaryFFT fft = make(6, 0, 0.5);
  Feeder feeder(constant);
  struct Step {
    bool due;
    std::uint64_t length;
    bool complete;
  };
  // Blocks of 100: 16, 32, then 64 points complete; then whenever 32 new samples arrived.
  for (const Step& step : {Step{true, 16, false}, Step{true, 32, false}, Step{true, 64, true}, Step{true, 64, true}}) {
    EXPECT_EQ(feeder.block(fft, 100), step.due);
    EXPECT_EQ(fft.currentLength(), step.length);
    EXPECT_EQ(fft.complete(), step.complete);
    EXPECT_EQ(feeder.wave.flags, step.complete ? 8 : 0);
  }
  // The fourth block brought 100 new samples and led to one transform. Its surplus over 32 is not
  // carried forward, or these 31 samples would already be enough.
  EXPECT_FALSE(feeder.block(fft, 31)) << "fewer than 64 * (1 - 0.5) new samples";
  EXPECT_TRUE(feeder.block(fft, 1));
}

TEST(BinaryFFT, AGapRestartsTheRefinement) {
  BinaryFFT fft = make(6, 0);
  Feeder feeder(constant);
  feeder.block(fft, 100);
  feeder.block(fft, 100);
  ASSERT_EQ(fft.currentLength(), 32u);
  // The block holds 100 samples, enough for 64 points together with the earlier ones, yet the
  // length falls back to 16: samples from before the gap are not joined to later ones.
  EXPECT_TRUE(feeder.block(fft, 100, 5));
  EXPECT_EQ(fft.currentLength(), 16u) << "the block after the gap starts a new stretch";
  fft.restart();
  EXPECT_FALSE(feeder.block(fft, 10)) << "too few samples for 16 points";
  EXPECT_TRUE(feeder.block(fft, 10));
  EXPECT_EQ(fft.currentLength(), 16u);
}

TEST(BinaryFFT, BelowFourBitsNoSpectrumIsEverComputed) {
  // Three bits would mean 8 points, fewer than the 16 where refinement starts, so even 500 samples
  // make no transform due.
  BinaryFFT fft = make(3, 0);
  Feeder feeder(constant);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(feeder.block(fft, 100));
}

TEST(BinaryFFT, ASettingBeyondTwentyFourBitsIsTakenAsTwentyFour) {
  EXPECT_EQ(make(40, 0).capacity(), std::uint64_t{1} << 24);
  EXPECT_EQ(make(15, 0).capacity(), std::uint64_t{1} << 15);
}

TEST(BinaryFFT, ComplexModeGivesTheTwoSidedSpectrumWithoutTheNyquistBin) {
  BinaryFFT fft = make(4, 0);
  Feeder feeder(constant);
  feeder.block(fft, 20);
  ASSERT_TRUE(feeder.block(fft, 20));
  // Sixteen bins without the Nyquist bin leave 15, from -7 to 7 times the resolution. Index 7 is
  // therefore 0 Hz, and the grid runs from -7000 to 7000 Hz.
  ASSERT_EQ(feeder.wave.samplecount, 15u);
  const double resolution = 1.0 / (16 * kTimeBase * kInterval);
  EXPECT_DOUBLE_EQ(feeder.wave.resolution, resolution);
  EXPECT_DOUBLE_EQ(feeder.wave.getSignal("grid").front(), -7 * resolution);
  EXPECT_DOUBLE_EQ(feeder.wave.getSignal("grid").back(), 7 * resolution);
  // A constant through the rectangular window: its value at 0 Hz, nothing elsewhere.
  for (std::size_t u = 0; u < 15; ++u) {
    EXPECT_NEAR(feeder.wave.getSignal("x")[u], u == 7 ? 0.75 : 0.0, 1e-15) << u;
    EXPECT_NEAR(feeder.wave.getSignal("y")[u], u == 7 ? -0.25 : 0.0, 1e-15) << u;
  }
  EXPECT_EQ(feeder.wave.getSignal("filter")[7], 1.0);
}

TEST(BinaryFFT, OneSidedModesDoubleEveryBinButTheFirst) {
  // Amplitude of a constant (|0.75 - 0.25j|) plus a cosine of amplitude 0.5 on bin 2.
  BinaryFFT fft = make(4, 1);
  Feeder feeder([](std::uint64_t k) {
    // The signal stays positive (about 0.79 - 0.5 = 0.29 at its lowest), so taking its magnitude
    // leaves the cosine undistorted.
    const double a = std::abs(std::complex<double>(0.75, -0.25)) + 0.5 * std::cos(2 * kPi * 2 * double(k) / 16);
    return std::complex<double>(a, 0.0);
  });
  feeder.block(fft, 16);
  ASSERT_TRUE(feeder.block(fft, 16));
  ASSERT_EQ(feeder.wave.samplecount, 9u);
  EXPECT_NEAR(feeder.wave.getSignal("r")[0], std::abs(std::complex<double>(0.75, -0.25)), 1e-14);
  // The cosine puts 0.25 on bin 2 and 0.25 on its mirror at -2; doubling restores the amplitude of
  // 0.5. Bin 0 has no mirror, so it must keep its plain value.
  EXPECT_NEAR(feeder.wave.getSignal("r")[2], 0.5, 1e-14);
  EXPECT_NEAR(feeder.wave.getSignal("r")[5], 0.0, 1e-14);
  EXPECT_EQ(feeder.wave.getSignal("grid")[8], 8 * feeder.wave.resolution);
}

TEST(BinaryFFT, PhaseDerivativeIsThePhaseSpectrumTimesFrequency) {
  const auto rotating = [](std::uint64_t k) {
    const double phase = 0.3 * double(k) + 0.4 * std::sin(2 * kPi * 3 * double(k) / 16);
    return std::polar(1.0, phase);
  };
  BinaryFFT phase = make(4, 2, 0.0, FftWindowType::Hann);
  BinaryFFT derivative = make(4, 4, 0.0, FftWindowType::Hann);
  // Two feeders with the same source give both calculations identical samples, so the spectra
  // differ by the mode alone.
  Feeder a(rotating);
  Feeder b(rotating);
  a.block(phase, 16);
  b.block(derivative, 16);
  ASSERT_TRUE(a.block(phase, 16));
  ASSERT_TRUE(b.block(derivative, 16));
  const double resolution = a.wave.resolution;
  EXPECT_EQ(b.wave.getSignal("x")[0], 0.0);
  for (std::size_t k = 1; k < 9; ++k) {
    // The factor reaches 8 * 1000 Hz and enlarges rounding errors with it, hence a wider tolerance
    // than in the other tests.
    EXPECT_NEAR(b.wave.getSignal("x")[k], a.wave.getSignal("x")[k] * k * resolution, 1e-9) << k;
    EXPECT_NEAR(b.wave.getSignal("y")[k], a.wave.getSignal("y")[k] * k * resolution, 1e-9) << k;
  }
}

TEST(BinaryFFT, APhaseRampUnwrapsAcrossPiAndDetrendsToNothing) {
  // 0.9 rad per sample wraps across ±π every few samples.
  BinaryFFT fft = make(5, 2);
  // The phase passes a full turn after about seven samples. Any jump of 2π left by the unwrapping
  // would not fit a straight line and would remain in the spectrum after detrending.
  Feeder feeder([](std::uint64_t k) { return std::polar(2.0, 0.9 * double(k) - 3.0); });
  for (int i = 0; i < 2; ++i) feeder.block(fft, 40);
  ASSERT_EQ(fft.currentLength(), 32u);
  for (const double r : feeder.wave.getSignal("r")) EXPECT_NEAR(r, 0.0, 1e-12);
}

TEST(BinaryFFT, RefinementAfterTheRingFilledTakesTheNewestSamplesInOrder) {
  // x is the sample number: the 0 Hz value of a rectangular transform is the mean of the samples
  // used. With 64 slots and blocks of 100, the 32-point step after 200 samples must use samples
  // 168 ... 199 (mean 183.5), not the older end of the ring joined to its newest slots.
  BinaryFFT fft = make(6, 0);
  Feeder feeder([](std::uint64_t k) { return std::complex<double>(double(k), 0.0); });
  feeder.block(fft, 100);
  // The index of 0 Hz is half the length minus one: 7, 15 and 31 for 16, 32 and 64 points. Here
  // the newest 16 of 100 samples, 84 to 99, have the mean 91.5.
  EXPECT_NEAR(feeder.wave.getSignal("x")[7], (84 + 99) / 2.0, 1e-12);
  feeder.block(fft, 100);
  ASSERT_EQ(fft.currentLength(), 32u);
  EXPECT_NEAR(feeder.wave.getSignal("x")[15], (168 + 199) / 2.0, 1e-12);
  feeder.block(fft, 100);
  ASSERT_EQ(fft.currentLength(), 64u);
  EXPECT_NEAR(feeder.wave.getSignal("x")[31], (236 + 299) / 2.0, 1e-12);
}

TEST(BinaryFFT, HeaderFields) {
  BinaryFFT fft(4, 3, true, 0.25, 1e-3, 2, kTimeBase, FftWindowType::Hamming);
  Feeder feeder(constant);
  feeder.block(fft, 16);
  ASSERT_TRUE(feeder.block(fft, 16));
  CoreSpectrumWave& w = feeder.wave;
  EXPECT_EQ(w.flags, 8 + 4);
  EXPECT_EQ(w.sampleformat, 1);
  EXPECT_EQ(w.spectrummode, 3);
  EXPECT_EQ(w.window, 2);
  EXPECT_DOUBLE_EQ(w.bandwidth, 0.785398163397448 / (2 * kPi * 1e-3));
  EXPECT_DOUBLE_EQ(w.rate, 1.0 / (kInterval * kTimeBase));
  // Two blocks of 16 were fed, numbered 0 to 31, so 31 marks the newest sample in the center, the
  // grid offset and the time stamp.
  EXPECT_EQ(w.center, 1e5 + 31);
  EXPECT_EQ(w.getSignal("grid")[0], 1e5 + 31) << "absolute: offset by the last demodulation frequency";
  EXPECT_EQ(w.nenbw, 1.36282579);
  EXPECT_EQ(w.overlap, 0.25);
  EXPECT_EQ(w.timestamp, 1000000 + 31 * kInterval);
  // The rejection is taken at bin 8, half the sampling rate. Two filter stages each pass 1 /
  // sqrt(1 + a * a), which gives the product below; with a near 50.3 it comes to about 68 dB.
  const double a = 8 * w.resolution * 1e-3 * 2 * kPi;
  EXPECT_NEAR(w.aliasingreject, -20 * std::log10(1 / (1 + a * a)), 1e-9);
}

TEST(BinaryFFT, BadModesWindowsAndOrdersFailInTheTransform) {
  Feeder feeder(constant);
  BinaryFFT mode = make(4, 5);
  // The first 16 samples must pass without an exception, as no transform is due yet; the bad
  // setting is accepted by the constructor and reported with the second block.
  feeder.block(mode, 16);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { feeder.block(mode, 16); }), "Illegal mode setting for zoom FFT.");
  BinaryFFT window = make(4, 0, 0.0, static_cast<FftWindowType>(7));
  feeder.block(window, 16);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { feeder.block(window, 16); }), "Unknown FFT window function.");
  BinaryFFT order(4, 0, false, 0.0, 1e-3, 9, kTimeBase, FftWindowType::Hann);
  feeder.block(order, 16);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { feeder.block(order, 16); }), "Illegal order for demodulator.");
}

TEST(BinaryFFT, AnEventShorterThanItsCountIsRefused) {
  BinaryFFT fft = make(6, 0);
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->value = event->data;
  event->count = 10;
  // The count promises ten samples but the payload holds the bytes of nine. The event is built by
  // hand because Feeder passes a size that matches its count.
  EXPECT_THROW(fft.addSamples(EventPayload(*event, 9 * sizeof(QVDemodSample))), QVAPIException);
}

}  // namespace
}  // namespace vexal
