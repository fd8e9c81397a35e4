// Splitting a node's first chunk at streaming transitions: the pieces each transition list gives.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nodes/qvData.h"
#include "nodes/support/NodeFixtures.h"
#include "nodes/tree/StreamingTransition.h"

namespace vexal {
namespace {

using testing::doubleNode;
using testing::timestamps;

// A transition written as its time stamp for "dev1", start (S) or end (E).
struct Cut {
  // Becomes a StreamingTransition in the test body; a cut with start false is an end.
  uint64_t ts;
  bool start;
};

// Each inner list of pieces holds the time stamps of one expected piece. An empty inner list still
// expects a piece, with no samples in its chunk.
struct SplitCase {
  const char* name;
  std::vector<Cut> cuts;
  std::vector<std::vector<uint64_t>> pieces;
};

class SplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, CutsTheFirstChunk) {
  // The second chunk must not show up in any piece, not even when a segment runs to the end.
  auto node = doubleNode({{1, {10, 20, 30, 40, 50}}, {2, {60, 70}}});
  std::vector<StreamingTransition> transitions;
  for (const Cut& c : GetParam().cuts) {
    StreamingTransition t;
    t.deviceTimestamps = {{"dev1", c.ts}};
    t.start = c.start;
    transitions.push_back(t);
  }
  std::vector<std::shared_ptr<qvNode>> pieces;
  node->split(pieces, transitions, "dev1");
  std::vector<std::vector<uint64_t>> got;
  for (const auto& piece : pieces) {
    // A cast to a reference throws when the piece is of another type, so a wrong type fails the
    // test.
    auto& typed = dynamic_cast<qvData<CoreDouble>&>(*piece);
    EXPECT_EQ(typed.chunkCount(), 1u);
    EXPECT_TRUE(typed.path().empty());
    got.push_back(timestamps(*typed.chunks().front()));
  }
  EXPECT_EQ(got, GetParam().pieces);
}

// A start opens at the first sample not before its time, and an end closes ahead of the first
// sample not before its time: 20 to 40 gives 20 and 30. Without a start, the segment is open from
// the first sample, so two ends at 20 and 40 give {10} and {10, 20, 30}.
INSTANTIATE_TEST_SUITE_P(
    Transitions, SplitTable,
    ::testing::Values(SplitCase{"StartThenEnd", {{20, true}, {40, false}}, {{20, 30}}},
                      SplitCase{"EndClosesTheOpenSegment", {{25, false}}, {{10, 20}}},
                      SplitCase{"StartRunsToTheEnd", {{25, true}}, {{30, 40, 50}}},
                      SplitCase{"TwoSegments", {{20, true}, {40, false}, {45, true}}, {{20, 30}, {50}}},
                      SplitCase{"EndBeforeEverySample", {{5, false}}, {{}}},
                      SplitCase{"EmptySegment", {{30, true}, {30, false}}, {{}}},
                      SplitCase{"EndsDoNotMoveTheStart", {{20, false}, {40, false}}, {{10}, {10, 20, 30}}},
                      SplitCase{"StartAfterEverySample", {{60, true}}, {{}}},
                      SplitCase{"NeverBackwards", {{40, true}, {20, false}}, {{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Split, TimestampsAcrossTheCounterWrap) {
  // The first time stamp is 2^64 - 16, so the counter wraps before 40. Seen from the start at 16,
  // it lies 32 ticks back and 40 lies 24 ahead. A plain comparison would place the large number
  // after 16 and keep both samples.
  auto node = doubleNode({{1, {std::numeric_limits<uint64_t>::max() - 15, 40}}});
  StreamingTransition t;
  t.deviceTimestamps = {{"other", 16}};  // another device only: its time stamp serves
  t.start = true;
  std::vector<std::shared_ptr<qvNode>> pieces;
  node->split(pieces, {t}, "dev1");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(timestamps(*dynamic_cast<qvData<CoreDouble>&>(*pieces[0]).chunks().front()), std::vector<uint64_t>{40});
}

TEST(Split, NonStreamingNodesGiveTheirWholeChunkUnlessToldNotTo) {
  auto node = doubleNode({{1, {10, 20, 30}}}, false);
  StreamingTransition t;
  // The time of 20 lies inside the chunk, yet it does not cut a node that is not streaming.
  t.deviceTimestamps = {{"dev1", 20}};
  std::vector<std::shared_ptr<qvNode>> pieces;
  node->split(pieces, {t}, "dev1");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0]->allChunksEmpty(), false);
  t.saveWhole = true;
  // The list still holds the piece from the first call, so a size of 1 means that nothing was
  // added.
  node->split(pieces, {t}, "dev1");
  EXPECT_EQ(pieces.size(), 1u);
}

}  // namespace
}  // namespace vexal
