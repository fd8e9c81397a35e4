// The precompensation stages: the coefficient format, each stage's forward model, its inverse pair,
// the snapping of settings to what the instrument realises, the direct-form filter and the chain.
#include "control/precomp/PrecompFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "control/precomp/PrecompChain.h"

namespace vexal::precomp {
namespace {

constexpr double kFiltersFs = 2.4e9;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Zeros before index at, ones from there on; if at is not below length, the wave stays all zeros.
std::vector<double> step(std::size_t length, std::size_t at) {
  std::vector<double> x(length, 0.0);
  for (std::size_t i = at; i < length; ++i) x[i] = 1.0;
  return x;
}

TEST(PrecompFiltersTest, CoefficientsTakeTheInstrumentsFormat) {
  // The mantissa runs from -131072 to 131071, and small values get more fraction bits. 0.0625 with
  // 21 bits would need 131072, one too many, so it stops at 131071; 0.07 with 17 bits is 9175.04
  // and rounds to 9175. The limits are not symmetric: -3.0 reaches -1.0, but 1.5 stops one step
  // below 1. 3e-9 * 2^29 is 1.61 and rounds to 2, while 1e-12 gives about 0.0005 and vanishes. NaN
  // has to end at the lower limit instead of passing through.
  const std::pair<double, double> cases[] = {
      {0.03125, 0.03125},              // 21 fraction bits, exact
      {0.0625, 131071.0 / 2097152.0},  // the mantissa saturates at the second exponent
      {0.07, 9175.0 / 131072.0},       // 17 fraction bits
      {1.5, 131071.0 / 131072.0},      // saturated
      {-3.0, -1.0},                    // saturated
      {1e-12, 0.0},                    // 29 fraction bits round it away
      {0.0, 0.0},                      //
      {-0.25, -32768.0 / 131072.0},    //
      {3e-9, 2.0 / 536870912.0},       // the nearest step of 29 fraction bits
      {kNaN, -1.0},                    //
      {std::numeric_limits<double>::infinity(), 131071.0 / 131072.0},
  };
  for (const auto& [x, expected] : cases) {
    SCOPED_TRACE(x);
    EXPECT_EQ(quantizeCoefficient(x), expected);
  }
}

TEST(PrecompFiltersTest, ExponentialStageWithoutAmplitudeChangesNothing) {
  const std::vector<double> x = step(100, 10);
  std::vector<double> forward = x;
  exponentialModel(forward, 1e-6, 0.0, kFiltersFs);
  EXPECT_EQ(forward, x);
  EXPECT_EQ(exponentialCoefficients(1e-6, 0.0, kFiltersFs).second, 0.0);
  PrecompSettings s;
  s.exponentials[0] = {true, 1e-6, 0.0};
  // An enabled stage with zero amplitude must return its input bit for bit in both directions, so
  // it may not add even a rounding error.
  EXPECT_EQ(backwardWave(s, kFiltersFs, x), x);
  EXPECT_EQ(forwardWave(s, kFiltersFs, x), x);
}

TEST(PrecompFiltersTest, ExponentialStepResponseStartsLowAndSettlesInBlocks) {
  const double amplitude = 0.2;
  std::vector<double> x(4000, 1.0);
  exponentialModel(x, 2e-8, amplitude, kFiltersFs);
  // The coefficients worked out independently: 2.4e9 * 2e-8 * 1.2 is 57.6, so a0 is about 0.0172
  // and g about 0.2 / 1.1828 = 0.169. Because g is quantised here as in the model, the first
  // output can be compared exactly with 1 - g.
  const double a0 = 1.0 - std::exp(-1.0 / (kFiltersFs * 2e-8 * (1.0 + amplitude)));
  const double g = quantizeCoefficient(amplitude / (1.0 + amplitude - a0));
  EXPECT_EQ(x[0], 1.0 - g);
  // The stage advances once per block of kParallelSamples, so the samples inside a block are equal
  // for a constant input.
  for (std::size_t n = 0; n < x.size(); n += kParallelSamples)
    for (std::size_t i = 1; i < kParallelSamples; ++i) ASSERT_EQ(x[n + i], x[n]) << n;
  EXPECT_NEAR(x.back(), 1.0, 1e-6);
}

TEST(PrecompFiltersTest, AVeryLongTimeConstantKeepsTheSmallestAlpha) {
  const auto [alpha, k] = exponentialCoefficients(1e3, 0.5, kFiltersFs);
  EXPECT_EQ(alpha, 1.0 / 16.0);
  const auto [tau, amplitude] = snapExponential(1e3, 0.5, kFiltersFs);
  // The expected value is alpha = 1 - exp(-1 / (fs * tau * (1 + amplitude))) solved for tau. It
  // takes the snapped amplitude, because that factor couples the two settings.
  EXPECT_NEAR(tau, -1.0 / (kFiltersFs * std::log(1.0 - 1.0 / 16.0) * (amplitude + 1.0)), 1e-20);
  EXPECT_NE(k, 0.0);
}

TEST(PrecompFiltersTest, SnappedSettingsKeepTheirCoefficients) {
  const std::pair<double, double> settings[] = {{2e-7, 0.1}, {1e-6, -0.3}, {5e-9, 0.9}, {1e-4, 0.01}};
  for (const auto& [tau, amplitude] : settings) {
    SCOPED_TRACE(testing::Message() << tau << " " << amplitude);
    const auto [snappedTau, snappedAmplitude] = snapExponential(tau, amplitude, kFiltersFs);
    // Requires the snap to move tau, so the comparisons below cannot be met by handing the request
    // back unchanged. They compare coefficients, since equal coefficients mean equal behaviour of
    // the stage.
    EXPECT_NE(snappedTau, tau);
    const auto original = exponentialCoefficients(tau, amplitude, kFiltersFs);
    const auto snapped = exponentialCoefficients(snappedTau, snappedAmplitude, kFiltersFs);
    EXPECT_NEAR(snapped.first, original.first, 1e-9);
    EXPECT_NEAR(snapped.second, original.second, 1e-5);
  }
  // 1e-12 and 1e3 lie outside the range, so they must land near its ends: half a sample period, 1
  // / (2 * 2.4e9) = 2.083e-10 s, and 2.6844e8 / 2.4e9, about 0.112 s. Snapping a snapped value
  // must give the same bits again.
  for (const double tau : {1e-9, 1e-6, 1e-3, 1e-12, 1e3}) {
    SCOPED_TRACE(tau);
    const double snapped = snapHighpass(tau, kFiltersFs);
    EXPECT_EQ(snapHighpass(snapped, kFiltersFs), snapped);
    EXPECT_GE(snapped, 2.083e-10 * 0.99);
    EXPECT_LE(snapped, 2.6844e8 / kFiltersFs * 1.01);
  }
}

TEST(PrecompFiltersTest, BounceDelaysSnapToWholeSamplesUpTo248) {
  // 1e-6 s is 2400 samples and is held at 248; 5e-9 s is 12 samples; 1.3 samples go down to 1.
  // 1e300 has to be limited while it is still a floating-point number, since converting it to an
  // integer type first would be undefined behaviour.
  const std::pair<double, double> cases[] = {{1e-6, 248.0 / kFiltersFs},
                                             {5e-9, 12.0 / kFiltersFs},
                                             {0.0, 0.0},
                                             {1.3 / kFiltersFs, 1.0 / kFiltersFs},
                                             {1e300, 248.0 / kFiltersFs}};
  for (const auto& [delay, snapped] : cases) {
    SCOPED_TRACE(delay);
    EXPECT_EQ(snapBounceDelay(delay, kFiltersFs), snapped);
  }
}

TEST(PrecompFiltersTest, BounceWithoutDelayScalesTheWave) {
  const std::vector<double> x = step(50, 5);
  PrecompSettings s;
  s.bounceEnabled = true;
  s.bounceDelay = 0.0;
  s.bounceAmplitude = 0.25;
  const std::vector<double> forward = forwardWave(s, kFiltersFs, x);
  const std::vector<double> backward = backwardWave(s, kFiltersFs, x);
  // Without delay the echo falls on the sample itself, so the stage is a gain of 1 + 0.25 and its
  // inverse a division by 1.25, which may round and is compared less strictly.
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(forward[i], 1.25 * x[i]);
    EXPECT_DOUBLE_EQ(backward[i], x[i] / 1.25);
  }
  // An echo beyond the wave's end changes nothing, in either direction, however long the delay.
  s.bounceDelay = 1e300;
  // The wave has 50 samples, so even a delay held at 248 samples falls past its end.
  EXPECT_EQ(forwardWave(s, kFiltersFs, x), x);
  EXPECT_EQ(backwardWave(s, kFiltersFs, x), x);
}

TEST(PrecompFiltersTest, FirCoefficientsAreNormalisedToFortySteps) {
  std::vector<double> expected(40, 0.0);
  expected[0] = 2.5;
  expected[2] = 4.0;
  // Short lists are padded with zeros to 40 entries, NaN counts as 0 and 5.0 is limited to 4.0.
  EXPECT_EQ(normalizeFirCoefficients({2.5, kNaN, 5.0}), expected);
  std::vector<double> many(45, -9.0);
  many[1] = 1.0 / 65536.0;  // half a step rounds away from zero
  many[2] = -std::numeric_limits<double>::infinity();
  const std::vector<double> normalised = normalizeFirCoefficients(many);
  ASSERT_EQ(normalised.size(), 40u);
  EXPECT_EQ(normalised[0], -4.0);
  EXPECT_EQ(normalised[1], 1.0 / 32768.0);
  EXPECT_EQ(normalised[2], -4.0);

  std::vector<double> coefficients(40);
  for (std::size_t i = 0; i < coefficients.size(); ++i) coefficients[i] = static_cast<double>(i);
  // The first 8 coefficients give one tap each and the other 32 two taps each: 8 + 2 * 32 = 72.
  // Tap 71 therefore uses coefficient 8 + (71 - 8) / 2 = 39, in integer division.
  const StageCoefficients taps = firPair(coefficients);
  ASSERT_EQ(taps.second.size(), 72u);
  EXPECT_EQ(taps.second[7], 7.0);
  EXPECT_EQ(taps.second[8], 8.0);
  EXPECT_EQ(taps.second[9], 8.0);
  EXPECT_EQ(taps.second[71], 39.0);
}

TEST(PrecompFiltersTest, DefaultFirIsTheIdentityWithItsLatency) {
  std::vector<double> coefficients(40, 0.0);
  coefficients[0] = 1.0;
  PrecompSettings s;
  s.firEnabled = true;
  s.firCoefficients = coefficients;
  const std::vector<double> x = step(300, 96);
  EXPECT_EQ(forwardWave(s, kFiltersFs, x), x);
  EXPECT_EQ(backwardWave(s, kFiltersFs, x), x);
  // An identity still costs its delay: 136 for this stage plus the 72 that are added once when a
  // stage is on.
  EXPECT_EQ(latencyCycles(s), 208);
}

// a holds the feedback and b the feed-forward coefficients; y is what x must have become, as
// applyFilter works in place.
struct FilterCase {
  const char* name;
  std::vector<double> a;
  std::vector<double> b;
  std::vector<double> x;
  std::vector<double> y;
};

TEST(PrecompFiltersTest, DirectFormFilter) {
  // In the first case dividing by a[0] leaves a gain of 2 and a feedback of 0.5, so the output
  // runs 2, -0.5 * 2 = -1, 0.5. With a[0] of 0 nothing is divided, and y[n] = x[n] - y[n - 1]
  // gives 1, 0, 1.
  const FilterCase cases[] = {
      {"normalised by a[0]", {2.0, 1.0}, {4.0}, {1.0, 0.0, 0.0}, {2.0, -1.0, 0.5}},
      {"a[0] of 0 is never used", {0.0, 1.0}, {1.0}, {1.0, 1.0, 1.0}, {1.0, 0.0, 1.0}},
      {"no recursion", {}, {1.0, 2.0}, {1.0, 1.0, 1.0}, {1.0, 3.0, 3.0}},
      {"taps longer than the wave", {1.0}, {1.0, 1.0, 1.0, 1.0}, {1.0, 2.0}, {1.0, 3.0}},
      {"empty wave", {1.0, -0.5}, {1.0}, {}, {}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> x = c.x;
    applyFilter(c.a, c.b, x);
    EXPECT_EQ(x, c.y);
  }
}

/// The textbook loop, with a second wave for the output.
std::vector<double> referenceFilter(const std::vector<double>& a, const std::vector<double>& b,
                                    const std::vector<double>& x) {
  std::vector<double> y(x.size(), 0.0);
  for (std::size_t n = 0; n < x.size(); ++n) {
    for (std::size_t j = 0; j < b.size() && j <= n; ++j) y[n] += b[j] * x[n - j];
    // Adding negated products after the b terms, in rising j, fixes the order of the roundings,
    // which the exact comparison below depends on. a[0] is ignored, so this loop matches
    // applyFilter only where a[0] calls for no scaling.
    for (std::size_t j = 1; j < a.size() && j <= n; ++j) y[n] += -a[j] * y[n - j];
  }
  return y;
}

TEST(PrecompFiltersTest, LongWavesAreFilteredAsByTheTextbookLoop) {
  std::vector<double> x(20000);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::cos(0.001 * static_cast<double>(i * i % 7919));
  std::vector<double> taps(40);
  for (std::size_t i = 0; i < taps.size(); ++i) taps[i] = 1.0 / static_cast<double>(i + 2);
  const StageCoefficients fir = firPair(taps);
  const StageCoefficients bounce = bouncePair(248, 0.3);
  // The bounce pair is passed with its halves swapped, which puts its long list on the feedback
  // side, while the FIR taps load the feed-forward side.
  const std::pair<std::vector<double>, std::vector<double>> filters[] = {
      {fir.first, fir.second}, {bounce.second, bounce.first}, {{1.0, -0.5, 0.25}, {0.5, 0.5}}};
  for (const auto& [a, b] : filters) {
    std::vector<double> y = x;
    applyFilter(a, b, y);
    EXPECT_EQ(y, referenceFilter(a, b, x));
  }
}

TEST(PrecompFiltersTest, InversePairsUndoTheirStage) {
  const StageCoefficients pairs[] = {exponentialPair(3e-8, 0.4, kFiltersFs), exponentialPair(1e-7, -0.2, kFiltersFs),
                                     highpassPair(1e-7, kFiltersFs), bouncePair(7, 0.3)};
  std::vector<double> x(500);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.05 * static_cast<double>(i)) + (i > 100 ? 1.0 : 0.0);
  for (const StageCoefficients& pair : pairs) {
    std::vector<double> y = x;
    // Running b / a and then a / b over the same buffer cancels, up to rounding; the second call
    // depends on the first one's output being left in y.
    applyFilter(pair.first, pair.second, y);
    applyFilter(pair.second, pair.first, y);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-9) << i;
  }
}

