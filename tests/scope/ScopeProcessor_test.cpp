/*
 * Checks how scope processors turn shots and segments into records of a result. The history and
 * progress tests hand blocks to a ScopeShotAssembler, which drives the processor; the segment
 * tests feed whole segments through the bench. Settings, result and clock belong to the bench, so
 * a test changes a setting there and reads the outcome from the newest chunk. To move time, a test
 * sets nowNs and then calls update() on the clock.
 */
#include "scope/ScopeProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "foundation/logging/LogThrottle.h"
#include "scope/MovingAverageScopeProcessor.h"
#include "scope/ScopeShotAssembler.h"
#include "scope/support/ScopeRecords.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using detail::MovingAverageScopeProcessor;
using detail::PassThroughScopeProcessor;
using testing::floatSegment;
using testing::int16Block;
using testing::ProcessorBench;

TEST(ScopeProcessorHistory, HistoryLengthBoundsTheRecordsKept) {
  struct Case {
    uint64_t historyLength;
    uint64_t kept;
    uint64_t firstKept;
  };
  // Four records numbered 0 to 3 go in. A length of 3 leaves 1, 2 and 3, a length of 2 leaves 2
  // and 3, while 1 and 0 drop nothing, so the front chunk still holds record 0.
  for (const Case& c : {Case{3, 3, 1}, Case{2, 2, 2}, Case{1, 4, 0}, Case{0, 4, 0}}) {
    ProcessorBench bench;
    bench.settings.historyLength = c.historyLength;
    PassThroughScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
    // The processor lives on the stack, so the shared pointer gets a deleter that does nothing;
    // the default one would delete an object that was not made with new.
    detail::ScopeShotAssembler assembler(std::shared_ptr<detail::ScopeProcessor>(&processor, [](auto*) {}));
    for (uint32_t record = 0; record < 4; ++record) {
      CoreScopeWave shot = int16Block(1, 2, {1, 2});
      shot.firstsampletimestamp = 100 + record;
      shot.sequencenumber = record;
      assembler.addBlock(shot, false);
    }
    EXPECT_EQ(bench.result->chunkCount(), c.kept) << c.historyLength;
    EXPECT_EQ(bench.result->chunks().front()->samples.back().sequencenumber, c.firstKept) << c.historyLength;
    // Records already dropped from the history still count.
    EXPECT_EQ(processor.recordCount(), 4u);
    EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
  }
}

TEST(ScopeProcessorScaling, UndefinedScalingOfEnabledChannelsFollowsTheFormat) {
  struct Case {
    uint8_t format;
    double external;
    float expected;
  };
  // Format 0 divides the external factor by 2^15, format 1 by 2^31, and format 2 leaves it whole,
  // so 3.0 stays 3.0.
  for (const Case& c : {Case{0, 1.0, 1.0f / 32768}, Case{1, 2.0, 2.0f / 2147483648.0f}, Case{2, 3.0, 3.0f}}) {
    ProcessorBench bench;
    bench.settings.externalScaling = c.external;
    PassThroughScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
    CoreScopeWave wave(1e-9);
    wave.sampleformat = c.format;
    wave.channelenable = {1, 0, 1, 0};
    // Channel 2 is enabled but has a scaling of its own, which must survive; channel 1 is disabled
    // and keeps its NaN.
    wave.channelscaling[2] = 0.5f;
    processor.applyDefaultScaling(wave);
    EXPECT_FLOAT_EQ(wave.channelscaling[0], c.expected) << int{c.format};
    EXPECT_TRUE(std::isnan(wave.channelscaling[1]));
    EXPECT_FLOAT_EQ(wave.channelscaling[2], 0.5f);
  }
}

