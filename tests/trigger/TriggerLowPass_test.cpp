#include "trigger/TriggerLowPass.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "support/LogCapture.h"

namespace vexal {
namespace {

// 1024 ticks per second and samples 8 ticks apart: a bandwidth of 8 Hz is 1/8 of the Nyquist frequency.
constexpr double kLowPassTimeBase = 1.0 / 1024;
constexpr uint64_t kLowPassInterval = 8;

// Index of the first valid output of a filter fed a steady stream from t = 1000.
int firstValid(TriggerLowPass& filter, uint64_t start = 1000) {
  for (int i = 0; i < 200; ++i) {
    if (filter.step(1.0, start + kLowPassInterval * i)) return i;
  }
  return -1;
}

TEST(TriggerLowPass, PassesThroughWithoutBandwidth) {
  double bandwidth = 0.0;
  TriggerLowPass filter(kLowPassTimeBase, &bandwidth);
  EXPECT_TRUE(filter.step(3.5, 1));
  EXPECT_EQ(filter.output(), 3.5);
  EXPECT_TRUE(filter.step(-2.0, 1)) << "equal timestamps do not matter unfiltered";
  EXPECT_EQ(filter.output(), -2.0);
  EXPECT_EQ(filter.decimationCounter(), 0u);
}

TEST(TriggerLowPass, IsInvalidUntilSettledAfterLearningTheInterval) {
  struct Case {
    double bandwidth;
    uint64_t settleCount;
    uint64_t decimation;
  };
  // fn = 2 * 8 * bandwidth / 1024: 1/8 settles in 8 samples, 1/64 in 64 (and decimates by 16),
  // 1/2 in the minimum of 5.
  for (const Case& c : {Case{8.0, 8, 2}, Case{1.0, 64, 16}, Case{32.0, 5, 1}}) {
    double bandwidth = c.bandwidth;
    TriggerLowPass filter(kLowPassTimeBase, &bandwidth);
    // Two inputs to learn the interval, then max(5, 1/fn) + 1 invalid outputs.
    EXPECT_EQ(firstValid(filter), static_cast<int>(2 + c.settleCount + 1)) << c.bandwidth;
    EXPECT_EQ(filter.settleCount(), c.settleCount);
    EXPECT_EQ(filter.decimation(), c.decimation);
  }
}

TEST(TriggerLowPass, RestartsOnAGapAndOnABandwidthChange) {
  double bandwidth = 8.0;
  TriggerLowPass filter(kLowPassTimeBase, &bandwidth);
  ASSERT_EQ(firstValid(filter), 11);
  // Jitter inside the tolerance of 16 ticks keeps it running.
  EXPECT_TRUE(filter.step(1.0, 1000 + 8 * 11 + 8 + 15));
  // A gap restarts it; the next input learns the interval again, then 9 outputs are invalid.
  EXPECT_FALSE(filter.step(1.0, 100000));
  EXPECT_EQ(firstValid(filter, 100000 + kLowPassInterval), 10);
  bandwidth = 4.0;
  EXPECT_FALSE(filter.step(1.0, 200000)) << "a bandwidth change restarts the design";
}

TEST(TriggerLowPass, ClampsABandwidthAboveEightTenthsOfNyquistWithAWarning) {
  test::LogCapture log;
  double bandwidth = 100.0;  // fn = 1.5625
  TriggerLowPass filter(kLowPassTimeBase, &bandwidth);
  firstValid(filter);
  EXPECT_TRUE(log.contains("Bandwidth should be smaller than the 0.8 * Nyquist frequency to avoid "
                           "instabilities.Will clamp the value."));
  EXPECT_EQ(filter.settleCount(), 5u);
}

TEST(TriggerLowPass, ASteadyInputSettlesToItself) {
  double bandwidth = 8.0;
  TriggerLowPass filter(kLowPassTimeBase, &bandwidth);
  for (int i = 0; i < 300; ++i) filter.step(2.5, 1000 + 8 * i);
  EXPECT_NEAR(filter.output(), 2.5, 1e-12);
}

}  // namespace
}  // namespace vexal
