// The chunk operations over every container type that move, remove or split chunk data: the users'
// settings that move along, the order kept, and the pieces of a split.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/chunks/ChunkOperationsFixture.h"
#include "nodes/qvData.h"
#include "nodes/tree/StreamingTransition.h"
#include "support/ThrownText.h"

namespace vexal::testing {

// Chunks are moved, removed and split on nodes of each container type, and the results are checked
// by sample stamps, header identity and chunk counts. Moving merges the source's first chunk into
// the target's newest one, removal works by emptiness, finished flag or creation stamp, and
// splitting cuts the first chunk at start and stop transitions. String samples have no timestamps,
// so the split test branches at compile time for them.
TYPED_TEST(ChunkOps, MoveFirstChunkDataKeepsTheUsersColourAndName) {
  auto source = typedNode<TypeParam>({{1, 2}, {3}});
  auto sourceHeader = source->chunks().front()->header;
  sourceHeader->history_name = "source";
  sourceHeader->history_color = 1;
  source->chunks().front()->setMinDelta(11);
  auto target = typedNode<TypeParam>({{7}});
  auto& destination = *target->chunks().back();
  destination.header->history_name = "mine";
  destination.header->history_color = 5;
  destination.header->history_status = 0x4;

  source->moveFirstChunkData(*target);
  EXPECT_EQ(source->chunkCount(), 1u);
  EXPECT_EQ(stampsOf<TypeParam>(destination), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(destination.minDelta(), 11u);
  // The header object itself comes over from the source and then takes the target's name and
  // status. The colour reads 1 as on the source, not the 5 set on the target.
  EXPECT_EQ(destination.header, sourceHeader);
  EXPECT_EQ(sourceHeader->history_name, "mine");
  EXPECT_EQ(sourceHeader->history_color, 1u);
  EXPECT_EQ(sourceHeader->history_status, 0x4u);

  // A target of another type is ignored without an exception, and the source keeps its chunk.
  auto other = otherTypeNode<TypeParam>();
  other->growBy(1);
  source->moveFirstChunkData(*other);
  EXPECT_EQ(source->chunkCount(), 1u);

  source->moveFirstChunkData(*source);  // its own target, one chunk: the chunk is dropped
  EXPECT_EQ(source->chunkCount(), 0u);
}

TYPED_TEST(ChunkOps, RemovalsKeepTheOrder) {
  auto node = typedNode<TypeParam>({{}, {1}, {}, {2}});
  // Only the newest chunk is marked, and all four stay: its flag alone decides whether an
  // unfinished chunk is dropped.
  node->chunks().back()->header->flags = ChunkHeader::kFinished;
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 4u);
  node->removeEmptyChunks();
  ASSERT_EQ(node->chunkCount(), 2u);
  EXPECT_EQ(node->chunkHeaderAt(0)->created_timestamp, 2u);
  // The chunk stamped 2 does go, as the final count of 0 shows. The result is true only when the
  // removed chunk was the newest, so false does not mean that nothing happened.
  EXPECT_FALSE(node->removeChunk(2));
  EXPECT_TRUE(node->removeChunk(4));
  EXPECT_FALSE(node->removeChunk(99));
  EXPECT_EQ(node->chunkCount(), 0u);
}

TYPED_TEST(ChunkOps, SplitGivesPiecesWithCopiedSamplesAndFreshHeaders) {
  auto node = typedNode<TypeParam>({{10, 20, 30, 40, 50}, {60}});
  node->chunks().front()->setMinDelta(10);
  auto makeTransition = [](uint64_t ts, bool start) {
    StreamingTransition t;
    t.deviceTimestamps = {{"dev1", ts}};
    t.start = start;
    return t;
  };
  std::vector<std::shared_ptr<qvNode>> pieces;
  // Start at 20 and stop at 40 give the half-open range with 20 and 30; the start at 45 has no
  // stop and runs to the end of the first chunk, giving 50. The 60 in the second chunk is left
  // out.
  node->split(pieces, {makeTransition(20, true), makeTransition(40, false), makeTransition(45, true)}, "dev1");
  using Piece = qvData<SampleOf<TypeParam>>;
  if constexpr (TestFixture::kTimestamped) {
    ASSERT_EQ(pieces.size(), 2u);
    auto& first = dynamic_cast<Piece&>(*pieces[0]);
    EXPECT_EQ(typeid(first), typeid(Piece));
    ASSERT_EQ(first.chunkCount(), 1u);
    EXPECT_EQ(stampsOf<Piece>(*first.chunks().front()), (std::vector<uint64_t>{20, 30}));
    EXPECT_EQ(stampsOf<Piece>(*dynamic_cast<Piece&>(*pieces[1]).chunks().front()), (std::vector<uint64_t>{50}));
    EXPECT_EQ(first.chunks().front()->minDelta(), 10u);
    EXPECT_NE(first.chunks().front()->header, node->chunks().front()->header);
    EXPECT_EQ(first.chunks().front()->header->created_timestamp, 0u);
  } else {
    ASSERT_EQ(pieces.size(), 2u);  // (3 + 1) / 2 copies of the whole first chunk
    auto& first = dynamic_cast<Piece&>(*pieces[0]);
    // Without timestamps there is nothing to cut by, so a piece holds the whole chunk.
    EXPECT_EQ(stampsOf<Piece>(*first.chunks().front()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(first.chunks().front()->header->created_timestamp, 1u);
    EXPECT_NE(first.chunks().front()->header, node->chunks().front()->header);
  }
  // Splitting copies, so the source chunk still has all five samples.
  EXPECT_EQ(stampsOf<TypeParam>(*node->chunks().front()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
  if constexpr (TestFixture::kTimestamped) {
    // An empty transition list raises the same text as a node without chunks, although this node
    // has two.
    EXPECT_EQ(test::thrownText<QVException>([&] { node->split(pieces, {}, "dev1"); }), "No chunk available to split.");
  }
  EXPECT_EQ(test::thrownText<QVException>(
                [&] { typedNode<TypeParam>({})->split(pieces, {makeTransition(1, true)}, "dev1"); }),
            "No chunk available to split.");
}

}  // namespace vexal::testing
