// The PLL loop model: its transfer functions per rate and controller form, their values on the unit
// circle, and the bandwidth and phase-margin searches.
#include "control/pll/PllLoopModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "foundation/Exceptions.h"

namespace vexal::pll {
namespace {

constexpr double kPi = std::numbers::pi;

struct RateCase {
  uint64_t rateExponent;
  std::size_t delaySamples;
  double fs;
};

TEST(PllLoopModelTest, DelayAndRateFollowTheRateExponent) {
  const RateCase cases[] = {{0, 27, 14062500.0}, {1, 15, 7031250.0}, {2, 9, 3515625.0},   {3, 6, 1757812.5},
                            {4, 4, 878906.25},   {5, 3, 439453.125}, {6, 3, 219726.5625}, {7, 3, 109863.28125}};
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.rateExponent);
    const PllLoopModel model(1.0, 0.0, 0.0, 1, 20000.0, c.rateExponent);
    EXPECT_EQ(model.fs, c.fs);
    EXPECT_EQ(model.delay.sampleTime, 1.0 / c.fs);
    ASSERT_EQ(model.delay.numerator.size(), c.delaySamples + 1);
    EXPECT_EQ(model.delay.numerator.back(), 1.0);
    EXPECT_EQ(model.delay.denominator.front(), 1.0);
    // A pure delay: magnitude 1 and a phase falling linearly with frequency (principal value).
    const double f = 1234.5;
    const std::complex<double> value = evaluate(model.delay, f);
    EXPECT_NEAR(std::abs(value), 1.0, 1e-12);
    const double expected = std::remainder(-static_cast<double>(c.delaySamples) * 2 * kPi * f / c.fs, 2 * kPi);
    EXPECT_NEAR(std::arg(value), expected, 1e-9);
  }
}

struct ControllerCase {
  double ki;
  double kd;
  std::vector<double> numerator;
  std::vector<double> denominator;
};

TEST(PllLoopModelTest, ControllerTakesTheFormOfItsNonZeroGains) {
  // Rate exponent 1: the integral gain doubles and the derivative gain halves per sample.
  const ControllerCase cases[] = {
      {0.0, 0.0, {3.0}, {1.0}},
      {0.0, 4.0, {5.0, -2.0}, {1.0, 0.0}},
      {0.5, 0.0, {4.0, -3.0}, {1.0, -1.0}},
      {0.5, 4.0, {6.0, -7.0, 2.0}, {1.0, -1.0, 0.0}},
  };
  for (const ControllerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ki " << c.ki << " kd " << c.kd);
    const PllLoopModel model(3.0, c.ki, c.kd, 1, 20000.0, 1);
    EXPECT_EQ(model.controller.numerator, c.numerator);
    EXPECT_EQ(model.controller.denominator, c.denominator);
  }
}

TEST(PllLoopModelTest, FilterIsTheStageRaisedToTheOrder) {
  const PllLoopModel none(1.0, 0.0, 0.0, 0, 20000.0, 0);
  EXPECT_EQ(none.filter.numerator, std::vector<double>{1.0});
  EXPECT_EQ(none.filter.denominator, std::vector<double>{1.0});

  const PllLoopModel third(1.0, 0.0, 0.0, 3, 20000.0, 0);
  const double f = 5000.0;
  const std::complex<double> stage = evaluate(third.filterStage, f);
  EXPECT_LT(std::abs(evaluate(third.filter, f) - stage * stage * stage), 1e-9);
  // The stage has unit gain at DC.
  EXPECT_NEAR(std::abs(evaluate(third.filterStage, 0.0)), 1.0, 1e-12);

  EXPECT_THROW(PllLoopModel(1.0, 0.0, 0.0, 9, 20000.0, 0), QVAPIException);
  EXPECT_THROW(PllLoopModel(1.0, 0.0, 0.0, -1, 20000.0, 0), QVAPIException);
}

