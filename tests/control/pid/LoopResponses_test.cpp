/*
 * Checks how the control loop is cut into two paths and what is computed from it. The first test
 * tags the five blocks of the ring with distinct delays, so the delay of a forward or feedback
 * path reveals which blocks it contains. The next two run the whole computation on a BRALO device
 * and check that bandwidth, margin, verdicts and grids agree with one another. The last hands a
 * bandwidth straight to updateDisplayGrids and compares the frequency and time axes with worked
 * limits.
 */
#include "control/pid/LoopResponses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexal::pid {
namespace {

DeviceParams bralo() {
  DeviceParams device;
  device.setDeviceType("BRALO");
  return device;
}

/// A model whose block k has the delay 10^k, so a path's delay names its blocks.
PidModel taggedModel(std::int64_t in, std::int64_t out) {
  PidParams params;
  params.tfInput = in;
  params.tfOutput = out;
  PidModel model(bralo(), params);
  // This array fixes the ring order that the expected sums rely on: input is block 0 with delay 1,
  // and dut is block 4 with delay 10000.
  control::TransferFn* blocks[] = {&model.input, &model.demodulator, &model.pid, &model.output, &model.dut};
  for (int k = 0; k < 5; ++k) blocks[k]->delay = std::pow(10.0, k);
  return model;
}

TEST(LoopResponsesTest, PathsCutTheRingBetweenTwoPoints) {
  struct Case {
    std::int64_t in, out;
    bool fullLoop;
    double forwardDelay, feedbackDelay;
  };
  // Forward and feedback delays add up to 11111 in each row, so no block is lost or counted twice.
  // The forward path starts after the block at in and ends with the block at out.
  const Case cases[] = {
      {0, 2, false, 10 + 100, 1000 + 10000 + 1},  // forward 1, 2; feedback 3, 4, 0
      {3, 1, false, 10000 + 1 + 10, 100 + 1000},  // forward 4, 0, 1; feedback 2, 3
      {2, 2, false, 11111, 0},                    // once round the ring
      {0, 4, true, 11111, 0},                     // the full loop from the demodulator output
  };
  for (const auto& c : cases) {
    const PidModel model = taggedModel(c.in, c.out);
    EXPECT_DOUBLE_EQ(forwardTransferFn(model, c.fullLoop).delay, c.forwardDelay) << c.in << c.out;
    EXPECT_DOUBLE_EQ(feedbackTransferFn(model, c.fullLoop).delay, c.feedbackDelay) << c.in << c.out;
  }
  // With equal end points the feedback path holds no block, so it has to be the neutral element
  // 1/1, not an empty polynomial.
  const control::TransferFn unity = feedbackTransferFn(taggedModel(2, 2), false);
  EXPECT_EQ(unity.num, (control::RealPoly{1.0}));
  EXPECT_EQ(unity.den, (control::RealPoly{1.0}));
}

TEST(LoopResponsesTest, DefaultLoopOnABraloInstrument) {
  LoopResponses responses;
  computeLoopResponses(bralo(), PidParams{}, nullptr, responses);
  EXPECT_TRUE(std::isfinite(responses.bandwidth));
  EXPECT_GT(responses.bandwidth, 0.0);
  EXPECT_TRUE(std::isfinite(responses.phaseMargin));
  EXPECT_GT(responses.phaseMarginFrequency, 0.0);
  EXPECT_EQ(responses.stabilityThreshold, 60.0);
  EXPECT_EQ(responses.stable, responses.phaseMargin >= 60.0);
  // 10000 is the target bandwidth of the default parameters; the target counts as missed only when
  // it lies strictly above the bandwidth reached.
  EXPECT_EQ(responses.targetFail, 10000 > responses.bandwidth);
  ASSERT_EQ(responses.frequencyGrid.size(), 500u);
  ASSERT_EQ(responses.timeGrid.size(), 250u);
  EXPECT_EQ(responses.bodeValues.size(), 500u);
  ASSERT_EQ(responses.stepValues.size(), 250u);
  EXPECT_NEAR(responses.frequencyGrid.back(), 100.0 * responses.bandwidth, 1e-9 * responses.bandwidth);
  EXPECT_EQ(responses.timeGrid.front(), 0.0);
  for (std::size_t k = 0; k < 250; ++k) EXPECT_EQ(responses.stepValues[k].first, responses.timeGrid[k]);
}

TEST(LoopResponsesTest, InternalPllNeedsLessMargin) {
  PidParams params;
  params.dutSource = 4;
  params.inputIndex = 3;
  params.outputIndex = 2;  // BRALO: oscillator frequency
  // The PidModel tests find a numerator of -360 for this DUT source on a BRALO, so negative gains
  // make the product with the controller positive.
  params.p = -1.0;
  params.i = -50.0;
  LoopResponses responses;
  computeLoopResponses(bralo(), params, nullptr, responses);
  EXPECT_EQ(responses.stabilityThreshold, 45.0);
}

TEST(LoopResponsesTest, DisplayGrids) {
  struct Case {
    bool advanced;
    double bandwidth;
    double freqStart, freqStop, timeStart, timeStop;
    double expectedFreqStart, expectedFreqStop, expectedTimeStart, expectedTimeStop;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // With d = 1e-6 and T = 1e-4 the automatic window is 2d + 20 (d + min(max(T/100, l), 60)).
  const double d = 1e-6;
  // The time constant of a 1000 Hz bandwidth is about 1.59e-4 s. It exceeds T/100 = 1e-6, so it
  // sets the window of the third row, about 3.2 ms.
  const double l = 1.0 / (6.283185307179586 * 1000);
  // Advanced mode takes the user's limits: reversed ones are swapped, and equal ones are widened
  // by 10 %, as 2 to 2.2. Otherwise the axis runs from bandwidth/1000 to 100 times the bandwidth,
  // and 1e9 Hz is held to 6e3 and 6e8. A bandwidth of zero, NaN or infinity gives the widest axis,
  // 0.01 to 6e8, and 10 s in place of l.
  const Case cases[] = {
      {true, 1000, 1000, 10, 0, 5, 10, 1000, 0, 5},
      {true, 1000, 10, 10, 2, 2, 10, 11, 2, 2.2},
      {false, 1000, 0, 0, 0, 0, 1, 1e5, 0, 2 * d + 20 * (d + l)},
      {false, 1e9, 0, 0, 0, 0, 6e3, 6e8, 0, 2 * d + 20 * (d + 1e-4 / 100)},
      {false, 0, 0, 0, 0, 0, 0.01, 6e8, 0, 2 * d + 20 * (d + 10)},
      {false, nan, 0, 0, 0, 0, 0.01, 6e8, 0, 2 * d + 20 * (d + 10)},
      {false, inf, 0, 0, 0, 0, 0.01, 6e8, 0, 2 * d + 20 * (d + 10)},
  };
  for (const auto& c : cases) {
    PidParams params;
    params.advancedMode = c.advanced;
    params.displayFreqStart = c.freqStart;
    params.displayFreqStop = c.freqStop;
    params.displayTimeStart = c.timeStart;
    params.displayTimeStop = c.timeStop;
    LoopResponses responses;
    // The bandwidth must be in place before the call, because the automatic limits are derived
    // from it.
    responses.bandwidth = c.bandwidth;
    updateDisplayGrids(bralo(), params, d, 1e-4, responses);
    ASSERT_EQ(responses.frequencyGrid.size(), 500u);
    EXPECT_NEAR(responses.frequencyGrid.front(), c.expectedFreqStart, 1e-9 * c.expectedFreqStart);
    EXPECT_NEAR(responses.frequencyGrid.back(), c.expectedFreqStop, 1e-9 * c.expectedFreqStop);
    // 500 points span 499 equal ratios, so a logarithmic axis from 10 to 1000 grows by
    // 100^(1/499), about 1.0093, per point.
    EXPECT_NEAR(responses.frequencyGrid[1] / responses.frequencyGrid[0],
                std::pow(c.expectedFreqStop / c.expectedFreqStart, 1.0 / 499), 1e-9);
    ASSERT_EQ(responses.timeGrid.size(), 250u);
    EXPECT_DOUBLE_EQ(responses.timeGrid.front(), c.expectedTimeStart);
    EXPECT_DOUBLE_EQ(responses.timeGrid.back(), c.expectedTimeStop);
  }
}

}  // namespace
}  // namespace vexal::pid
