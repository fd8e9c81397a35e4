/*
 * Checks how scope records are shifted by a fraction of a sample to line up with their trigger and
 * are then averaged exponentially. The tests work upwards: resampling and trigger offsets on bare
 * numbers, then ChannelAverager value by value, then MovingAverageScopeProcessor fed with whole
 * shots through a ProcessorBench. The bench holds the settings and the result that the processor
 * is built on, so a setting changed between two feeds acts on the next one. The averages persist
 * in the processor, so the order of the feeds within a test decides the expected values.
 */
#include "scope/MovingAverageScopeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "scope/ChannelAverager.h"
#include "scope/SubSampleResampling.h"
#include "scope/support/ScopeRecords.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using detail::ChannelAverager;
using detail::MovingAverageScopeProcessor;
using detail::ResamplingMode;
using testing::floatSegment;
using testing::int16Block;
using testing::ProcessorBench;

std::vector<float> resample(const std::vector<float>& y, float frac, ResamplingMode mode) {
  std::vector<float> out(y.size());
  // The fifth argument is the number of values to write, so the output must have room for that
  // many.
  detail::resampleAt(y.data(), y.size(), frac, mode, y.size(), out.data());
  return out;
}

// Output k is the value at position k + frac. With frac 0.25 the first value is 0 + 0.25 * 100 =
// 25, and the last continues the final slope to 225.
TEST(SubSampleResampling, LinearValuesAtShiftedPositions) {
  struct Case {
    std::vector<float> y;
    float frac;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {{0, 100, 200}, 0.25f, {25, 125, 225}},   // the last value is extrapolated
      {{0, 100, 200}, -0.25f, {-25, 75, 175}},  // the first value lies before sample 0
      {{0, 100, 200}, 0.0f, {0, 100, 200}},     // a trigger on a sample: no interpolation
      {{7}, 0.5f, {7}},                         // one sample cannot be interpolated
      {{0, 10}, 0.5f, {5, 15}},
  };
  for (const Case& c : cases) {
    const auto out = resample(c.y, c.frac, ResamplingMode::Linear);
    for (std::size_t k = 0; k < c.expected.size(); ++k) EXPECT_FLOAT_EQ(out[k], c.expected[k]) << c.frac << " " << k;
  }
}

TEST(SubSampleResampling, PchipKeepsLinesAndMonotoneData) {
  // On a straight line every slope equals the difference: the cubic is the line.
  const auto line = resample({0, 2, 4, 6, 8}, 0.5f, ResamplingMode::Pchip);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(line[k], 2.0f * k + 1.0f) << k;
  // A step stays within its plateaus (no overshoot), and monotone between them.
  const std::vector<float> step = {0, 0, 0, 1, 1, 1};
  const auto out = resample(step, 0.5f, ResamplingMode::Pchip);
  for (std::size_t k = 0; k + 1 < step.size(); ++k) {
    EXPECT_GE(out[k], 0.0f) << k;
    EXPECT_LE(out[k], 1.0f) << k;
  }
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  // The slope is zero on both sides of the step, so the cubic is symmetric and passes through 0.5
  // halfway.
  EXPECT_FLOAT_EQ(out[2], 0.5f);
  EXPECT_FLOAT_EQ(out[4], 1.0f);
  // Two samples: linear.
  EXPECT_EQ(resample({0, 10}, 0.5f, ResamplingMode::Pchip), (std::vector<float>{5, 15}));
}

TEST(SubSampleResampling, PchipEndSlopeKeepsTheFirstIntervalMonotone) {
  // The end rule limits the end slope to three times the end difference: the first interval, which
  // rises from 0 to 1, must not dip below 0 or rise above 1 between its samples.
  const std::vector<float> y = {0, 1, -5, -5};
  for (float frac : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f}) {
    std::vector<float> out(1);
    detail::resampleAt(y.data(), y.size(), frac, ResamplingMode::Pchip, 1, out.data());
    EXPECT_GE(out[0], 0.0f) << frac;
    EXPECT_LE(out[0], 1.0f) << frac;
  }
}

TEST(SubSampleResampling, TriggerOffsetInSamplesAndTicks) {
  struct Case {
    uint64_t first, trigger;
    double dt;
    float frac;
    int64_t shift;
  };
  // Time base 1 ns; dt 10 ns is 10 ticks per sample.
  for (const Case& c : {Case{1000, 1025, 1e-8, 0.5f, 5}, Case{1000, 1022, 1e-8, 0.2f, 2},
                        Case{1000, 1030, 1e-8, 0.0f, 0}, Case{1000, 1037, 1e-8, -0.3f, -3}}) {
    CoreScopeWave wave(1e-9);
    wave.dt = c.dt;
    wave.firstsampletimestamp = c.first;
    wave.triggertimestamp = c.trigger;
    const auto alignment = detail::subSampleTriggerOffset(wave);
    EXPECT_NEAR(alignment.frac, c.frac, 1e-5) << c.trigger;
    EXPECT_EQ(alignment.shift, c.shift) << c.trigger;
  }
}

