/*
 * Checks the numbers a sweep works out before and while it runs. planSweepPoints turns the grid
 * into parallel tables of bandwidth, filter time constant, settling and averaging time, with one
 * entry per point and an estimated total. applyOnePeriod then rewrites the entries of low
 * frequencies in place, and arrangeForScan reorders all tables together. The remaining tests cover
 * the helpers for time overhead, current ranges, sample counts and ticks. Expected values are
 * mostly recomputed here from the filter formulas.
 */
#include "modules/sweeper/SweepPointTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/instrument/HwTimeConstant.h"

namespace vexal {
namespace {

constexpr double kPi = std::numbers::pi;

// The noise-equivalent bandwidth of a time constant and its inverse, written out.
double nebwOf(std::int64_t order, double tc) { return DemodulatorFilter(order).factorNEBW() / (2 * kPi * tc); }

class SweepPointTablesTest : public ::testing::Test {
 protected:
  // Sends a time constant through the register code and back, giving the nearest value the
  // hardware can hold. Values that come back unchanged are exactly representable, which
  // expectRepresentable() relies on.
  double quantised(double tc) const { return hw_.toTimeConstant(hw_.toCode(tc)); }
  void expectRepresentable(const PointPlan& plan) const {
    for (double tc : plan.timeConstant) EXPECT_EQ(quantised(tc), tc);
  }
  // Recomputes the estimate from the tables: per point, the averaging time constant times the
  // number of them, plus the settling time.
  double total(const PointPlan& plan, double averagingTcs) const {
    double sum = 0;
    for (std::size_t i = 0; i < plan.grid.size(); ++i) sum += plan.averagingTc[i] * averagingTcs + plan.settlingTime[i];
    return sum;
  }
  HwTimeConstant hw_{DeviceFamily::BRALO};
};

TEST_F(SweepPointTablesTest, FixedBandwidthIsQuantisedByTheFilterRegister) {
  PointPlanInput in;
  in.fastMode = true;
  in.control = BandwidthControl::fixed;
  in.bandwidth = 100;
  in.filterOrder = 4;
  in.hasDemods = true;
  in.settlingTimeConstants = 9.2;
  in.settlingTime = 0.001;
  const PointPlan plan = planSweepPoints({1000, 2000}, in, hw_);
  const double tcHw = quantised(DemodulatorFilter(4).factorNEBW() / (2 * kPi * 100));
  ASSERT_EQ(plan.timeConstant.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(plan.timeConstant[i], tcHw);
    EXPECT_NEAR(plan.bandwidth[i], nebwOf(4, tcHw), 1e-12 * plan.bandwidth[i]);
    EXPECT_NEAR(plan.bandwidth[i], 100, 5);  // one coarse register step near 0.8 ms is about 4 %
    // The filter needs 9.2 time constants of about 0.8 ms, roughly 7 ms, which outweighs the
    // requested settling time of 1 ms.
    EXPECT_DOUBLE_EQ(plan.settlingTime[i], tcHw * 9.2);
    EXPECT_EQ(plan.averagingTc[i], tcHw);
    EXPECT_EQ(plan.sinc[i], 0);
    EXPECT_EQ(plan.onePeriod[i], 0);
  }
  EXPECT_DOUBLE_EQ(plan.totalTime, total(plan, in.averagingTimeConstants));
}

TEST_F(SweepPointTablesTest, AutomaticBandwidthFollowsFrequencySpacingAndSinc) {
  PointPlanInput in;
  in.fastMode = true;
  in.control = BandwidthControl::automatic;
  in.sincFilter = true;
  in.filterOrder = 4;
  in.omegaSuppression = 60;
  in.harmonicFound = true;
  in.minHarmonic = 1;
  in.hasDemods = true;
  in.settlingTimeConstants = 9.2;
  const PointPlan plan = planSweepPoints({10, 40, 100, 1000}, in, hw_);
  // The factor is about 0.18. At 100 Hz it allows about 8.9 Hz of bandwidth, well under the 30 Hz
  // that half the distance to 40 Hz would permit, so the suppression decides.
  const double ct = 1 / std::sqrt(std::pow(10.0, 60.0 / 40.0) - 1);
  const double fN = DemodulatorFilter(4).factorNEBW();
  // Below 50 Hz the frequency itself is the bandwidth and the sinc filter averages one period.
  const double wanted[] = {10, 40, std::min(100 * ct * fN, 0.5 * 60), std::min(1000 * ct * fN, 0.5 * 900)};
  const std::uint8_t sinc[] = {1, 1, 0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const double tcHw = quantised(DemodulatorFilter(4).factorNEBW() / (2 * kPi * wanted[i]));
    EXPECT_EQ(plan.timeConstant[i], tcHw) << i;
    EXPECT_EQ(plan.sinc[i], sinc[i]) << i;
    // At 10 Hz one period lasts 0.1 s, far longer than the time constant of about 8 ms, so it sets
    // the averaging; settling adds two such periods to the filter's own time.
    const double window = sinc[i] ? 1.0 / plan.grid[i] : 0.0;
    EXPECT_DOUBLE_EQ(plan.averagingTc[i], std::max(tcHw, window)) << i;
    EXPECT_DOUBLE_EQ(plan.settlingTime[i], tcHw * 9.2 + 2 * window) << i;
  }
  expectRepresentable(plan);
}

TEST_F(SweepPointTablesTest, WithoutOmegaSuppressionOnlySpacingAndCapsLimit) {
  EXPECT_EQ(omegaSuppressionFactor(0, 4), 1e9);
  EXPECT_EQ(omegaSuppressionFactor(-3, 4), 1e9);
  PointPlanInput in;
  in.fastMode = true;
  in.control = BandwidthControl::automatic;
  in.omegaSuppression = 0;
  in.filterOrder = 2;
  in.minHarmonic = 1;
  in.harmonicFound = true;
  in.maxBandwidth = 300;
  const PointPlan plan = planSweepPoints({1000, 2000, 2100}, in, hw_);
  // Spacing is measured to the previous point, and the first point uses the second. So 2000 counts
  // its distance of 1000, although 2100 is only 100 away.
  const double expected[] = {300, 300, 50};  // half spacings 500, 500, 50; the cap 300
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan.timeConstant[i], quantised(DemodulatorFilter(2).factorNEBW() / (2 * kPi * expected[i])));
  }
  // No demodulators: nothing is averaged and only the settling time counts.
  EXPECT_EQ(plan.averagingTc, (std::vector<double>{0, 0, 0}));
}

