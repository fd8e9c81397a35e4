// Tests of the bandwidth estimate of load traces, its moving average, and the lowering of the frequency
// limits of the smallest current ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "impedance/FrequencyLimits.h"
#include "impedance/MovingAverageFilter.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using C = std::complex<double>;
using logging::Severity;

std::vector<double> logGrid(double start, double stop, std::size_t points) {
  std::vector<double> grid(points);
  for (std::size_t i = 0; i < points; ++i)
    grid[i] = start * std::pow(stop / start, static_cast<double>(i) / static_cast<double>(points - 1));
  return grid;
}

/// A load trace of 1 kOhm that falls by 10 % per point after `lastFlat`, with an optional dip.
ComplexList fallingTrace(std::size_t points, std::size_t lastFlat, std::ptrdiff_t dipAt = -1) {
  ComplexList trace(points);
  for (std::size_t i = 0; i < points; ++i) {
    double magnitude = i <= lastFlat ? 1000.0 : 1000.0 * std::pow(0.9, static_cast<double>(i - lastFlat));
    if (static_cast<std::ptrdiff_t>(i) == dipAt) magnitude = 900.0;
    trace[i] = std::polar(magnitude, -0.3);
  }
  return trace;
}

TEST(MovingAverageFilter, CentredWindowNarrowedAtTheEnds) {
  const ComplexList x{C(1, 0), C(2, 1), C(4, 2), C(8, 3), C(16, 4)};
  ComplexList y(x.size());
  MovingAverageFilter{5, 2, 3}.apply(x, y);
  const ComplexList expected{x[0], (x[0] + x[1] + x[2]) / 3.0, (x[0] + x[1] + x[2] + x[3] + x[4]) / 5.0,
                             (x[2] + x[3] + x[4]) / 3.0, x[4]};
  for (std::size_t i = 0; i < x.size(); ++i) {
    EXPECT_NEAR(y[i].real(), expected[i].real(), 1e-12) << i;
    EXPECT_NEAR(y[i].imag(), expected[i].imag(), 1e-12) << i;
  }
}

TEST(MovingAverageFilter, RunningSumEqualsTheWindowMeans) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1000.0, 1000.0);
  ComplexList x(201);
  for (C& v : x) v = C(value(random), value(random));
  ComplexList y;
  MovingAverageFilter{5, 2, 3}.apply(x, y);
  ASSERT_EQ(y.size(), x.size());
  const std::size_t n = x.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t h = std::min<std::size_t>({2, i, n - 1 - i});
    C sum = 0;
    for (std::size_t k = i - h; k <= i + h; ++k) sum += x[k];
    EXPECT_NEAR(std::abs(y[i] - sum / static_cast<double>(2 * h + 1)), 0.0, 1e-9) << i;
  }
}

TEST(MovingAverageFilter, InputShorterThanTheOrderIsCopied) {
  test::LogCapture log;
  const ComplexList x{C(1, 1), C(5, 5), C(9, 9), C(2, 2)};
  ComplexList y{C(0, 0)};
  MovingAverageFilter{5, 2, 3}.apply(x, y);
  EXPECT_EQ(y, x);
  EXPECT_TRUE(
      log.contains(Severity::error, "Filter.hpp: Vector x is smaller than the order of Moving Average Filter."));
}

TEST(ComputeFreqLimit, OneCrossingGivesTheLastPointAboveTheThreshold) {
  const auto grid = logGrid(80.0, 1e7, 201);
  // Flat to point 100: the smoothed magnitude first drops at 99, so 98 is the last point above.
  EXPECT_EQ(computeFreqLimitsMinRange(fallingTrace(201, 100), grid, 1e7), grid[98]);
  // Only the points up to the default limit count.
  EXPECT_EQ(computeFreqLimitsMinRange(fallingTrace(201, 100), grid, grid[150]), grid[98]);
}

TEST(ComputeFreqLimit, SeveralCrossingsUseTheLowestRawMagnitude) {
  const auto grid = logGrid(80.0, 1e7, 201);
  test::LogCapture log;
  // A dip at 50 crosses the threshold early; the lowest raw value before the last point above (900)
  // is then the compare value, which the smoothed trace last reaches at point 100.
  EXPECT_EQ(computeFreqLimitsMinRange(fallingTrace(201, 100, 50), grid, 1e7), grid[100]);
  EXPECT_TRUE(
      log.contains(Severity::debug,
                   "During bandwidth computation: found multiple points at which signal drops below compare Value."));
}

TEST(ComputeFreqLimit, DefaultLimitWhenNothingCanBeJudged) {
  const auto grid = logGrid(80.0, 1e7, 201);
  test::LogCapture log;
  EXPECT_EQ(computeFreqLimitsMinRange({}, grid, 123.0), 123.0);
  EXPECT_EQ(computeFreqLimitsMinRange(fallingTrace(200, 100), grid, 123.0), 123.0);
  EXPECT_EQ(log.count("ImpedanceModuleImpl::computeFreqLimitsMinRange: input not usable. Return std. frequency limit."),
            2u);
  // Never falls.
  EXPECT_EQ(computeFreqLimitsMinRange(ComplexList(201, C(1000, 0)), grid, 1e7), 1e7);
  // Less than a decade below the limit.
  const auto narrow = logGrid(80.0, 500.0, 50);
  EXPECT_EQ(computeFreqLimitsMinRange(fallingTrace(50, 20), narrow, 1000.0), 1000.0);
  EXPECT_TRUE(log.contains(Severity::warning, "Less than 1 decade covered for actual range. Return std. Freq Limit."));
  // No frequency at or below the limit: the limit stands (the sweep starts above it).
  const auto high = logGrid(2000.0, 1e7, 201);
  EXPECT_EQ(computeFreqLimitsMinRange(fallingTrace(201, 100), high, 1000.0), 1000.0);
}

