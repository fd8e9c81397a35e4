// The precompensation advisor's input waves: step, impulse, the resampled user wave and its statuses.
#include "control/precomp/InputWaves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexal::precomp {
namespace {

// The waves below are built around this rate: a source at 2.4e7 has intervals 100 target samples
// long, so n source points become (n - 1) * 100 + 1 output points.
constexpr double kFs = 2.4e9;

TEST(InputWavesTest, StepAndImpulseHaveSample96AtTimeZero) {
  const TimeWave stepWave = makeStepWave(1500, kFs);
  ASSERT_EQ(stepWave.grid.size(), 1500u);
  ASSERT_EQ(stepWave.x.size(), 1500u);
  // The exact comparison demands that a grid point is one division of a whole number by the rate;
  // a grid built by adding up periods could drift off these values.
  EXPECT_EQ(stepWave.grid[0], -96.0 / kFs);
  EXPECT_EQ(stepWave.grid[96], 0.0);
  EXPECT_EQ(stepWave.x[96], 0.0);
  // The step is still 0 at time zero and rises one sample later, unlike the impulse, whose 1 sits
  // at index 96 itself.
  EXPECT_EQ(stepWave.x[97], 1.0);
  EXPECT_EQ(stepWave.x.back(), 1.0);

  // 150 is raised to 200 first, so the last index is 199 and its time (199 - 96) / kFs, the 103
  // periods checked below.
  const TimeWave impulse = makeImpulseWave(clampInputLength(150), kFs);
  ASSERT_EQ(impulse.x.size(), 200u);
  EXPECT_EQ(impulse.x[96], 1.0);
  double sum = 0.0;
  for (const double v : impulse.x) sum += v;
  EXPECT_EQ(sum, 1.0);
  EXPECT_EQ(impulse.grid.back(), 103.0 / kFs);
}

TEST(InputWavesTest, LengthsAreClamped) {
  EXPECT_EQ(clampInputLength(150), 200);
  EXPECT_EQ(clampInputLength(1500), 1500);
  EXPECT_EQ(clampInputLength(20000000), 10000000);
  EXPECT_EQ(clampInputLength(-5), 200);
}

struct ResampleCase {
  const char* name;
  InputVector input;
  double fs;
  bool ok;
  std::string status;
};

TEST(InputWavesTest, UserWavesOutsideTheLimitsAreRefusedWithTheirReason) {
  const std::string fewer = "Resampling of the source wave to the target sample frequency will result in less than 200 "
                            "samples - ignoring";
  const std::string more =
      "Resampling of the source wave to the target sample frequency will result in more than 10M samples - ignoring";
  // Two points at 2.4e7 give 101 samples, below 200; a third point lifts this to 201. At 100 Hz
  // one interval would need 2.4e7 samples. A source rate of 0 makes the ratio of the rates
  // infinite, and with both rates 0 it is NaN, for which a plain "greater than" test is false;
  // both must still end in the upper refusal.
  const ResampleCase cases[] = {
      {"empty", {}, kFs, false, "Source wave contains less than 2 samples, resampling impossible - ignoring"},
      {"one sample", {{1.0}}, kFs, false, "Source wave contains less than 2 samples, resampling impossible - ignoring"},
      {"101 points", {{0.0, 1.0}, 2.4e7}, kFs, false, fewer},
      {"beyond 10M intervals", {{0.0, 1.0}, 100.0}, kFs, false, more},
      {"a source without a rate", {{0.0, 1.0}, 0.0}, kFs, false, more},
      {"no rate on either side", {{0.0, 1.0}, 0.0}, 0.0, false, more},
      {"201 points", {{0.0, 1.0, 0.0}, 2.4e7}, kFs, true, ""},
  };
  for (const ResampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Resampled r = resampleInputVector(c.input, c.fs);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    if (!c.ok) {
      EXPECT_TRUE(r.wave.x.empty());
    }
  }
}

TEST(InputWavesTest, UserWaveIsScaledShiftedAndInterpolated) {
  // After the samples and their rate come a time shift, a gain and an offset. The gain applies
  // before the offset: the first sample gives 2 * 0 + 0.5 = 0.5, where the other order would give
  // 1.0.
  InputVector input{{0.0, 1.0, -1.0}, 2.4e7, 1e-9, 2.0, 0.5};
  const Resampled r = resampleInputVector(input, kFs);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.wave.x.size(), 201u);
  ASSERT_EQ(r.wave.grid.size(), 201u);
  EXPECT_EQ(r.wave.grid[0], 1e-9);
  EXPECT_DOUBLE_EQ(r.wave.grid[200], 200.0 / kFs + 1e-9);
  EXPECT_DOUBLE_EQ(r.wave.x[0], 0.5);
  EXPECT_NEAR(r.wave.x[50], 1.5, 1e-9);    // half-way up to 2 * 1 + 0.5
  EXPECT_NEAR(r.wave.x[100], 2.5, 1e-9);   // the second sample
  EXPECT_NEAR(r.wave.x[200], -1.5, 1e-9);  // the last sample
}

TEST(InputWavesTest, AwgWaveStartsAtTimeZero) {
  const TimeWave wave = makeAwgWave({0.5, -0.5, 0.25}, kFs);
  EXPECT_EQ(wave.x, (std::vector<double>{0.5, -0.5, 0.25}));
  EXPECT_EQ(wave.grid, (std::vector<double>{0.0, 1.0 / kFs, 2.0 / kFs}));
}

}  // namespace
}  // namespace vexal::precomp
