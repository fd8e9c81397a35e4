// The chunk operations over every container type (shifting and transferring chunks): which chunk
// objects move, which are kept, and the messages; and the operations of single node types.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/chunks/ChunkOperationsFixture.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/tree/StreamingTransition.h"
#include "support/ThrownText.h"

namespace vexal::testing {

// Nodes of each container type shift and transfer their chunks, and shared pointers taken
// beforehand tell whether the same chunk objects arrive or new ones. The refusals matter as much
// as the moves: a type mismatch is found before anything changes, whereas a shortage of chunks is
// reported after the available ones have gone over. The later tests cover single node types: the
// null node, which has no chunks at all, vector nodes that accept each other's chunks, and
// demodulator nodes that trim to a timestamp.
TYPED_TEST(ChunkOps, ShiftBufferRecyclesTheOldestChunkAsTheNewest) {
  auto node = typedNode<TypeParam>({{1}, {2}, {}});
  // This is a reference to the node's own list, so it shows the new order after the shift.
  auto& chunks = node->chunks();
  auto a = chunks.front(), b = *std::next(chunks.begin()), c = chunks.back();
  // The newest chunk ends with 100 samples, and that size becomes the recycled chunk's capacity
  // below.
  for (uint64_t ts = 0; ts < 100; ++ts) c->samples.push_back(sampleAt<SampleOf<TypeParam>>(ts));
  c->setFillHoles(true);
  c->setLastTimestamp(5000);
  a->setDataLoss(true);
  a->setMinDelta(7);
  a->samples.reserve(1000);
  auto oldHeader = a->header;

  node->shiftBuffer();
  // The oldest chunk object moves to the end instead of being freed and replaced.
  EXPECT_EQ(std::vector(chunks.begin(), chunks.end()), (std::vector{b, c, a}));
  EXPECT_TRUE(a->samples.empty());
  // A fresh header keeps whoever still holds the old one from seeing the recycled chunk's changes.
  EXPECT_NE(a->header, oldHeader);
  // Hole filling and the last timestamp 5000 come from the former newest chunk, so continuity
  // carries on; the chunk's own data loss and minimum delta are reset.
  EXPECT_TRUE(a->fillHoles());
  EXPECT_EQ(a->lastTimestamp(), 5000u);
  EXPECT_FALSE(a->dataLoss());
  EXPECT_EQ(a->minDelta(), 0u);
  // The reserved 1000 is more than twice the 100 samples needed, so the storage is cut down to
  // 100.
  EXPECT_EQ(a->samples.capacity(), 100u);
}

TYPED_TEST(ChunkOps, ShiftBufferNeedsTwoChunksAndKeepsASingleOne) {
  auto node = typedNode<TypeParam>({{1, 2}});
  auto only = node->chunks().front();
  // One chunk is too few to shift, and the message is the same as for no chunk. The chunk and its
  // two samples must survive the failure.
  EXPECT_EQ(test::thrownText<QVException>([&] { node->shiftBuffer(); }), "Accessing last data chunk on empty data.");
  ASSERT_EQ(node->chunkCount(), 1u);
  EXPECT_EQ(node->chunks().front(), only);
  EXPECT_EQ(only->samples.size(), 2u);
  auto none = typedNode<TypeParam>({});
  EXPECT_EQ(test::thrownText<QVException>([&] { none->shiftBuffer(); }), "Accessing last data chunk on empty data.");
}

TYPED_TEST(ChunkOps, TransferMovesTheSameChunkObjectsAndTheLastValue) {
  auto source = typedNode<TypeParam>({{1}, {2}});
  source->storedLastValue() = sampleAt<SampleOf<TypeParam>>(42);
  auto target = typedNode<TypeParam>({{9}});
  auto first = source->chunks().front(), second = source->chunks().back();
  // Asking for 3 with 2 available throws only after both have moved: the target grows from 1 to 3
  // and the source is empty. A caller that catches this must not expect an unchanged source.
  EXPECT_EQ(test::thrownText<QVException>([&] { source->transfer(*target, 3); }),
            "Not enough chunks available to transfer.");
  EXPECT_EQ(source->chunkCount(), 0u);
  ASSERT_EQ(target->chunkCount(), 3u);
  EXPECT_EQ(*std::next(target->chunks().begin()), first);
  EXPECT_EQ(target->chunks().back(), second);
  EXPECT_EQ(stampOf(target->storedLastValue()), 42u);

  auto empty = typedNode<TypeParam>({});
  // A request for zero chunks succeeds even on an empty source.
  empty->transfer(*target, 0);
  EXPECT_EQ(target->chunkCount(), 3u);
}

TYPED_TEST(ChunkOps, TransferRefusesOtherTypesBeforeAnyChange) {
  auto source = typedNode<TypeParam>({{1}});
  auto other = otherTypeNode<TypeParam>();
  qvNodeNone none(true);
  // The three operations share one signature, so one loop of member pointers proves that they
  // refuse alike.
  for (auto op : {&qvNode::transfer, &qvNode::transferRecycle, &qvNode::transferAndClear}) {
    EXPECT_EQ(test::thrownText<QVException>([&] { ((*source).*op)(*other, 1); }),
              "Nodes of different types cannot be transferred.");
    EXPECT_EQ(test::thrownText<QVException>([&] { ((*source).*op)(none, 1); }),
              "Nodes of different types cannot be transferred.");
  }
  // The source still has its chunk after six refusals, so the type check comes before any move.
  EXPECT_EQ(source->chunkCount(), 1u);
  EXPECT_EQ(other->chunkCount(), 0u);
}

}  // namespace vexal::testing

