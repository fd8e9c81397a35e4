/*
 * Checks frequency responses, dc gain, bandwidth and the zero-pole form against stored reference
 * values and cases that can be worked out by hand. Transfer functions are built through one helper
 * from coefficients with the highest power first; a sample time of 0 means continuous, any other
 * value used here discrete. The reference tests read their cases from data files and compare
 * within tolerances, while the edge cases mostly demand exact results, infinity and NaN included.
 */
#include "control/FrequencyResponse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ReferenceData.h"

namespace vexal::control {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

TransferFn make(RealPoly num, RealPoly den, double ts = 0.0, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), {ts, delay, "", "", ""});
}

// The reference frequencies are in rad/s. The same points are also passed in Hz, with the flag
// set, and must give the same response; the looser 1e-9 leaves room for the rounding of that
// detour.
TEST(FrequencyResponseTest, ResponsesAgreeWithNumpyOnTheImaginaryAxisAndUnitCircle) {
  for (const auto& reference : testdata::readReferences("responses.txt")) {
    const TransferFn tf = make(reference["num"], reference["den"], reference.scalar("ts"), reference.scalar("delay"));
    const auto expected = reference.complexValues("values");
    const auto values = freqresp(tf, reference["freqs"], false);
    const auto inHz = reference["freqs"];
    std::vector<double> hz(inHz.size());
    for (std::size_t i = 0; i < hz.size(); ++i) hz[i] = inHz[i] / kTwoPi;
    const auto viaHz = freqresp(tf, hz, true);
    const BodeData magnitudes = bode(tf, reference["freqs"], false);
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // Makes the tolerance relative for responses above 1 and absolute below, so that values near
      // zero do not demand impossible precision.
      const double scale = std::max(1.0, std::abs(expected[i]));
      EXPECT_LT(std::abs(values[i] - expected[i]), 1e-12 * scale) << "frequency " << i;
      EXPECT_LT(std::abs(viaHz[i] - expected[i]), 1e-9 * scale) << "frequency " << i;
      EXPECT_NEAR(magnitudes.magnitude[i], std::abs(expected[i]), 1e-12 * scale);
      // `std::arg` lies between -pi and pi, so the phase is expected in radians and wrapped to
      // that range, not unwrapped along the frequencies.
      EXPECT_NEAR(magnitudes.phase[i], std::arg(expected[i]), 1e-11);
    }
  }
}

TEST(FrequencyResponseTest, BodeOfAFirstOrderLag) {
  // At 1 rad/s the lag is 1 / (1 + j), so the magnitude is 1/sqrt(2) and the phase -pi/4.
  const BodeData atOne = bode(make({1}, {1, 1}), {1.0}, false);
  EXPECT_NEAR(atOne.magnitude[0], 0.7071067811865476, 1e-15);
  EXPECT_NEAR(atOne.phase[0], -M_PI / 4, 1e-15);
  const BodeData inHz = bode(make({1}, {1, 1}), {1.0 / kTwoPi}, true);
  EXPECT_NEAR(inHz.magnitude[0], 0.7071067811865476, 1e-15);
}

TEST(FrequencyResponseTest, EvaluationEdgeCases) {
  // For a discrete function the point 0 is expected to give infinity, although the constant terms
  // alone would give 2/3.
  EXPECT_EQ(evalAt(make({1, 2}, {1, 3}, 0.1), 0.0), std::complex<double>(kInfinity, 0.0));
  // A zero numerator wins over a zero denominator: 0/0 is 0 here, while 1/0 below is infinite.
  EXPECT_EQ(polyRatio({0, 0}, {0, 0}, {1.0, 1.0}), std::complex<double>(0.0, 0.0));
  EXPECT_EQ(polyRatio({1}, {0}, {1.0, 1.0}), std::complex<double>(kInfinity, 0.0));
  EXPECT_EQ(polyRatio({1}, {1, 0}, 0.0), std::complex<double>(kInfinity, 0.0));
  // Unequal lengths scale by a power of the point: x^(dd - dn).
  EXPECT_EQ(polyRatio({0, 3}, {1, 1}, 2.0), std::complex<double>(1.0, 0.0));
}

TEST(FrequencyResponseTest, DcGain) {
  struct Case {
    RealPoly num, den;
    double ts, expected;
  };
  // A continuous gain is taken at s = 0 and a discrete one at z = 1: 4/2 = 2 in the third row,
  // 0.5/0.5 = 1 in the last. The first row needs the common factor s removed, as plain evaluation
  // would end in 0/0.
  const Case cases[] = {
      {{1, 0}, {1, 1, 0}, 0.0, 1.0},                                    // s / (s (s + 1))
      {{1}, {1, 0}, 0.0, kInfinity},                                    // 1 / s
      {{2, 4}, {1, 3, 2}, 0.0, 2.0},   {{1}, {1, -1}, 0.1, kInfinity},  // pole at z = 1
      {{0.5, 0}, {1, -0.5}, 0.1, 1.0},
  };
  // The delay of 7 is there to show that it has no influence on the dc gain.
  for (const auto& c : cases) EXPECT_EQ(dcgain(make(c.num, c.den, c.ts, 7.0)), c.expected);
}

TEST(FrequencyResponseTest, Bandwidth) {
  // The limit is a drop of exactly 3 dB: sqrt(10^0.3 - 1) = 0.99763. A limit of 1/sqrt(2) would
  // give 1 instead.
  EXPECT_NEAR(bandwidth(make({1}, {1, 1}), false), 0.99762834511098, 1e-13);
  EXPECT_NEAR(bandwidth(make({1}, {1, 1}), true), 0.1587774824930003, 1e-14);
  // An integrator has an infinite dc gain, so there is no level to measure the drop from. The next
  // case starts from a gain of 0, which the response never falls below.
  EXPECT_TRUE(std::isnan(bandwidth(make({1}, {1, 0}), false)));
  EXPECT_EQ(bandwidth(make({1, 0}, {1, 1}), false), kInfinity);
  for (const auto& reference : testdata::readReferences("bandwidths.txt")) {
    const double expected = reference.scalar("bw");
    EXPECT_NEAR(bandwidth(make(reference["num"], reference["den"]), false), expected, 1e-9 * expected);
  }
}

TEST(FrequencyResponseTest, ZerosPolesAndGain) {
  // With a zero numerator the poles are dropped too, although the denominator has a root at -1.
  const Zpk none = zpk(make({0, 0}, {1, 1}));
  EXPECT_EQ(none.gain, 0.0);
  EXPECT_TRUE(none.poles.empty());

  // The function is 2(s + 2) / ((s + 1)(s + 2)). The shared root at -2 is not cancelled and shows
  // up both as a zero and as a pole.
  const Zpk z = zpk(make({2, 4}, {1, 3, 2}));
  EXPECT_EQ(z.gain, 2.0);
  ASSERT_EQ(z.zeros.size(), 1u);
  EXPECT_NEAR(z.zeros[0].real(), -2.0, 1e-15);
  ASSERT_EQ(z.poles.size(), 2u);
  EXPECT_NEAR(z.poles[0].real(), -1.0, 1e-15);
  EXPECT_NEAR(z.poles[1].real(), -2.0, 1e-15);

  std::vector<std::complex<double>> untouched{{5.0, 5.0}};
  EXPECT_TRUE(std::isnan(leadingCoef({}, untouched)));
  EXPECT_EQ(untouched.size(), 1u);
}

}  // namespace
}  // namespace vexal::control
