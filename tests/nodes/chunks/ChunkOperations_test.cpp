// Counting, resizing, trimming and stamping the chunks of a node.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/support/NodeFixtures.h"

namespace vexal {
namespace {

using testing::ChunkSpec;
using testing::createdStamps;
using testing::doubleNode;
using testing::timestamps;

// Nodes of doubles are built from pairs of creation stamp and sample times, changed by one
// operation, and compared through the stamps that remain. Chunks run from oldest to newest:
// resizing drops from the front and grows at the back, and the setters for the last chunk touch
// only the back. Other sample types join in where a timestamp is stored differently, since what
// gets stamped depends on the type.
TEST(ResizeChunks, GrowsAtTheEndAndDropsTheOldest) {
  auto node = doubleNode({{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}});
  node->resizeChunks(2);
  EXPECT_EQ(createdStamps(*node), (std::vector<uint64_t>{4, 5}));
  node->resizeChunks(2);
  EXPECT_EQ(createdStamps(*node), (std::vector<uint64_t>{4, 5}));
  node->resizeChunks(0);
  EXPECT_EQ(node->chunkCount(), 0u);
  // With no chunks left there is no newest header to replace, so the setter throws instead of
  // creating a chunk.
  EXPECT_THROW(node->setLastChunkHeader(std::make_shared<ChunkHeader>()), QVAPIException);
  // Growing from nothing has no chunk to inherit from and still works, and the new chunks don't
  // share a header.
  node->resizeChunks(3);
  EXPECT_EQ(node->chunkCount(), 3u);
  EXPECT_NE(node->chunkHeaderAt(0), node->chunkHeaderAt(2));
}

TEST(ResizeChunks, NewChunksInheritFromTheLastOne) {
  auto node = doubleNode({{1, {}}});
  auto& first = *node->chunks().back();
  first.setFillHoles(true);
  first.setThrowOnLoss(true);
  first.setDataLoss(true);
  first.setMinDelta(5);
  first.setLastTimestamp(1000);
  node->resizeChunks(4);
  // The loop starts at the second chunk because the first is the model. Switches and last
  // timestamp are passed on, while data loss and minimum delta describe one chunk's samples and
  // start afresh.
  for (auto it = std::next(node->chunks().begin()); it != node->chunks().end(); ++it) {
    EXPECT_TRUE((*it)->fillHoles() && (*it)->throwOnLoss());
    EXPECT_EQ((*it)->lastTimestamp(), 1000u);
    EXPECT_FALSE((*it)->dataLoss());
    EXPECT_EQ((*it)->minDelta(), 0u);
  }
}

TEST(LastChunkMetadata, HeaderAndContinuityOfTheNewestChunk) {
  auto node = doubleNode({{1, {10}}, {2, {20}}});
  auto header = std::make_shared<ChunkHeader>();
  node->setLastChunkHeader(header);
  // The name is set after the header was handed over, so seeing it through the node proves that
  // the object is shared, not copied.
  header->history_name = "shared";
  EXPECT_EQ(node->lastChunkHeader()->history_name, "shared");

  ContinuousTime time;
  time.setMinDelta(9);
  time.setDataLoss(true);
  time.setTrigger(4);
  // The whole continuity state of the newest chunk is replaced, but its samples are left alone.
  node->setLastContinuousTime(time);
  EXPECT_EQ(node->lastChunkMinDelta(), 9u);
  EXPECT_TRUE(node->chunks().back()->dataLoss());
  EXPECT_EQ(timestamps(*node->chunks().back()), (std::vector<uint64_t>{20}));

  node->setLastChunkTimestamp(77);
  EXPECT_EQ(node->lastChunkTimestamp(), 77u);
  // The older chunk keeps its 0.
  EXPECT_EQ(node->chunks().front()->lastTimestamp(), 0u);
  EXPECT_EQ(timestamps(*node->chunks().back()), (std::vector<uint64_t>{20}));
}

TEST(SetLastTimestamp, StampsTheNewestSampleHeaderAndChunk) {
  auto node = doubleNode({{1, {10}}, {2, {20, 30}}});
  node->chunks().back()->setLastTimestamp(500);
  // The 5 is lower than both the chunk's 500 and the sample's 30 and still overwrites them: this
  // setter does not enforce rising time.
  node->setLastTimestamp(5);
  EXPECT_EQ(timestamps(*node->chunks().back()), (std::vector<uint64_t>{20, 5}));
  EXPECT_EQ(timestamps(*node->chunks().front()), (std::vector<uint64_t>{10}));
  EXPECT_EQ(node->lastChunkHeader()->changed_timestamp, 5u);
  EXPECT_EQ(node->lastChunkTimestamp(), 5u);

  // With no sample to stamp, the header and the chunk still take the time.
  auto empty = doubleNode({{1, {}}});
  empty->setLastTimestamp(8);
  EXPECT_EQ(empty->lastChunkHeader()->changed_timestamp, 8u);
  EXPECT_EQ(empty->lastChunkTimestamp(), 8u);

  qvData<CoreScopeWave> scope(true);
  scope.growBy(1);
  scope.lastDataChunk().samples.emplace_back();
  scope.setLastTimestamp(9);
  const CoreScopeWave& wave = scope.lastDataChunk().samples.back();
  EXPECT_EQ(wave.timestamp, 9u);
  EXPECT_EQ(wave.firstsampletimestamp, 9u);
  EXPECT_EQ(wave.triggertimestamp, 9u);
  // A scope wave takes the stamp in three fields of its own, and the header's change time stays 0.
  EXPECT_EQ(scope.lastChunkHeader()->changed_timestamp, 0u);
  EXPECT_EQ(scope.lastChunkTimestamp(), 9u);

  // A string can't hold a time, so only the chunk's last timestamp changes.
  qvData<std::string> strings(false, std::string("a"));
  strings.setLastTimestamp(3);
  EXPECT_EQ(strings.lastChunkTimestamp(), 3u);
  EXPECT_EQ(strings.lastChunkHeader()->changed_timestamp, 0u);

  qvData<FenwyDemodulatorVectorData> vectors(true);
  vectors.growBy(1);
  vectors.lastDataChunk().samples.emplace_back();
  vectors.setLastTimestamp(11);
  const auto& value = vectors.lastDataChunk().samples.back();
  // The derived record has a timestamp of its own that hides the base's, so the cast is needed to
  // reach the one that was stamped. The derived one stays 0.
  EXPECT_EQ(static_cast<const CoreVectorData&>(value).timestamp, 11u);
  EXPECT_EQ(value.timestamp, 0u);

  qvData<CoreSweeperWave> sweeps(true);
  sweeps.growBy(1);
  sweeps.lastDataChunk().samples.emplace_back();
  sweeps.setLastTimestamp(12);
  EXPECT_EQ(sweeps.lastDataChunk().samples.back().timestamp(), 12u);
}

TEST(AppendChunkCopy, CopyIsIndependentOfTheSource) {
  auto source = doubleNode({{3, {10}}});
  auto target = doubleNode({});
  target->appendChunkCopy(*source->chunks().back());
  // Changing the source header after the copy must not reach the target, which keeps creation
  // stamp 3.
  source->lastChunkHeader()->created_timestamp = 99;
  EXPECT_EQ(createdStamps(*target), (std::vector<uint64_t>{3}));
  EXPECT_NE(target->chunks().back(), source->chunks().back());
}

TEST(RemoveChunks, EmptyUnfinishedAndByCreationTime) {
  auto node = doubleNode({{1, {}}});
  node->removeEmptyChunks();
  EXPECT_EQ(node->chunkCount(), 0u);
  // On a node without chunks the removal does nothing, so callers need no check first.
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 0u);