TEST_F(SweepPointTablesTest, ShortestTimeConstantCapsTheBandwidth) {
  const std::array<double, 9> caps = bandwidthCapTable(1e-3, 50, BandwidthControl::fixed);
  // The table is indexed by filter order directly, hence nine entries for orders 1 to 8. With
  // fixed control the 50 plays no part; with automatic control it is a second upper limit.
  for (std::int64_t order = 1; order <= 8; ++order) EXPECT_DOUBLE_EQ(caps[order], nebwOf(order, 1e-3));
  const std::array<double, 9> autoCaps = bandwidthCapTable(1e-3, 50, BandwidthControl::automatic);
  for (std::int64_t order = 1; order <= 8; ++order) EXPECT_EQ(autoCaps[order], std::min(50.0, nebwOf(order, 1e-3)));
  PointPlanInput in;
  in.control = BandwidthControl::fixed;
  in.bandwidth = 1000;
  in.filterOrder = 4;
  in.minTimeConstant = 1e-3;
  const PointPlan plan = planSweepPoints({1, 2}, in, hw_);
  // 1000 Hz at order 4 would need a time constant of about 0.08 ms, so the minimum of 1 ms takes
  // over.
  EXPECT_EQ(plan.timeConstant[0], quantised(1e-3));
}

TEST_F(SweepPointTablesTest, BoxcarsAndSettlingTimeBoundTheWait) {
  PointPlanInput in;
  in.fastMode = true;
  in.control = BandwidthControl::fixed;
  in.sweptBoxcar = true;
  in.boxcarPeriods = 3;
  in.fixedBoxcarSettle = 0.004;
  in.settlingTime = 0.002;
  const PointPlan plan = planSweepPoints({100, 1000}, in, hw_);
  EXPECT_DOUBLE_EQ(plan.settlingTime[0], 2 * 3 / 100.0);
  // The longest wait counts, not the sum: two times three periods of 1000 Hz are 0.006 s, against
  // 0.004 s and 0.002 s.
  EXPECT_DOUBLE_EQ(plan.settlingTime[1], 0.006);
}

