// The chunk operations over every container type that hand chunks to another node: which chunk
// objects move, which are emptied and which storage they keep.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/chunks/ChunkOperationsFixture.h"
#include "nodes/qvData.h"
#include "nodes/support/VectorBlocks.h"
#include "nodes/tree/StreamingTransition.h"
#include "support/ThrownText.h"

namespace vexal::testing {

TYPED_TEST(ChunkOps, TransferAndClearHandsOverEmptiedChunksThatKeepTheirStorage) {
  auto source = typedNode<TypeParam>({{1, 2, 3}, {4}});
  source->chunks().front()->samples.reserve(64);
  source->chunks().front()->setDataLoss(true);
  auto target = typedNode<TypeParam>({{9}});
  auto& last = *target->chunks().back();
  last.setLastTimestamp(1000);
  last.setFillHoles(true);
  last.setMinDelta(5);
  auto moved = source->chunks().front();
  auto oldHeader = moved->header;
  source->transferAndClear(*target, 1);
  ASSERT_EQ(target->chunks().back(), moved);
  EXPECT_TRUE(moved->samples.empty());
  EXPECT_GE(moved->samples.capacity(), 64u);
  EXPECT_NE(moved->header, oldHeader);
  EXPECT_EQ(moved->lastTimestamp(), 1000u);
  EXPECT_TRUE(moved->fillHoles());
  EXPECT_EQ(moved->minDelta(), 0u);
  EXPECT_FALSE(moved->dataLoss());
  EXPECT_EQ(test::thrownText<QVException>([&] { source->transferAndClear(*target, 2); }),
            "Not enough chunks available to transfer.");
  EXPECT_EQ(target->chunkCount(), 3u);
}

TYPED_TEST(ChunkOps, TransferRecycleTopsUpAShortfall) {
  auto source = typedNode<TypeParam>({{1}});
  auto recycled = source->chunks().front();
  auto target = typedNode<TypeParam>({});
  source->transferRecycle(*target, 3);
  ASSERT_EQ(target->chunkCount(), 3u);
  EXPECT_EQ(target->chunks().front(), recycled);
  EXPECT_TRUE(target->allChunksEmpty());
  EXPECT_EQ(source->chunkCount(), 0u);
}

TYPED_TEST(ChunkOps, MoveToNewNodeTakesEveryChunk) {
  auto node = typedNode<TypeParam>({{1}, {2}});
  node->setPath("/dev1/x");
  auto chunks = std::vector(node->chunks().begin(), node->chunks().end());
  MovedNode moved = node->moveToNewNode();
  // A node assembling no vector value may go, whatever its type.
  EXPECT_TRUE(moved.removeSource);
  auto* typed = dynamic_cast<qvData<SampleOf<TypeParam>>*>(moved.node.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(std::vector(typed->chunks().begin(), typed->chunks().end()), chunks);
  EXPECT_EQ(typed->path(), "/dev1/x");
  EXPECT_EQ(node->chunkCount(), 0u);
}

// A vector node that has begun a value and not finished it stays, to take the value's next blocks; once the
// value is whole it may go as every other node.
TEST(VectorNodeMove, ANodeStaysOnlyWhileItAssemblesAValue) {
  qvData<CoreVectorData> node(true);
  node.resizeChunks(1);
  BlockSpec first;
  first.totalElements = 4;
  first.blockElements = 2;
  first.bytes = iota(2);
  node.appendData(blockEvent(first).payload());
  ASSERT_TRUE(node.hasOpenValue());
  EXPECT_GE(node.openValueBytes(), 2u);
  EXPECT_FALSE(node.moveToNewNode().removeSource);
  BlockSpec last = first;
  last.blockNumber = 1;
  last.blockOffset = 2;
  last.flags = 1;
  node.appendData(blockEvent(last).payload());
  EXPECT_FALSE(node.hasOpenValue());
  EXPECT_EQ(node.openValueBytes(), 0u);
  EXPECT_TRUE(node.moveToNewNode().removeSource);
}

}  // namespace vexal::testing
