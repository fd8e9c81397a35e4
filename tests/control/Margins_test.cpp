/*
 * Checks gain and phase margins, first as complete lists of crossings against reference data, then
 * as the single pair that `margin` picks from them. `margin` is called both on a transfer function
 * and on margins filled in by hand, which tests the choice apart from the search for crossings.
 * Frequencies are in rad/s and phase margins in degrees. The last tests cover the delay and the
 * substitution of 1/z for z.
 */
#include "control/Margins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ReferenceData.h"

namespace vexal::control {
namespace {

constexpr double kMarginsInfinity = std::numeric_limits<double>::infinity();

TransferFn marginsTf(RealPoly num, RealPoly den, double ts = 0.0, double delay = 0.0) {
  return TransferFn(std::move(num), std::move(den), {ts, delay, "", "", ""});
}

// Sorts its own copies, so the order in which crossings are found does not matter. The lists are
// compared one by one, which means that the pairing of a margin with its frequency is not checked
// here.
void expectSameSet(std::vector<double> actual, std::vector<double> expected, double tolerance) {
  std::sort(actual.begin(), actual.end());
  std::sort(expected.begin(), expected.end());
  // Guards the indexing below. A failure leaves this helper only; the calling test goes on with
  // its next comparison.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0, std::abs(expected[i])));
}

TEST(MarginsTest, AllMarginsAgreeWithBisectionOnTheResponse) {
  for (const auto& reference : testdata::readReferences("margins.txt")) {
    const TransferFn loop =
        marginsTf(reference["num"], reference["den"], reference.scalar("ts"), reference.scalar("delay"));
    SCOPED_TRACE(::testing::PrintToString(reference["den"]));
    const StabilityMargins m = allmargin(loop);
    expectSameSet(m.gainMargins, reference["gm"], 1e-9);
    expectSameSet(m.gainMarginFreqs, reference["gmfreq"], 1e-9);
    expectSameSet(m.phaseMargins, reference["pm"], 1e-9);
    expectSameSet(m.phaseMarginFreqs, reference["pmfreq"], 1e-9);
    const auto& pm = reference["pm"];
    // A loop counts as stable when none of its phase margins is negative, so one without any phase
    // margin is stable as well.
    EXPECT_EQ(m.stable, std::none_of(pm.begin(), pm.end(), [](double p) { return p < 0; }));
  }
}

TEST(MarginsTest, MarginOfTwoOverSPlusOneCubed) {
  // The phase of 2/(s + 1)^3 reaches -180 degrees at sqrt(3), 60 degrees per factor. The magnitude
  // there is 2/8, which gives the gain margin of 4. It falls to 1 where w^2 = 2^(2/3) - 1, at
  // 0.76642.
  const StabilityMargins m = margin(marginsTf({2}, {1, 3, 3, 1}));
  EXPECT_TRUE(m.stable);
  EXPECT_NEAR(m.gainMargins.at(0), 4.0, 1e-12);
  EXPECT_NEAR(m.gainMarginFreqs.at(0), std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(m.phaseMargins.at(0), 67.598, 1e-3);
  EXPECT_NEAR(m.phaseMarginFreqs.at(0), 0.76642, 1e-5);
}

TEST(MarginsTest, WithoutCrossingsTheMarginsAreInfinite) {
  // The gain starts at 0.5 and falls, so it never reaches 1, and one lag turns the phase by less
  // than 90 degrees. Both margins are then infinite and have no frequency, which is told by NaN.
  const StabilityMargins m = margin(marginsTf({0.5}, {1, 1}));
  EXPECT_TRUE(m.stable);
  EXPECT_EQ(m.gainMargins.at(0), kMarginsInfinity);
  EXPECT_TRUE(std::isnan(m.gainMarginFreqs.at(0)));
  EXPECT_EQ(m.phaseMargins.at(0), kMarginsInfinity);
  EXPECT_TRUE(std::isnan(m.phaseMarginFreqs.at(0)));
}

TEST(MarginsTest, MarginPicksTheMarginsClosestToTheLimit) {
  StabilityMargins all;
  all.gainMargins = {3.0, 0.5};
  all.gainMarginFreqs = {1.0, 2.0};
  all.phaseMargins = {40.0, -10.0, 10.0};
  all.phaseMarginFreqs = {3.0, 4.0, 5.0};
  all.stable = false;
  const StabilityMargins m = margin(all);
  // 0.5 is nearer to a gain of 1 than 3 is, both as a factor (2 against 3) and as a difference
  // (0.5 against 2). Its frequency has to come from the same position.
  EXPECT_EQ(m.gainMargins, (std::vector<double>{0.5}));
  EXPECT_EQ(m.gainMarginFreqs, (std::vector<double>{2.0}));
  // -10 and 10 tie: the first one wins.
  EXPECT_EQ(m.phaseMargins, (std::vector<double>{-10.0}));
  EXPECT_EQ(m.phaseMarginFreqs, (std::vector<double>{4.0}));
  EXPECT_FALSE(m.stable);
}

TEST(MarginsTest, DelayEntersThroughItsPadeApproximation) {
  // 1/(s(s+1)) with a delay of 0.2 s: same crossover, less phase.
  const StabilityMargins plain = margin(marginsTf({1}, {1, 1, 0}));
  const StabilityMargins delayed = margin(marginsTf({1}, {1, 1, 0}, 0.0, 0.2));
  // The approximation has magnitude 1 on the imaginary axis, so it turns the phase without moving
  // the gain crossover.
  EXPECT_NEAR(delayed.phaseMarginFreqs.at(0), plain.phaseMarginFreqs.at(0), 1e-9);
  // A delay turns the phase by delay times frequency: 0.2 * 0.786 = 0.157 rad, about 9 degrees.
  const double lag = 0.2 * plain.phaseMarginFreqs.at(0) * 180.0 / M_PI;
  EXPECT_NEAR(delayed.phaseMargins.at(0), plain.phaseMargins.at(0) - lag, 1e-6);
}

TEST(MarginsTest, InvertVariable) {
  const TransferFn inverted = invertVariable(marginsTf({1, 2}, {1, -0.5}, 0.1));
  // Putting 1/z for z in (z + 2)/(z - 0.5) gives (2z + 1)/(-0.5z + 1). The trailing 0 in both
  // lists is a common factor z, which is kept and leaves the value unchanged.
  EXPECT_EQ(inverted.num, (RealPoly{2, 1, 0}));
  EXPECT_EQ(inverted.den, (RealPoly{-0.5, 1, 0}));
  EXPECT_EQ(inverted.ts, 0.1);
}

}  // namespace
}  // namespace vexal::control
