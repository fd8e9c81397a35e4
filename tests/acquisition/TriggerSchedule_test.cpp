#include "acquisition/TriggerSchedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vexal {
namespace {

TEST(TriggerSchedule, ContinuousStepTable) {
  struct Case {
    double duration;
    uint64_t cols;
    double timeBase, bufferTime;
    bool overlapped;
    uint64_t step;
  };
  const std::vector<Case> cases{
      // 1000 ticks per column, one window after the other.
      {0.1, 100, 1e-6, 0.2, false, 100000},
      // Overlapped spectra: a 1 s window starts every 0.2 s.
      {1.0, 100, 1e-6, 0.2, true, 200000},
      // 0.6 ticks per column round to one.
      {0.6e-4, 100, 1e-6, 0.2, false, 100},
      // No time base yet, or no duration: no schedule.
      {0.1, 100, 0.0, 0.2, false, 0},
      {0.0, 100, 1e-6, 0.2, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(continuousStep(c.duration, c.cols, c.timeBase, c.bufferTime, c.overlapped), c.step) << c.duration;
}

TEST(TriggerSchedule, GridOffsetTable) {
  struct Case {
    int32_t mode;
    uint64_t e;
    double dcol;
    int64_t offset;
  };
  // Delay -0.001 s, duration 0.01 s, 100 columns: dcol = -10.
  const std::vector<Case> cases{{4, 600, -10.0, -6000}, {4, 3, -0.25, 0},    {4, 3, -0.5, -3},
                                {4, 3, 2.5, 9},         {2, 3, -0.25, 0},    {2, 3, -0.75, -2},
                                {1, 600, -10.0, -6000}, {2, 1000, 1.5, 1500}};
  for (const Case& c : cases) EXPECT_EQ(gridOffset(c.mode, c.e, c.dcol), c.offset) << c.mode << " " << c.dcol;
}

TEST(TriggerSchedule, EventLimitNeverBelowFive) {
  EXPECT_EQ(eventLimit(1, 1, 100, 0.001), 5u);
  EXPECT_EQ(eventLimit(1, 1, 100000, 1.0), 100000u);
  EXPECT_EQ(eventLimit(0, 0, 10, 1.0), 10u);
  EXPECT_EQ(eventLimit(4, 2, 10, 0.5), 40u);
}

TEST(TriggerSchedule, LoadFactorFollowsThePassDuration) {
  EXPECT_DOUBLE_EQ(nextLoadFactor(1.0, 200), 0.25);
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.5, 30), 0.55);
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.95, 30), 1.0);
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.5, 70), 0.5);
  EXPECT_DOUBLE_EQ(nextLoadFactor(0.002, 100000), 0.001);
}

}  // namespace
}  // namespace vexal