  auto mixed = doubleNode({{1, {10}}, {2, {}}, {3, {30}}, {4, {}}});
  mixed->removeEmptyChunks();
  EXPECT_EQ(createdStamps(*mixed), (std::vector<uint64_t>{1, 3}));

  auto finished = doubleNode({{1, {}}, {2, {}}});
  finished->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
  finished->removeUnfinishedChunks();
  EXPECT_EQ(finished->chunkCount(), 2u);
  finished->lastChunkHeader()->setFlag(ChunkHeader::kFinished, false);
  // Only the newest chunk is dropped; the one stamped 1 stays without the test ever marking it
  // finished.
  finished->removeUnfinishedChunks();
  EXPECT_EQ(createdStamps(*finished), (std::vector<uint64_t>{1}));

  auto stamped = doubleNode({{1, {}}, {2, {}}, {2, {}}, {3, {}}});
  EXPECT_TRUE(stamped->removeChunk(3));
  EXPECT_EQ(createdStamps(*stamped), (std::vector<uint64_t>{1, 2, 2}));
  // Two chunks are stamped 2, and one call removes just one of them. The result is false because
  // the newest chunk remained.
  EXPECT_FALSE(stamped->removeChunk(2));
  EXPECT_EQ(createdStamps(*stamped), (std::vector<uint64_t>{1, 2}));
  EXPECT_FALSE(stamped->removeChunk(42));
  EXPECT_EQ(stamped->chunkCount(), 2u);
}

}  // namespace
}  // namespace vexal