TEST(PrecompFiltersTest, LatencyCountsTheEnabledStages) {
  PrecompSettings s;
  EXPECT_EQ(latencyCycles(s), 0);
  s.exponentials[3].enabled = true;
  EXPECT_EQ(latencyCycles(s), 88 + 72);
  s.firEnabled = true;
  EXPECT_EQ(latencyCycles(s), 88 + 136 + 72);
  s.highpassEnabled = true;
  s.bounceEnabled = true;
  s.exponentials[0].enabled = true;
  // 88 for each enabled exponential stage, 136, 96 and 32 for the other three, and 72 once, not
  // per stage: 176 + 136 + 96 + 32 + 72 = 512.
  EXPECT_EQ(latencyCycles(s), 2 * 88 + 136 + 96 + 32 + 72);
}

TEST(PrecompFiltersTest, HighpassCompensationAddsTheRunningIntegral) {
  std::vector<double> x = step(64, 0);
  highpassModel(x, 1e-6, kFiltersFs);
  // c is 1 / 4800. With ones throughout, a block adds 2 * 8 = 16 to the doubled sum, from which
  // the sample itself is taken: 15 c in the first block, 31 c in the second.
  const double c = 1.0 / (2.0 * kFiltersFs * 1e-6);
  // The first block's sum (8) is taken at once, before any sample of it changes.
  EXPECT_DOUBLE_EQ(x[0], 1.0 + (16.0 - 1.0) * c);
  EXPECT_DOUBLE_EQ(x[7], 1.0 + (16.0 - 1.0) * c);
  EXPECT_DOUBLE_EQ(x[8], 1.0 + (32.0 - 1.0) * c);
}

}  // namespace
}  // namespace vexal::precomp
