/*
 * Checks how device and PID parameters become the five transfer functions of the loop.
 * Constructing a PidModel builds the blocks, rejects unsupported signal indices with an exception,
 * and records the total and dominant time constants, the dominant order and the number of
 * integrators. The tests read these results directly or evaluate a block at a frequency. Corrected
 * values go into the model's own copy of the parameters, and the caller's stay as they were.
 */
#include "control/pid/PidModel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "control/FrequencyResponse.h"
#include "foundation/Exceptions.h"

namespace vexal::pid {
namespace {

DeviceParams modelBralo() {
  DeviceParams device;
  device.setDeviceType("BRALO");
  return device;
}

// Returns an empty string when construction succeeds, so a missing exception shows up as a text
// mismatch. Exceptions other than QVException pass through and fail the test.
std::string thrownMessage(const DeviceParams& device, const PidParams& params) {
  try {
    PidModel model(device, params);
  } catch (const QVException& e) {
    return e.what();
  }
  return {};
}

TEST(PidModelTest, UnsupportedIndicesThrowWithTheDeviceType) {
  EXPECT_EQ(thrownMessage(DeviceParams{}, PidParams{}),
            "Invalid or not yet supported pid input signal index 0 for device type .");
  PidParams params;
  params.outputIndex = 4;
  EXPECT_EQ(thrownMessage(modelBralo(), params),
            "Invalid or not yet supported pid output signal index 4 for device type BRALO.");
  // The output index 4 is still set here, so both indices are invalid; the message shows that the
  // input is checked first.
  params.inputIndex = 9;
  EXPECT_EQ(thrownMessage(modelBralo(), params),
            "Invalid or not yet supported pid input signal index 9 for device type BRALO.");
  try {
    PidModel(modelBralo(), PidParams{}).getSystemByIdx(5);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unknown system index in PID model.");
  }
}

TEST(PidModelTest, DemodulatorDominatesWithItsOrder) {
  PidParams params;  // input 0, time constant 1e-4, order 4, DUT gain
  const PidModel model(modelBralo(), params);
  EXPECT_DOUBLE_EQ(model.totalTimeConstant, 1e-4);
  EXPECT_DOUBLE_EQ(model.dominantTimeConstant, 1e-4);
  EXPECT_EQ(model.dominantOrder, 4);
  EXPECT_EQ(model.integratorCount, 0);
  // Input 0 scales the demodulator by 1/sqrt(2), while input 3 below has unit gain. Delay and
  // filter order do not enter into the DC gain.
  EXPECT_NEAR(control::dcgain(model.demodulator), 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_EQ(model.demodulator.delay, 1.2e-6);
  EXPECT_EQ(model.demodulator.name, "Demodulator");
  EXPECT_EQ(model.input.delay, 2e-7);
  EXPECT_EQ(model.output.delay, 2e-7);
  // Half a period of a 14.06 MHz clock, about 35.6 ns.
  EXPECT_DOUBLE_EQ(model.pid.delay, 0.5 / 14060000.0);

  params.inputIndex = 3;
  EXPECT_NEAR(control::dcgain(PidModel(modelBralo(), params).demodulator), 1.0, 1e-15);

  params.demodOrder = 0;
  // Order 0 removes the filter but not the delay. The time constant still counts towards the
  // total, though no order is left to dominate.
  const PidModel unity(modelBralo(), params);
  EXPECT_EQ(unity.demodulator.num, (control::RealPoly{1}));
  EXPECT_EQ(unity.demodulator.delay, 1.2e-6);
  EXPECT_DOUBLE_EQ(unity.totalTimeConstant, 1e-4);
  EXPECT_EQ(unity.dominantOrder, 0);
}

TEST(PidModelTest, PidBlockIsProportionalIntegralAndFilteredDerivative) {
  PidParams params;
  params.p = 2.0;
  params.i = 300.0;
  params.d = 1e-3;
  params.dLimitTimeConstant = 1e-5;
  const PidModel model(modelBralo(), params);
  const double s = 1234.5;
  const std::complex<double> point(0.0, s);
  // Comparing values at one point of the imaginary axis leaves the scaling of the polynomials
  // free. All three terms matter here: 2, about -0.243j, and about 1.23j before its filter.
  const std::complex<double> expected = 2.0 + 300.0 / point + 1e-3 * point / (1e-5 * point + 1.0);
  EXPECT_LT(std::abs(control::polyRatio(model.pid.num, model.pid.den, point) - expected), 1e-9);
}

TEST(PidModelTest, DeviceUnderTestModels) {
  struct Case {
    std::int64_t source;
    std::int64_t integrators;
    std::int64_t dominantOrder;
    double dominantTimeConstant;
  };
  // About 1.59e-4 s, longer than the demodulator's 1e-4 s, so DUT sources 1 and 2 take over as
  // dominant, with orders 1 and 2.
  const double tau1 = 1.0 / (6.283185307179586 * 1000);
  const double resonator = 2 * 10 / (6.283185307179586 * 100000);
  // An integrator, as in sources 4 and 5, is counted separately and has no time constant, so the
  // demodulator stays dominant there.
  const Case cases[] = {
      {0, 0, 4, 1e-4}, {1, 0, 1, tau1}, {2, 0, 2, tau1}, {3, 0, 4, 1e-4},
      {4, 1, 4, 1e-4}, {5, 1, 4, 1e-4}, {6, 0, 4, 1e-4}, {7, 0, 4, 1e-4},
  };
  for (const auto& c : cases) {
    PidParams params;
    params.dutSource = c.source;
    params.dutDelay = 3e-6;
    const PidModel model(modelBralo(), params);
    EXPECT_EQ(model.integratorCount, c.integrators) << c.source;
    EXPECT_EQ(model.dominantOrder, c.dominantOrder) << c.source;
    EXPECT_DOUBLE_EQ(model.dominantTimeConstant, c.dominantTimeConstant) << c.source;
    EXPECT_EQ(model.dut.delay, 3e-6);
  }
  // This is why source 6 leaves the demodulator dominant: its time constant is only about 3.2e-5
  // s.
  EXPECT_LT(resonator, 1e-4);
  PidParams pll;
  pll.dutSource = 4;
  // Coefficients run from the highest power down, so back() is the constant term. Its sign depends
  // on the device type: negative for BRALO, positive for ARVELPLL.
  EXPECT_EQ(PidModel(modelBralo(), pll).dut.num.back(), -360.0);
  DeviceParams arvelPll;
  arvelPll.setDeviceType("ARVELPLL");
  pll.inputIndex = 3;
  EXPECT_EQ(PidModel(arvelPll, pll).dut.num.back(), 360.0);

  PidParams amplitude;
  amplitude.dutSource = 6;
  // A centre frequency of zero would divide by zero in the time constant 2 * 10 / (2 pi f), so the
  // model raises it to 1e-6. The time constant then becomes about 3.2e6 s and dominates.
  amplitude.dutFCenter = 0.0;
  const PidModel model(modelBralo(), amplitude);
  EXPECT_EQ(model.params.dutFCenter, 1e-6);
  EXPECT_EQ(amplitude.dutFCenter, 0.0);
  EXPECT_EQ(model.dominantTimeConstant, 2 * 10 / (6.283185307179586 * 1e-6));
}

TEST(PidModelTest, PhaseOutputFlipsSignOnTheSameChannel) {
  PidParams params;
  params.outputIndex = 3;  // BRALO: demodulator phase
  params.inputIndex = 3;
  params.demodHarmonic = 2;
  // The gain equals the harmonic, 2; driving the same channel only turns its sign.
  EXPECT_EQ(PidModel(modelBralo(), params).output.num, (control::RealPoly{2.0}));
  params.sameChannel = true;
  const PidModel flipped(modelBralo(), params);
  EXPECT_EQ(flipped.output.num, (control::RealPoly{-2.0}));
  EXPECT_DOUBLE_EQ(flipped.output.delay, 1.6e-7 + 2e-7);
}

}  // namespace
}  // namespace vexal::pid
