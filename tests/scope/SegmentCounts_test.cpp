// The averaging and FFT processors over shots of every segment count, and the shots they cannot use.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scope/MovingAverageScopeProcessor.h"
#include "scope/RealFftScopeProcessor.h"
#include "scope/support/ScopeRecords.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using detail::InPlaceScopeProcessor;
using detail::MovingAverageScopeProcessor;
using detail::RealFftScopeProcessor;
using testing::floatSegment;
using testing::ProcessorBench;

using MakeProcessor = std::function<std::unique_ptr<InPlaceScopeProcessor>(ProcessorBench&)>;

struct Mode {
  const char* name;
  MakeProcessor make;
  /// Result values per segment of 64 input samples.
  uint64_t perSegment;
};

const Mode kModes[] = {
    {"moving average",
     [](ProcessorBench& b) {
       return std::make_unique<MovingAverageScopeProcessor>(b.settings, b.result, b.names, b.clock);
     },
     64},
    {"FFT",
     [](ProcessorBench& b) { return std::make_unique<RealFftScopeProcessor>(b.settings, b.result, b.names, b.clock); },
     32},
};

// A shot that carries no segment count is one segment; one of several segments fills its own row.
TEST(ScopeSegmentCounts, EveryShotIsAveragedAndTransformed) {
  for (const Mode& mode : kModes) {
    for (uint32_t segments : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(mode.name) + ", segment count " + std::to_string(segments));
      ProcessorBench bench;
      bench.settings.averagerWeight = 1;
      const auto processor = mode.make(bench);
      const uint32_t rows = segments == 0 ? 1 : segments;
      for (uint32_t s = 0; s < rows; ++s)
        bench.feed(*processor, floatSegment(std::vector<float>(64, static_cast<float>(s + 1)), s, segments));

      ASSERT_EQ(bench.result->chunkCount(), 1u);
      EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
      EXPECT_EQ(bench.result->lastChunkHeader()->grid_rows, rows);
      EXPECT_EQ(processor->recordCount(), 1u);
      EXPECT_DOUBLE_EQ(processor->progress(), 1.0);
      const CoreScopeWave& record = bench.lastRecord();
      EXPECT_EQ(record.totalsegments, rows);
      EXPECT_EQ(record.totalsamples, rows * mode.perSegment);
      ASSERT_EQ(record.floatSamples.size(), rows * mode.perSegment);
      EXPECT_EQ(record.flags, 8);
      // A constant segment is itself when averaged, and its mean at 0 Hz when transformed.
      for (uint32_t s = 0; s < rows; ++s)
        EXPECT_NEAR(record.floatSamples[s * mode.perSegment], s + 1.0f, 1e-5) << "segment " << s;
      EXPECT_TRUE(bench.settings.unusableShot.empty()) << bench.settings.unusableShot;
    }
  }
}

// A segment that cannot be placed in its record is dropped, and the caller is told why. A higher API
// level is suggested only where the events lack the segment count.
TEST(ScopeSegmentCounts, UnusableSegmentsAreReportedForTheCaller) {
  const std::string beyond = "Scope segment number higher than configured segments - skipping until next record.";
  const std::string noCount = beyond + " The shot carries no segment count and is taken as one segment.";
  const std::string hint = " Using API level larger than 4 may resolve this issue.";
  struct Case {
    const char* name;
    uint32_t segment;
    uint32_t segments;
    bool levelWithoutSegmentCounts;
    std::string text;
  };
  const Case cases[] = {
      {"beyond the count the shot carries", 2, 2, true, beyond},
      {"a second segment without a count, at a level with counts", 1, 0, false, noCount},
      {"a second segment without a count, at a level without", 1, 0, true, noCount + hint},
  };
  for (const Mode& mode : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ", " + c.name);
      ProcessorBench bench;
      bench.settings.averagerWeight = 1;
      bench.settings.levelWithoutSegmentCounts = c.levelWithoutSegmentCounts;
      const auto processor = mode.make(bench);
      test::LogCapture log;
      bench.feed(*processor, floatSegment(std::vector<float>(64, 1.0f), c.segment, c.segments));
      EXPECT_EQ(bench.settings.unusableShot, c.text);
      EXPECT_TRUE(log.contains(logging::Severity::warning, c.text));
      EXPECT_EQ(log.count("Using API level"), c.levelWithoutSegmentCounts && c.segments == 0 ? 1u : 0u);
      EXPECT_EQ(processor->recordCount(), 0u);
    }
  }
}

}  // namespace
}  // namespace vexal
