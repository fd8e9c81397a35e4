/*
 * Checks the objective that a PID fit minimises. Constructing a PidFitTarget settles the effective
 * target bandwidth, the dominant order and the simulated time window, and from these builds the
 * desired step response of 250 points. Calling the object with trial gains stores them in its own
 * parameters and returns the cost. The last test runs initialGuess before startValues, which then
 * supplies the starting vector.
 */
#include "control/pid/PidFitTarget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "control/FrequencyResponse.h"
#include "control/pid/LoopResponses.h"
#include "control/pid/PidModel.h"
#include "support/LogCapture.h"

namespace vexal::pid {
namespace {

DeviceParams fitTargetBralo() {
  DeviceParams device;
  device.setDeviceType("BRALO");
  return device;
}

// The -3 dB bandwidth of four equal low-pass stages with time constant 1e-4 s: the factor is
// sqrt(2^(1/4) - 1), and the result is about 692.3 Hz. The limits in the tests below are multiples
// of it.
double dominantBw() { return 0.434979442046082 / (6.283185307179586 * 1e-4); }

TEST(PidFitTargetTest, TargetFollowsTheDominantOrder) {
  test::LogCapture log;
  const PidFitTarget target(fitTargetBralo(), PidParams{}, nullptr, true);
  // 10000 Hz is about 14 times the dominant bandwidth: above the 2.1 where the order becomes 4,
  // and below the 100 where the target is reduced.
  EXPECT_EQ(target.params.effectiveTargetBw, 10000);
  EXPECT_TRUE(log.contains(logging::Severity::status, "Using PID fit with dominant order 4."));
  EXPECT_FALSE(log.contains("Reducing target BW"));
  EXPECT_EQ(target.simPoints, 250u);
  ASSERT_EQ(target.target.size(), 250u);
  const PidModel model(fitTargetBralo(), PidParams{});
  const double delay = forwardTransferFn(model, true).delay + feedbackTransferFn(model, true).delay;
  EXPECT_DOUBLE_EQ(target.totalDelay, delay);
  // The simulation starts after two trips round the loop's delay, not at time zero.
  EXPECT_DOUBLE_EQ(target.simStart, 2 * delay);
  // A fourth-order step response rises from 0 towards 1.
  EXPECT_NEAR(target.target.front().second, 0.0, 1e-3);
  EXPECT_NEAR(target.target.back().second, 1.0, 1e-3);
}

TEST(PidFitTargetTest, TargetTooFarAboveTheDominantStageIsReduced) {
  test::LogCapture log;
  PidParams params;
  params.targetBw = 1e6;
  const PidFitTarget target(fitTargetBralo(), params, nullptr, true);
  // The cap is 100 times the dominant bandwidth, so the requested 1 MHz comes down to about 69.2
  // kHz.
  EXPECT_DOUBLE_EQ(target.params.effectiveTargetBw, 100 * dominantBw());
  EXPECT_EQ(log.count("Reducing target BW to "), 1u);
  EXPECT_EQ(params.effectiveTargetBw, 10000);  // the caller's record is untouched
}

TEST(PidFitTargetTest, OrderSwitchesAtTwiceTheDominantBandwidth) {
  // The switch lies at 2.1 times the dominant bandwidth, about 1454 Hz, and the limit itself
  // already belongs to order 4. The factor 1 - 1e-12 puts the first case just below it.
  for (const auto& [bw, order] : {std::pair{2.1 * dominantBw() * (1 - 1e-12), 1}, std::pair{2.1 * dominantBw(), 4}}) {
    test::LogCapture log;
    PidParams params;
    params.targetBw = bw;
    PidFitTarget target(fitTargetBralo(), params, nullptr, true);
    EXPECT_TRUE(log.contains("Using PID fit with dominant order " + std::to_string(order) + "."));
  }
}

TEST(PidFitTargetTest, WithoutTargetBandwidthOrTimeConstantTheTargetIsFlat) {
  test::LogCapture log;
  PidParams params;
  params.targetBw = 0.0;
  params.demodOrder = 0;
  params.demodTimeConstant = 0.0;
  const PidFitTarget target(fitTargetBralo(), params, nullptr, true);
  EXPECT_TRUE(log.records().empty());
  ASSERT_EQ(target.target.size(), 250u);
  // The window is divided by 251 for 250 points, so the last point, at index 249, stays two
  // spacings short of simStop.
  const double spacing = (target.simStop - target.simStart) / 251;
  for (std::size_t j = 0; j < 250; ++j) {
    EXPECT_EQ(target.target[j].second, 1.0);
    EXPECT_DOUBLE_EQ(target.target[j].first, target.simStart + j * spacing);
  }
  EXPECT_LT(target.target.back().first, target.simStop);
}

TEST(PidFitTargetTest, IntegratingLoopAsksForOnePercentMoreAtFirst) {
  PidParams params;
  params.dutSource = 5;  // integrator: I = 1, so the order is 1 + 4
  const PidFitTarget raised(fitTargetBralo(), params, nullptr, true);
  // The factor is sqrt(2^(1/5) - 1), which gives five equal stages a joint -3 dB bandwidth of 1.05
  // * 10000 = 10500 Hz.
  const double tau = 0.385614256734674 / (6.283185307179586 * 1.05 * 10000);
  control::TransferFn shape({1.0}, {tau, 1.0}, {});
  shape.power(5);
  // The shape has no delay of its own, so both ends of the window are moved back by the loop's
  // total delay to line up with the delayed target.
  const auto plain = control::stepResponse(control::tf2ss(shape), raised.simStart - raised.totalDelay,
                                           raised.simStop - raised.totalDelay, 250, 0.0, nullptr);
  ASSERT_EQ(raised.target.size(), plain.size());
  // The raise fades linearly, from a factor of 1.01 at i = 0 to 1.00004 at i = 249.
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_DOUBLE_EQ(raised.target[i].second, plain[i].second * (1.0 + (250.0 - i) * 0.01 / 250.0)) << i;
}

TEST(PidFitTargetTest, ObjectiveIsZeroOnlyForAPerfectFitAndKeepsTheTrial) {
  PidFitTarget target(fitTargetBralo(), PidParams{}, nullptr, true);
  const double cost = target({2.0, 3e4});
  EXPECT_GT(cost, 0.0);
  EXPECT_TRUE(std::isfinite(cost));
  EXPECT_EQ(target.params.p, 2.0);
  EXPECT_EQ(target.params.i, 3e4);
}

TEST(PidFitTargetTest, InitialGuessAndStartValues) {
  PidParams params;
  params.mode = 15;
  PidFitTarget target(fitTargetBralo(), params, nullptr, true);
  target.initialGuess();
  // Loop gain 0.6 at the target bandwidth with P alone.
  PidParams proportional = target.params;
  // With P = 1 and the other terms off, the loop's magnitude at 10 kHz is the gain per unit of P.
  // Multiplying it by the guessed P must therefore give 0.6.
  proportional.p = 1.0;
  proportional.i = proportional.d = proportional.dLimitTimeConstant = 0.0;
  const PidModel model(fitTargetBralo(), proportional);
  const double gain = control::bode(forwardTransferFn(model, true), {10000.0}, true).magnitude.at(0);
  EXPECT_NEAR(target.params.p * gain, 0.6, 1e-12);
  EXPECT_DOUBLE_EQ(target.params.i, 2 * target.params.p * 10000);
  EXPECT_DOUBLE_EQ(target.params.d, target.params.p * 0.03125 / 10000);
  // The fourth start value is the derivative limit, and the call also writes it into params, as
  // the check on dLimitTimeConstant shows.
  const auto start = target.startValues();
  ASSERT_EQ(start.size(), 4u);
  EXPECT_EQ(start[3], 0.0001);
  EXPECT_EQ(target.params.dLimitTimeConstant, 0.0001);
}

}  // namespace
}  // namespace vexal::pid