namespace vexal {
namespace {

using namespace vexal::testing;  // NOLINT: helpers of this test only

TEST(ChunkTimestamp, SweeperChunkStampsWaveAndHeaderButNotItsLastTimestamp) {
  qvDataChunk<CoreSweeperWave> chunk;
  chunk.push_back(sampleAt<CoreSweeperWave>(1));
  chunk.setLastTimestamp(5);
  // Stamping reaches the newest wave and the header, while the chunk's own last timestamp keeps
  // the 5 set before.
  chunk.setTimestamp(9);
  EXPECT_EQ(stampOf(chunk.samples.back()), 9u);
  EXPECT_EQ(chunk.header->changed_timestamp, 9u);
  EXPECT_EQ(chunk.lastTimestamp(), 5u);
}

TEST(ChunkOpsNone, NullNodeRefusesTheChunkOperationsAndLeavesTargetsAlone) {
  qvNodeNone none(true);
  auto target = typedNode<qvData<CoreDouble>>({{1}});
  const std::string text = "qvNodeNone does not contain data chunks.";
  std::vector<std::shared_ptr<qvNode>> pieces;
  // Operations that need a chunk throw one common text here, even when the target is a null node
  // too.
  EXPECT_EQ(test::thrownText<QVException>([&] { none.shiftBuffer(); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.clearLastBuffer(); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.split(pieces, {StreamingTransition{}}, "dev1"); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.transfer(*target, 1); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.transferRecycle(*target, 1); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.transferAndClear(*std::make_shared<qvNodeNone>(true), 1); }),
            text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.moveFirstChunkData(*target); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.appendToDataChunk(target.get(), 0, 1, 0, false); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.setLastContinuousTime(ContinuousTime()); }), text);
  EXPECT_EQ(test::thrownText<QVException>([&] { none.removeChunk(1); }), text);
  // Appending a value fails with the text for mixed types, not with the one about chunks.
  EXPECT_EQ(test::thrownText<QVException>([&] { none.push_back(1.0); }), "Illegal mixing of types.");
  EXPECT_EQ(target->chunkCount(), 1u);
  EXPECT_EQ(target->chunks().front()->samples.size(), 1u);
  EXPECT_TRUE(pieces.empty());
  // Resizing and the plain setters are accepted without effect, so code that walks over mixed
  // nodes need not single out the null node; the count stays 0.
  none.resizeChunks(5);
  none.setThrowOnLoss(true);
  none.setLastTimestamp(4);
  none.setLastChunkTimestamp(4);
  uint64_t ts = 3;
  EXPECT_TRUE(none.alignToTimestamp(ts));
  EXPECT_EQ(none.chunkCount(), 0u);