TEST(ChannelAverager, WeightSetsTheSmoothingFactor) {
  struct Case {
    int64_t weight;
    bool active;
    float alpha;
  };
  // The factor is 2 / (weight + 1): weight 10 gives 2/11 and weight 3 gives 0.5. Weights 0 and 1
  // both switch averaging off, with a factor of 1.
  for (const Case& c : {Case{0, false, 1.0f}, Case{1, false, 1.0f}, Case{10, true, 2.0f / 11}, Case{3, true, 0.5f}}) {
    ChannelAverager averager;
    averager.update(c.weight, 4, false);
    EXPECT_EQ(averager.active(), c.active) << c.weight;
    EXPECT_FLOAT_EQ(averager.alpha(), c.alpha) << c.weight;
    // The first value at an index is taken as it is, whatever the factor, since there is nothing
    // to average it with.
    EXPECT_FLOAT_EQ(averager.merge(3.0f, 0), 3.0f);
  }
}

TEST(ChannelAverager, MergeFillsGapsWithNaNAndSkipsNaNInput) {
  test::LogCapture log;
  ChannelAverager averager;
  averager.update(3, 4, false);
  // Nothing is stored yet, so a value for index 2 leaves indices 0 and 1 without data. They are
  // filled with NaN rather than zero, which would pull later averages down.
  EXPECT_FLOAT_EQ(averager.merge(2.0f, 2), 2.0f);
  EXPECT_TRUE(
      log.contains(logging::Severity::warning, "Averager: data continuity violation, filling missing data with NaNs"));
  EXPECT_TRUE(std::isnan(averager.values()[0]));
  // Weight 3 gives a factor of 0.5: 2 + 0.5 * (6 - 2) = 4. The NaN merged next leaves this 4
  // untouched.
  EXPECT_FLOAT_EQ(averager.merge(6.0f, 2), 4.0f);
  EXPECT_FLOAT_EQ(averager.merge(std::nanf(""), 2), 4.0f);
  EXPECT_FLOAT_EQ(averager.merge(5.0f, 0), 5.0f);  // a stored NaN takes the next valid value
  // A new record length releases the averages.
  averager.prepare(8, false);
  EXPECT_TRUE(averager.values().empty());
  // Storage for the new length is reserved but holds no values, so the next merge at an index
  // counts as the first one.
  EXPECT_EQ(averager.values().capacity(), 8u);
}

struct AveragingFixture : ::testing::Test {
  ProcessorBench bench;
  // Members are initialised in declaration order, so the bench has to stand above the processor
  // that is built from its parts.
  MovingAverageScopeProcessor processor{bench.settings, bench.result, bench.names, bench.clock};

  std::vector<float> record() const {
    const auto& v = bench.lastRecord().floatSamples;
    return {v.begin(), v.end()};
  }
};

TEST_F(AveragingFixture, RecordsAverageExponentially) {
  bench.feed(processor, floatSegment({1, 1, 1}));
  bench.feed(processor, floatSegment({1, 1, 1}));
  bench.feed(processor, floatSegment({1, 1, 1}));
  EXPECT_EQ(record(), (std::vector<float>{1, 1, 1}));
  bench.feed(processor, floatSegment({0, 0, 0}));
  // The expected factor 2/11 is that of weight 10. Three records of ones leave the average at 1,
  // and a zero then gives 1 + 2/11 * (0 - 1).
  for (float v : record()) EXPECT_FLOAT_EQ(v, 1.0f - 2.0f / 11);
  // A 1 here marks an averaged channel; with weight 1 the next test expects 0. Every feed also
  // adds its own chunk, hence four.
  EXPECT_EQ(bench.lastRecord().channelmath[0], 1);
  EXPECT_EQ(bench.result->chunkCount(), 4u);
}