TEST_F(SweepPointTablesTest, OnePeriodReplansLowFrequencies) {
  PointPlanInput in;
  in.control = BandwidthControl::automatic;
  in.filterOrder = 4;
  in.hasDemods = true;
  in.settlingTimeConstants = 9.2;
  // 0 and 1e-7 Hz are there for the total time: the period of the first is infinite and that of
  // the second 1e7 s, so neither may be added.
  PointPlan plan = planSweepPoints({0, 1e-7, 100, 1e6}, in, hw_);
  OnePeriodInput one;
  one.control = BandwidthControl::automatic;
  one.filterOrder = 4;
  one.averagingTimeConstants = in.averagingTimeConstants;
  // applyOnePeriod() changes the plan in place, so a copy is kept for comparison and for the
  // second run below.
  const PointPlan before = plan;
  applyOnePeriod(plan, 860000, one);
  const DemodulatorFilter filter(4);
  EXPECT_EQ(plan.onePeriod, (std::vector<std::uint8_t>{1, 1, 1, 0}));
  for (std::size_t i = 0; i < 3; ++i) {
    // 100 Hz is taken as the 3 dB bandwidth here, while the table holds noise-equivalent
    // bandwidths, hence the ratio of the two factors.
    EXPECT_DOUBLE_EQ(plan.bandwidth[i], 100 * filter.factorNEBW() / filter.factor3dB());
    EXPECT_DOUBLE_EQ(plan.timeConstant[i], filter.factor3dB() / (2 * kPi * 100));
    EXPECT_EQ(plan.settlingTime[i], 0.2);
    EXPECT_EQ(plan.averagingTc[i], 0);
  }
  EXPECT_EQ(plan.timeConstant[3], before.timeConstant[3]);
  // One signal period is added for every replanned point above 2e-7 Hz.
  EXPECT_NEAR(plan.totalTime, total(plan, in.averagingTimeConstants) + 1 / 100.0, 1e-12);

  one.advancedFilterMode = true;
  one.settlingTime = 0.5;
  one.settlingTimeConstants = 9.2;
  PointPlan advanced = before;
  applyOnePeriod(advanced, 860000, one);
  // 9.2 time constants are only a few milliseconds, so the settling time of 0.5 s wins.
  EXPECT_DOUBLE_EQ(advanced.settlingTime[2], std::max(9.2 * advanced.timeConstant[2], 0.5));
  EXPECT_EQ(advanced.averagingTc[2], advanced.timeConstant[2]);
}