  none.setPath("/dev1/x");
  none.setTimeBase(2.0);
  // The move yields a second null node that takes path and time base along, and it allows the
  // source to be removed.
  MovedNode moved = none.moveToNewNode();
  ASSERT_NE(dynamic_cast<qvNodeNone*>(moved.node.get()), nullptr);
  EXPECT_TRUE(moved.removeSource);
  EXPECT_EQ(moved.node->path(), "/dev1/x");
  EXPECT_EQ(moved.node->timeBase(), 2.0);
}

TEST(ChunkOpsVector, WaveformVectorNodesPassAsPlainVectorNodes) {
  auto waveform = typedNode<qvData<FenwyWaveformVectorData>>({{1}});
  auto plain = typedNode<qvData<CoreVectorData>>({{2}});
  // Vector chunks pass in both directions: one goes over to make 2, then both come back to the
  // emptied waveform node.
  waveform->transfer(*plain, 1);
  EXPECT_EQ(plain->chunkCount(), 2u);
  plain->transfer(*waveform, 2);
  EXPECT_EQ(waveform->chunkCount(), 2u);
  std::vector<std::shared_ptr<qvNode>> pieces;
  StreamingTransition all;
  all.start = true;
  waveform->split(pieces, {all}, "");
  ASSERT_EQ(pieces.size(), 1u);
  // Pieces split from a waveform node are plain vector nodes, so their exact type differs from the
  // source's.
  EXPECT_EQ(typeid(*pieces[0]), typeid(qvData<CoreVectorData>));
}

TEST(AlignToTimestamp, DemodulatorChunksAlign) {
  struct Case {
    uint64_t ts;
    bool grid;
    bool result;
    uint64_t tsAfter;
    std::size_t kept;
  };
  // The chunk holds 100 to 130 in steps of 10. Without the grid, 125 moves up to the next sample,
  // 130, leaving one; with it, 125 rounds down to 100 + 2 * 10 = 120, leaving two. A time before
  // the first sample fails but is set to 100, and one past the last sample fails unchanged;
  // neither drops samples.
  for (const Case& c : std::vector<Case>{{5, false, false, 100, 4},
                                         {100, false, true, 100, 4},
                                         {125, false, true, 130, 1},
                                         {125, true, true, 120, 2},
                                         {135, false, false, 135, 4},
                                         {139, true, true, 130, 1},
                                         {140, true, false, 140, 4}}) {
    SCOPED_TRACE(c.ts);
    auto node = typedNode<qvData<CoreDemodSample>>({{100, 110, 120, 130}});
    node->chunks().back()->setFillHoles(c.grid);
    node->chunks().back()->setMinDelta(10);
    uint64_t ts = c.ts;
    EXPECT_EQ(node->alignToTimestamp(ts), c.result);
    EXPECT_EQ(ts, c.tsAfter);
    EXPECT_EQ(node->chunks().back()->samples.size(), c.kept);
  }
  // A node of doubles reports success even with no chunks, whereas a demodulator node needs a
  // newest chunk and throws.
  auto other = typedNode<qvData<CoreDouble>>({});
  uint64_t ts = 1;
  EXPECT_TRUE(other->alignToTimestamp(ts));
  auto empty = typedNode<qvData<CoreDemodSample>>({});
  EXPECT_EQ(test::thrownText<QVException>([&] { empty->alignToTimestamp(ts); }),
            "Accessing last data chunk on empty data.");
}

}  // namespace
}  // namespace vexal
