/*
 * Checks the steps of a PID advise: choice of the controller rate, automatic demodulator time
 * constant, the fit itself, and the rounding and clamping of its results for the device. The fit
 * test runs them in the order an advise needs, setting time constant and rate before fitting, then
 * feeds the fitted coefficients into the loop responses. Expected numbers are written as the
 * quotients they come from.
 */
#include "control/pid/Advise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control/pid/LoopResponses.h"
#include "foundation/Exceptions.h"

namespace vexal::pid {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

DeviceParams device(const char* type) {
  DeviceParams params;
  params.setDeviceType(type);
  return params;
}

TEST(AdviseTest, RateIsTheLowestHalvingAtLeastTenThousandTimesTheTarget) {
  struct Case {
    const char* type;
    double targetBw;
    double expected;
  };
  // A target of 100 needs a rate of 1e6: rmax / 8 = 1757812.5 suffices, rmax / 16 would not.
  // Halving stops at rmax / 128 even where a lower rate would do, and targets out of reach get the
  // full rmax.
  const double rmax = 14062500;
  const Case cases[] = {
      {"BRALO", 10000, rmax},
      {"BRALO", 100, rmax / 8},
      {"BRALO", 1, rmax / 128},
      {"BRALO", 0, rmax / 128},
      {"BRALO", kInfinity, rmax},
      {"BRALO", 1e9, rmax},
      {"ARVELPLL", 1, 1842105.2631578948},
  };
  for (const auto& c : cases) EXPECT_EQ(choosePidRate(device(c.type), c.targetBw), c.expected) << c.targetBw;
}

TEST(AdviseTest, AutomaticDemodulatorTimeConstant) {
  PidParams params;  // order 4, minimum time constant 1e-8, target 10 kHz
  const double f = 0.434979442046082;
  const double twoPi = 6.283185307179586;
  // The demodulator is given five times the target bandwidth, 50 kHz for 10 kHz, which makes about
  // 1.38e-6 s.
  EXPECT_DOUBLE_EQ(*autoDemodTimeConstant(params), f / (twoPi * 50000));
  params.targetBw = kInfinity;
  // An infinite target is capped at the bandwidth belonging to the minimum time constant, so the
  // result returns to about 1e-8.
  EXPECT_DOUBLE_EQ(*autoDemodTimeConstant(params), f / (twoPi * (f / (twoPi * 1e-8))));
  params.inputIndex = 4;
  EXPECT_FALSE(autoDemodTimeConstant(params).has_value());
  params.inputIndex = 0;
  params.autoBw = 0;
  EXPECT_FALSE(autoDemodTimeConstant(params).has_value());
}

TEST(AdviseTest, DLimitTimeConstantClamp) {
  const double r = 14062500;
  // Zero passes through instead of being raised to the minimum. At this rate the limits are about
  // 1.03e-7 and 2.33e-3, so 1e-5 stays as it is.
  EXPECT_EQ(clampDLimitTimeConstant(0.0, r), 0.0);
  EXPECT_EQ(clampDLimitTimeConstant(1e-9, r), 1.4426950408889 / r);
  EXPECT_EQ(clampDLimitTimeConstant(1.0, r), 32767.499997457 / r);
  EXPECT_EQ(clampDLimitTimeConstant(1e-5, r), 1e-5);
}

TEST(AdviseTest, ResultsAreRoundedForThePllAndClampedForTheDevice) {
  PidParams params;
  // The mode is a set of bits; 15 selects all four coefficients, so four values are passed in.
  params.mode = 15;
  params.pidType = "PLL";
  const auto results = adviseResults(params, device("BRALO"), {1.0, 10.0, 1e-5, 1.0});
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].first, Coefficient::p);
  EXPECT_DOUBLE_EQ(results[0].second, 920 / 920.35);
  EXPECT_DOUBLE_EQ(results[1].second, 10 / 1.02322);
  EXPECT_DOUBLE_EQ(results[2].second, 67815 / 6781527100.0);
  EXPECT_EQ(results[3].second, 32767.499997457 / 14062500);

  params.pidType = "pid";
  params.mode = 5;  // P and D
  // The values hold just the selected coefficients: 5 = 1 + 4 leaves out I, so the second value is
  // D.
  const auto plain = adviseResults(params, device("BRALO"), {1.0, 1e-5});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1].first, Coefficient::d);
  EXPECT_EQ(plain[1].second, 1e-5);
}

TEST(AdviseTest, FitOnTheDefaultModelIsDeterministicAndMeetsTheTarget) {
  const DeviceParams bralo = device("BRALO");
  PidParams params;
  params.demodTimeConstant = *autoDemodTimeConstant(params);
  params.rate = choosePidRate(bralo, params.targetBw);
  int reports = 0;
  double lastReport = -1;
  const auto x = fitPidCoefficients(bralo, params, nullptr, [&](double fraction) {
    ++reports;
    lastReport = fraction;
  });
  EXPECT_FALSE(params.modelChanged);
  ASSERT_EQ(x.size(), 2u);
  EXPECT_GT(reports, 0);
  EXPECT_LE(lastReport, 1.0);
  // A fresh set of parameters, because the fit takes them by non-const reference and may change
  // them.
  PidParams again;
  again.demodTimeConstant = params.demodTimeConstant;
  again.rate = params.rate;
  // Exact equality is meant: the same input must repeat the search bit for bit, with or without a
  // progress callback.
  EXPECT_EQ(fitPidCoefficients(bralo, again, nullptr, {}), x);

  // The fitted loop reaches about the target bandwidth.
  params.p = x[0];
  params.i = x[1];
  LoopResponses responses;
  computeLoopResponses(bralo, params, nullptr, responses);
  EXPECT_GT(responses.bandwidth, 0.5 * params.targetBw);
  EXPECT_LT(responses.bandwidth, 2.0 * params.targetBw);
  EXPECT_TRUE(responses.stable);
  // With its integrator the closed loop settles at 1.
  EXPECT_NEAR(responses.stepValues.back().second, 1.0, 1e-3);
}

TEST(AdviseTest, RaisedStopFlagInterruptsTheFit) {
  // The flag is up before the fit begins, so the exception must come out of the fit instead of a
  // result.
  control::StopFlag stop{true};
  PidParams params;
  EXPECT_THROW(fitPidCoefficients(device("BRALO"), params, &stop, {}), QVInterruptException);
}

}  // namespace
}  // namespace vexal::pid