TEST_F(SweepPointTablesTest, ScanArrangesEveryTable) {
  PointPlanInput in;
  in.control = BandwidthControl::fixed;
  in.hasDemods = true;
  PointPlan plan = planSweepPoints({1, 2, 3}, in, hw_);
  const double total = plan.totalTime;
  PointPlan reversed = plan;
  arrangeForScan(plan, SweepScan::bidirectional);
  EXPECT_EQ(plan.grid, (std::vector<double>{1, 2, 3, 3, 2, 1}));
  // The tables are read by the same index, so one that kept its old length would give the way back
  // the wrong settings.
  for (const auto* table : {&plan.bandwidth, &plan.timeConstant, &plan.settlingTime, &plan.averagingTc}) {
    EXPECT_EQ(table->size(), 6u);
  }
  EXPECT_EQ(plan.sinc.size(), 6u);
  EXPECT_EQ(plan.onePeriod.size(), 6u);
  EXPECT_EQ(plan.totalTime, 2 * total);
  arrangeForScan(reversed, SweepScan::reverse);
  EXPECT_EQ(reversed.grid, (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(reversed.totalTime, total);
}

TEST(SweepPointOverheadTest, FixedPartsPerModeAndAveraging) {
  // The first argument chooses a base of 0.015 or 0.1, and the control mode adds 0.005 to 0.007.
  // The 0.1 in the third case is something else: 10 samples at a rate of 100.
  EXPECT_DOUBLE_EQ(pointOverhead(true, BandwidthControl::manual, false, 10, 100), 0.015 + 0.005);
  EXPECT_DOUBLE_EQ(pointOverhead(false, BandwidthControl::fixed, false, 10, 100), 0.1 + 0.006);
  EXPECT_DOUBLE_EQ(pointOverhead(true, BandwidthControl::automatic, true, 10, 100), 0.015 + 0.1 + 0.007);
  // A demodulator rate of 0 gives no averaging time instead of an infinite one.
  EXPECT_DOUBLE_EQ(pointOverhead(true, BandwidthControl::automatic, true, 10, 0), 0.015 + 0.007);
}

TEST(SweepFrequencyLimitsTest, FallbackTables) {
  const FrequencyLimits four = fallbackFrequencyLimits(false);
  const FrequencyLimits two = fallbackFrequencyLimits(true);
  ASSERT_EQ(four.size(), 8u);
  ASSERT_EQ(two.size(), 8u);
  const auto nonZero = [](const FrequencyLimits& t) {
    return std::count_if(t.begin(), t.end(), [](const auto& e) { return e.first != 0 || e.second != 0; });
  };
  // The tables have eight places whatever the number of bands, and unused places hold zeros.
  EXPECT_EQ(nonZero(four), 3);
  EXPECT_EQ(nonZero(two), 4);
  EXPECT_EQ(four[2], (std::pair<double, double>{1e-5, 1000}));
  EXPECT_EQ(two[2], (std::pair<double, double>{1e-4, 5e4}));
  EXPECT_EQ(two[3], (std::pair<double, double>{1e-5, 1000}));
}

TEST(SweepFrequencyLimitsTest, CurrentRangePerBand) {
  const FrequencyLimits limits = fallbackFrequencyLimits(false);
  struct Case {
    double value, last;
    bool completed;
    std::optional<double> range;
  };
  // A range is returned when it has to be set. After a completed point in the same band, 2e6
  // before 5e6, nothing is due; if that point was not completed, or lay in another band, the range
  // is given again. A negative frequency has none.
  const Case cases[] = {
      {2e7, 0, false, 0.01},   {5e6, 0, false, 0.001}, {5e6, 2e6, true, std::nullopt}, {5e6, 2e6, false, 0.001},
      {5e6, 2e7, true, 0.001}, {500, 0, false, 1e-7},  {-1, 0, false, std::nullopt},   {1e6, 0, false, 1e-5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(currentRangeForPoint(limits, c.value, c.last, c.completed), c.range) << c.value << " " << c.last;
  }
}

TEST(SweepAveragingTest, WantedSamplesAndTicks) {
  // The largest demand wins: 1 sample, 0.001 s at 1000 per second for 1 sample, or 5 time
  // constants of 0.01 s for 50. The result is at least 1, and a rate that is not a number leaves
  // the plain count.
  EXPECT_EQ(wantedSamples(1, 0.001, 5, 0.01, 1000), 50u);
  EXPECT_EQ(wantedSamples(100, 0.001, 5, 0.01, 1000), 100u);
  EXPECT_EQ(wantedSamples(1, 0.5, 5, 0.01, 1000), 500u);
  EXPECT_EQ(wantedSamples(0, 0, 0, 0, 1000), 1u);
  EXPECT_EQ(wantedSamples(3, 1, 1, 1, std::numeric_limits<double>::quiet_NaN()), 3u);
  // The quotient is 60000 ticks, and rounding up must not turn a tiny floating-point excess into
  // 60001.
  EXPECT_EQ(ticksFor(0.001, 1 / 60e6, true), 60000u);
  EXPECT_EQ(ticksFor(1.5 / 60e6, 1 / 60e6, true), 2u);
  EXPECT_EQ(ticksFor(1.5 / 60e6, 1 / 60e6, false), 1u);
  EXPECT_EQ(ticksFor(1, 0, true), 0u);
  EXPECT_EQ(ticksFor(std::numeric_limits<double>::quiet_NaN(), 1e-9, true), 0u);
}

}  // namespace
}  // namespace vexal