TEST(ScopeProcessorPassThrough, ProgressFollowsTheBlocksOfAShot) {
  ProcessorBench bench;
  PassThroughScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  detail::ScopeShotAssembler assembler(std::shared_ptr<detail::ScopeProcessor>(&processor, [](auto*) {}));
  CoreScopeWave first = int16Block(1, 4, {1, 2});
  first.blockmarker = 0;
  first.timestamp = 500;
  CoreScopeWave second = int16Block(1, 4, {3, 4});
  second.blocknumber = 1;
  second.timestamp = 600;
  assembler.addBlock(first, false);
  EXPECT_DOUBLE_EQ(processor.progress(), 0.5);
  // The throttle has not expired: the record in progress keeps its time stamp; a default scaling is set.
  EXPECT_EQ(bench.result->lastChunkTimestamp(), 0u);
  EXPECT_FLOAT_EQ(bench.lastRecord().channelscaling[0], 1.0f / 32768);
  EXPECT_GT(bench.result->lastChunkHeader()->chunk_size_bytes, 0u);
  bench.nowNs = 10'000'000'001;
  bench.clock->update();
  assembler.addBlock(second, false);
  EXPECT_DOUBLE_EQ(processor.progress(), 1.0);
  EXPECT_EQ(std::vector<int16_t>(bench.lastRecord().int16Samples.begin(), bench.lastRecord().int16Samples.end()),
            (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(bench.result->lastChunkHeader()->history_name, "record 0");
}

TEST(ScopeProcessorPassThrough, TimestampOfARecordInProgressIsThrottled) {
  ProcessorBench bench;
  PassThroughScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  processor.beginChunk(int16Block(1, 4, {}));
  processor.updateChunkTimestamp(10, false);
  EXPECT_EQ(bench.result->lastChunkTimestamp(), 0u);
  // At 1 ns past 10 s the throttle lets 20 through and starts a new interval, so 30 at the same
  // instant is held back. The last call passes true and is written without any wait.
  bench.nowNs = 10'000'000'001;
  bench.clock->update();
  processor.updateChunkTimestamp(20, false);
  EXPECT_EQ(bench.result->lastChunkTimestamp(), 20u);
  processor.updateChunkTimestamp(30, false);
  EXPECT_EQ(bench.result->lastChunkTimestamp(), 20u);
  processor.updateChunkTimestamp(40, true);
  EXPECT_EQ(bench.result->lastChunkTimestamp(), 40u);
}

/// Segment bookkeeping through the moving-average processor with averaging off, so that the
/// written values are the segments' own.
struct SegmentFixture : ::testing::Test {
  ProcessorBench bench;
  // Built from members of bench, so bench has to stay declared above it.
  MovingAverageScopeProcessor processor{bench.settings, bench.result, bench.names, bench.clock};

  SegmentFixture() { bench.settings.averagerWeight = 1; }
  // Feeds one segment of two equal samples, so a segment shows up in record() as a pair, and a
  // pair of zeros marks a row that was not written.
  void segment(uint32_t number, uint32_t total, float value, uint8_t flags = 0) {
    CoreScopeWave s = floatSegment({value, value}, number, total);
    s.flags = flags;
    bench.feed(processor, s);
  }
  std::vector<float> record() const {
    const auto& v = bench.lastRecord().floatSamples;
    return {v.begin(), v.end()};
  }
};

// Rows are placed by segment number: three segments of two samples give a grid of 3 × 2 and 6
// samples in total. The last segment finishes the record, and the next segment 0 opens a second
// chunk.
TEST_F(SegmentFixture, SegmentsOfARecordFillItsRowsAndCompleteIt) {
  segment(0, 3, 1);
  segment(1, 3, 2);
  EXPECT_FALSE(bench.result->lastChunkHeader()->isFinished());
  EXPECT_DOUBLE_EQ(processor.progress(), 2.0 / 3);
  segment(2, 3, 3);
  EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
  EXPECT_EQ(record(), (std::vector<float>{1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_rows, 3u);
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_columns, 2u);
  EXPECT_EQ(bench.lastRecord().totalsamples, 6u);
  EXPECT_EQ(bench.lastRecord().sampleformat, 2);
  EXPECT_EQ(bench.lastRecord().flags, 8);
  EXPECT_EQ(processor.recordCount(), 1u);
  segment(0, 3, 4);
  EXPECT_EQ(bench.result->chunkCount(), 2u);
}

TEST_F(SegmentFixture, LostSegmentsAreReportedAndMarked) {
  test::LogCapture log;
  segment(0, 4, 1);
  // Segment 1 is missing, so its row stays zero while segment 2 still lands in row 2, at samples 4
  // and 5.
  segment(2, 4, 3);
  EXPECT_EQ(log.count("Segments lost: received segment 2, expected 1"), 1u);
  EXPECT_EQ(bench.lastRecord().flags & 1, 1);
  EXPECT_EQ(record(), (std::vector<float>{1, 1, 0, 0, 3, 3, 0, 0}));
  segment(3, 4, 4);
  EXPECT_EQ(log.count("Segments lost"), 1u);
  EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
}

TEST_F(SegmentFixture, SegmentNumberBeyondTheRecordSkipsUntilTheNextRecord) {
  test::LogCapture log;
  segment(0, 2, 1);
  // Segment numbers count from 0, so 2 is one past the end of a record of two. From here on even
  // the valid segment 1 is ignored, until segment 0 starts a new record.
  segment(2, 2, 9);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Scope segment number higher than configured segments - skipping until next record."));
  segment(1, 2, 9);
  EXPECT_EQ(record(), (std::vector<float>{1, 1, 0, 0}));
  segment(0, 2, 5);
  EXPECT_EQ(bench.result->chunkCount(), 2u);
  EXPECT_EQ(record(), (std::vector<float>{5, 5, 0, 0}));
}

TEST_F(SegmentFixture, FlaggedSegmentsAreNotWrittenAndReportTheirFlags) {
  // The repeat limit is process-wide: a record of the text by an earlier repetition of this test must not
  // hold back the first one here.
  logging::LogThrottle::instance().forget("Invalid scope segment - skipping");
  test::LogCapture log;
  segment(0, 2, 1);
  bench.settings.errorChanged = false;
  segment(1, 2, 7, 4);
  // The throttle holds back the repeat of the same text, which is why two flagged segments leave a
  // count of 1.
  segment(1, 2, 7, 4);
  EXPECT_EQ(log.count("Invalid scope segment - skipping"), 1u);
  EXPECT_EQ(bench.settings.error, 4);
  EXPECT_TRUE(bench.settings.errorChanged);
  EXPECT_EQ(record(), (std::vector<float>{1, 1, 0, 0}));
  // 5 is the segment's own flag 4 together with the 1 that also marks lost segments.
  EXPECT_EQ(bench.lastRecord().flags & 5, 5);
}

TEST_F(SegmentFixture, LastReplaceOverwritesTheOneRecord) {
  bench.settings.lastReplace = true;
  segment(0, 2, 1);
  segment(1, 2, 2);
  EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
  // Starting over reuses the finished chunk and reopens it. Row 1 still shows the previous pass,
  // {2, 2}, until segment 1 comes in again.
  segment(0, 2, 3);
  EXPECT_EQ(bench.result->chunkCount(), 1u);
  EXPECT_FALSE(bench.result->lastChunkHeader()->isFinished());
  EXPECT_EQ(record(), (std::vector<float>{3, 3, 2, 2}));
}

TEST_F(SegmentFixture, ASegmentAfterTheRecordsWereReadStartsANewRecord) {
  segment(0, 2, 1);
  segment(1, 2, 2);
  // A reader took every completed record; the next record's first segment was lost.
  bench.result->resizeChunks(0);
  test::LogCapture log;
  // No chunk is left to write to, so segment 1 has to open one itself; row 0 stays zero.
  segment(1, 2, 3);
  ASSERT_EQ(bench.result->chunkCount(), 1u);
  EXPECT_EQ(record(), (std::vector<float>{0, 0, 3, 3}));
}

TEST_F(SegmentFixture, OversizedRecordsAreRefused) {
  test::LogCapture log;
  // 4294967295 segments of 2 samples make 8589934590 samples, more than 32 bits can count. The
  // segment leaves no chunk behind, and unusableShot keeps the reason.
  segment(0, 0xFFFFFFFF, 1);
  EXPECT_TRUE(bench.result->empty());
  EXPECT_TRUE(log.contains("is too large, segment ignored."));
  EXPECT_EQ(bench.settings.unusableShot,
            "Scope record of 4294967295 segments of 2 samples is too large, segment ignored.");
}

}  // namespace
}  // namespace vexal