/// A compensation of the three CIMRA standard ranges (10 mA, 100 uA, 1 uA) over 80 Hz to 10 MHz.
CalibTraces standardCompensation(std::size_t points, const std::array<ComplexList, 3>& loads) {
  CalibTraces data;
  data.start = 80.0;
  data.stop = 1e7;
  data.points = static_cast<int64_t>(points);
  data.setDefaultFreqLimits();
  const float currents[] = {0.01F, 1e-4F, 1e-6F};
  for (std::size_t i = 0; i < 3; ++i) {
    CalibTrace trace("", points);
    trace.frequency = logGrid(80.0, 1e7, points);
    trace.loadData = loads[i];
    trace.currentRanges = {currents[i]};
    trace.voltageRanges = {3.0F};
    data.traces.push_back(trace);
  }
  return data;
}

TEST(FindFreqLimits, LowersTheLimitWhereTheSmallRangeFallsEarlier) {
  const ComplexList flat(201, C(1000, 0));
  const ComplexList falling = fallingTrace(201, 120);
  CalibTraces data = standardCompensation(201, {flat, falling, flat});
  const double lowered = computeFreqLimitsMinRange(falling, data.traces[1].frequency, 1e6);
  ASSERT_LT(lowered, 1e6);
  test::LogCapture log;
  EXPECT_TRUE(findFreqLimitsMinRange(data, false, 1e7));
  FrequencyLimitTable expected{{0.01, 1e7}, {0.001, lowered}, {0.00001, 1000.0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                               {0, 0}};
  EXPECT_EQ(data.freqLimit4T, expected);
  EXPECT_EQ(data.freqLimit2T[1].freq, 1e6);  // the other table is left alone
  EXPECT_TRUE(log.contains(Severity::debug, "Swaped Frequencylimits successfully"));
  EXPECT_TRUE(log.contains(
      Severity::status,
      "Search freq limit for setting minimum current range for range = 1e-05 A and partnerRange = 0.0001A."));
  EXPECT_TRUE(log.contains(
      Severity::status,
      "Search freq limit for setting minimum current range for range = 1e-07 A and partnerRange = 1e-06A."));
}

TEST(FindFreqLimits, TwoTerminalTableAndAStrongLowPass) {
  const ComplexList flat(201, C(1000, 0));
  CalibTraces data = standardCompensation(201, {flat, fallingTrace(201, 120), flat});
  EXPECT_TRUE(findFreqLimitsMinRange(data, true, 1e7));
  EXPECT_LT(data.freqLimit2T[1].freq, 1e6);
  EXPECT_EQ(data.freqLimit4T[1].freq, 1e6);

  // The 100 uA load falls below the next limit and the limit after that is still higher: nothing changes.
  data = standardCompensation(201, {flat, fallingTrace(201, 20), flat});
  data.freqLimit4T[3] = {1e-6, 900.0};
  const FrequencyLimitTable before = data.freqLimit4T;
  test::LogCapture log;
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e7));
  EXPECT_EQ(data.freqLimit4T, before);
  EXPECT_TRUE(log.contains(Severity::warning, "Seems like a strong low pass efffect was measured during compensation. "
                                              "Will not change limit frequencies."));
}

TEST(FindFreqLimits, TooFewPointsAndEmptyTables) {
  const ComplexList flat(127, C(1000, 0));
  CalibTraces data = standardCompensation(127, {flat, fallingTrace(127, 60), flat});
  {
    test::LogCapture log;
    EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e7));
    EXPECT_TRUE(log.contains(Severity::warning, "Not enough points (need 25pts/decade minimum) are measured to execute "
                                                "findFreqLimitsMinRange. Use standard limits in Cal Data."));
  }
  data = standardCompensation(128, {ComplexList(128, 1000.0), fallingTrace(128, 60), ComplexList(128, 1000.0)});
  EXPECT_TRUE(findFreqLimitsMinRange(data, false, 1e7));

  // A first limit of 0 with a second range of 0 ends the scan at once.
  data.freqLimit4T.assign(8, {0, 0});
  test::LogCapture log;
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e7));
  EXPECT_FALSE(log.contains("Search freq limit"));
  data.freqLimit4T.clear();
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e7));
}

TEST(FindFreqLimits, RangesOutsideTheSweepOrWithoutTraceKeepTheirLimit) {
  const ComplexList flat(201, C(1000, 0));
  CalibTraces data = standardCompensation(201, {flat, fallingTrace(201, 120), flat});
  test::LogCapture log;
  // A stop frequency below the limits: every range keeps its limit.
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 500.0));
  EXPECT_TRUE(log.contains(Severity::warning, "Compensated range does not cover frequency range in which 0.001A is "
                                              "minimum range. Keep std. Limit Freq."));
  // Without the 100 uA and 1 uA traces nothing matches the small ranges.
  data.traces.resize(1);
  EXPECT_FALSE(findFreqLimitsMinRange(data, false, 1e7));
  EXPECT_TRUE(
      log.contains(Severity::warning, "No matching trace was found for current range 1e-05A. Keep original limit."));
}

}  // namespace
}  // namespace vexal