TEST_F(AveragingFixture, WeightOneWritesTheScaledValuesUnshifted) {
  bench.settings.averagerWeight = 1;
  CoreScopeWave shot = int16Block(1, 3, {0, 100, 200});
  shot.channelscaling[0] = 0.5f;
  shot.channeloffset[0] = 1.0;
  shot.firstsampletimestamp = 1000;
  shot.triggertimestamp = 1022;  // 2.2 samples of 10 ticks
  shot.timestamp = 1020;
  bench.feed(processor, shot);
  // Each value is raw * 0.5 + 1, so 100 gives 51. The trigger lies 0.2 samples off the grid, but
  // without averaging nothing is resampled and the time stamp stays at 1000.
  EXPECT_EQ(record(), (std::vector<float>{1, 51, 101}));
  EXPECT_EQ(bench.lastRecord().channelmath[0], 0);
  // Scaling and offset are already applied to the samples, so the record carries neutral ones.
  // Otherwise a reader would apply them twice.
  EXPECT_FLOAT_EQ(bench.lastRecord().channelscaling[0], 1.0f);
  EXPECT_EQ(bench.lastRecord().channeloffset[0], 0.0);
  EXPECT_EQ(bench.lastRecord().firstsampletimestamp, 1000u);
}

TEST_F(AveragingFixture, AveragingAlignsToTheTriggerBetweenSamples) {
  struct Case {
    int32_t mode;
    std::vector<float> expected;
  };
  // The input is a straight line, so both resampling modes must give the same values, k + 0.2.
  // Each mode gets its own bench and processor, which keeps the averages of one out of the other.
  for (const Case& c : {Case{0, {0.2f, 1.2f, 2.2f, 3.2f}}, Case{1, {0.2f, 1.2f, 2.2f, 3.2f}}}) {
    ProcessorBench local;
    local.settings.resamplingMode = c.mode;
    MovingAverageScopeProcessor p(local.settings, local.result, local.names, local.clock);
    CoreScopeWave shot = floatSegment({0, 1, 2, 3});
    shot.firstsampletimestamp = 1000;
    shot.triggertimestamp = 1022;
    shot.timestamp = 1030;
    local.feed(p, shot);
    const auto& v = local.lastRecord().floatSamples;
    for (std::size_t k = 0; k < c.expected.size(); ++k) EXPECT_NEAR(v[k], c.expected[k], 1e-5) << c.mode << " " << k;
    // Both time stamps move with the samples by 0.2 samples of 10 ticks, which is 2 ticks.
    EXPECT_EQ(local.lastRecord().firstsampletimestamp, 1002u);
    EXPECT_EQ(local.lastRecord().timestamp, 1032u);
  }
}

TEST_F(AveragingFixture, TwoChannelsOfInterleavedIntegersAreScaledByFullScale) {
  bench.settings.averagerWeight = 1;
  CoreScopeWave shot = int16Block(2, 2, {16384, -16384, 8192, 0}, 4);
  bench.feed(processor, shot);
  // Full scale is 32768, so 16384 becomes 0.5 and 8192 becomes 0.25. The input alternates between
  // the channels, while the output holds all of channel 0 followed by all of channel 1.
  EXPECT_EQ(record(), (std::vector<float>{0.5f, 0.25f, -0.5f, 0.0f}));
}

TEST_F(AveragingFixture, RestartStartsTheAveragesAfresh) {
  bench.feed(processor, floatSegment({1, 1}));
  bench.settings.averagerRestart = true;
  bench.feed(processor, floatSegment({0, 0}));
  // Without the restart, zeros after ones would give 1 - 2/11.
  EXPECT_EQ(record(), (std::vector<float>{0, 0}));
  bench.settings.averagerRestart = false;
  bench.feed(processor, floatSegment({1, 1}));
  // The average goes on from the zeros of the restarted record: 0 + 2/11 * (1 - 0).
  for (float v : record()) EXPECT_FLOAT_EQ(v, 2.0f / 11);
}

TEST_F(AveragingFixture, RecordStartingAtSegmentOneAfterARestartFillsNaN) {
  test::LogCapture log;
  bench.feed(processor, floatSegment({1, 1}, 1, 2));
  EXPECT_EQ(log.count("Averager: data continuity violation, filling missing data with NaNs"), 1u);
  // The averages hold NaN for the skipped first segment, but the record shows 0 there.
  EXPECT_EQ(record(), (std::vector<float>{0, 0, 1, 1}));
  bench.feed(processor, floatSegment({3, 3}, 0, 2));
  // Segment 0 replaces the stored NaN with 3 unaveraged. The second half of this new record has
  // not arrived yet and reads 0, although its averages still hold 1 from the first feed.
  EXPECT_EQ(record(), (std::vector<float>{3, 3, 0, 0}));
  bench.feed(processor, floatSegment({0, 0}, 1, 2));
  // Those kept averages show now: merging 0 into 1 gives 1 - 2/11.
  for (float v : {record()[2], record()[3]}) EXPECT_FLOAT_EQ(v, 1.0f - 2.0f / 11);
}

}  // namespace
}  // namespace vexal