TEST(PllLoopModelTest, OpenAndClosedLoopsAgreeWithTheirFactors) {
  const PllLoopModel model(-180.0, -1e-4, 0.0, 2, 17000.0, 2);
  const PllCascade cascade{{model.oscillator, 1}, {model.delay, 1}, {model.filterStage, 2}, {model.controller, 1}};
  // The expanded polynomials lose precision close to their poles at z = 1, so the comparison stays
  // at frequencies well above the loop's lowest.
  for (const double f : {3300.0, 51000.0, 900000.0}) {
    SCOPED_TRACE(f);
    const std::complex<double> open = evaluate(model.openLoop, f);
    const auto [magnitude, phase] = evaluateCascade(cascade, f);
    EXPECT_NEAR(std::abs(open) / magnitude, 1.0, 1e-6);
    EXPECT_NEAR(std::remainder(std::arg(open) - phase, 2 * kPi), 0.0, 1e-6);
    const std::complex<double> closed = evaluate(model.closedLoop, f);
    EXPECT_LT(std::abs(closed - open / (1.0 + open)), 1e-6 * std::max(1.0, std::abs(closed)));
    double m = magnitude;
    double p = phase;
    closedLoopFromOpen(m, p);
    EXPECT_NEAR(m, std::abs(closed), 1e-6);
  }
  // Both loops keep numerator and denominator of equal length after normalisation.
  EXPECT_EQ(model.openLoop.numerator.size(), model.openLoop.denominator.size());
  EXPECT_EQ(model.closedLoop.numerator.size(), model.closedLoop.denominator.size());
}

TEST(PllLoopModelTest, NormalisationDropsZerosSharedAtBothEnds) {
  PllTransferFn tf{{0.0, 1.0, 2.0, 0.0, 0.0}, {0.0, 3.0, 4.0, 5.0, 0.0}, 1.0};
  normalize(tf);
  EXPECT_EQ(tf.numerator, (std::vector<double>{1.0, 2.0, 0.0}));
  EXPECT_EQ(tf.denominator, (std::vector<double>{3.0, 4.0, 5.0}));
}

struct SearchCase {
  const char* name;
  double crossing;  ///< the magnitude is below the threshold from here on; negative: never
  double expected;
};

// The result is the first frequency below the threshold on the last, 0.1 mHz scan, plus 10 uHz.
TEST(PllLoopModelTest, BandwidthSearchRefinesToATenthOfAMillihertz) {
  const SearchCase cases[] = {
      {"falls once", 12345.678, 12345.67801},
      {"never falls", -1.0, 1000001.11111},
      {"already below", 0.0, 1e-4},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double found =
        searchBandwidth([&c](double f) { return c.crossing >= 0 && f >= c.crossing ? 0.5 : 1.0; }, 0.7079457843841379);
    EXPECT_NEAR(found, c.expected, 1e-6);
  }
}

TEST(PllLoopModelTest, ALoopWithoutGainHasItsBandwidthAndMarginAtTheLowestFrequency) {
  // A demodulator bandwidth of 0 makes the filter stage's gain 0.
  const PllLoopModel model(-180.0, 0.0, 0.0, 1, 0.0, 0);
  const PllCascade cascade{{model.oscillator, 1}, {model.delay, 1}, {model.filterStage, 1}, {model.controller, 1}};
  EXPECT_EQ(findBandwidth(cascade, 0.7079457843841379), 1e-4);
  const PllMarginResult margin = findPhaseMargin(cascade);
  ASSERT_TRUE(margin.valid);
  EXPECT_EQ(margin.frequencies, std::vector<double>{1e-4});
  EXPECT_GE(margin.phaseMargins.front(), -180.0);
  EXPECT_LT(margin.phaseMargins.front(), 180.0);
}

TEST(PllLoopModelTest, GridsAndConversions) {
  EXPECT_EQ(linspace(1.0, 3.0, 5), (std::vector<double>{1.0, 1.5, 2.0, 2.5, 3.0}));
  const std::vector<double> grid = logspace(-1.0, 2.0, 4);
  ASSERT_EQ(grid.size(), 4u);
  for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_NEAR(grid[i], std::pow(10.0, static_cast<double>(i) - 1), 1e-12);
  const std::vector<std::complex<double>> values{{0.0, 1.0}, {-10.0, 0.0}};
  EXPECT_EQ(phaseDegrees(values), (std::vector<double>{90.0, 180.0}));
  EXPECT_EQ(magnitudeDb(values), (std::vector<double>{0.0, 20.0}));
}

}  // namespace
}  // namespace vexal::pll
