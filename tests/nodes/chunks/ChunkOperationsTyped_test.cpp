// The chunk operations over every container type: which chunk objects move, which are copied or
// emptied, the capacities after shrinking, the pieces of a split and the messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/support/TypedNodes.h"
#include "nodes/tree/StreamingTransition.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using namespace vexal::testing;  // NOLINT: helpers of this test only

template <typename Node>
class ChunkOps : public ::testing::Test {
 protected:
  using Sample = SampleOf<Node>;
  static constexpr bool kTimestamped = !std::is_same_v<Sample, std::string>;
  static constexpr bool kVector = std::is_base_of_v<CoreVectorData, Sample>;
};
TYPED_TEST_SUITE(ChunkOps, AllNodeTypes);

TYPED_TEST(ChunkOps, ShiftBufferRecyclesTheOldestChunkAsTheNewest) {
  auto node = typedNode<TypeParam>({{1}, {2}, {}});
  auto& chunks = node->chunks();
  auto a = chunks.front(), b = *std::next(chunks.begin()), c = chunks.back();
  for (uint64_t ts = 0; ts < 100; ++ts) c->samples.push_back(sampleAt<SampleOf<TypeParam>>(ts));
  c->setFillHoles(true);
  c->setLastTimestamp(5000);
  a->setDataLoss(true);
  a->setMinDelta(7);
  a->samples.reserve(1000);
  auto oldHeader = a->header;

  node->shiftBuffer();
  EXPECT_EQ(std::vector(chunks.begin(), chunks.end()), (std::vector{b, c, a}));
  EXPECT_TRUE(a->samples.empty());
  EXPECT_NE(a->header, oldHeader);
  EXPECT_TRUE(a->fillHoles());
  EXPECT_EQ(a->lastTimestamp(), 5000u);
  EXPECT_FALSE(a->dataLoss());
  EXPECT_EQ(a->minDelta(), 0u);
  EXPECT_EQ(a->samples.capacity(), 100u);
}

TYPED_TEST(ChunkOps, ShiftBufferNeedsTwoChunksAndKeepsASingleOne) {
  auto node = typedNode<TypeParam>({{1, 2}});
  auto only = node->chunks().front();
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
  EXPECT_EQ(test::thrownText<QVException>([&] { source->transfer(*target, 3); }),
            "Not enough chunks available to transfer.");
  EXPECT_EQ(source->chunkCount(), 0u);
  ASSERT_EQ(target->chunkCount(), 3u);
  EXPECT_EQ(*std::next(target->chunks().begin()), first);
  EXPECT_EQ(target->chunks().back(), second);
  EXPECT_EQ(stampOf(target->storedLastValue()), 42u);

  auto empty = typedNode<TypeParam>({});
  empty->transfer(*target, 0);
  EXPECT_EQ(target->chunkCount(), 3u);
}

TYPED_TEST(ChunkOps, TransferRefusesOtherTypesBeforeAnyChange) {
  auto source = typedNode<TypeParam>({{1}});
  auto other = otherTypeNode<TypeParam>();
  qvNodeNone none(true);
  for (auto op : {&qvNode::transfer, &qvNode::transferRecycle, &qvNode::transferAndClear}) {
    EXPECT_EQ(test::thrownText<QVException>([&] { ((*source).*op)(*other, 1); }),
              "Nodes of different types cannot be transferred.");
    EXPECT_EQ(test::thrownText<QVException>([&] { ((*source).*op)(none, 1); }),
              "Nodes of different types cannot be transferred.");
  }
  EXPECT_EQ(source->chunkCount(), 1u);
  EXPECT_EQ(other->chunkCount(), 0u);
}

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
  EXPECT_EQ(moved.removeSource, !TestFixture::kVector);
  auto* typed = dynamic_cast<qvData<SampleOf<TypeParam>>*>(moved.node.get());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(std::vector(typed->chunks().begin(), typed->chunks().end()), chunks);
  EXPECT_EQ(typed->path(), "/dev1/x");
  EXPECT_EQ(node->chunkCount(), 0u);
}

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
  EXPECT_EQ(destination.header, sourceHeader);
  EXPECT_EQ(sourceHeader->history_name, "mine");
  EXPECT_EQ(sourceHeader->history_color, 1u);
  EXPECT_EQ(sourceHeader->history_status, 0x4u);

  auto other = otherTypeNode<TypeParam>();
  other->growBy(1);
  source->moveFirstChunkData(*other);
  EXPECT_EQ(source->chunkCount(), 1u);

  source->moveFirstChunkData(*source);  // its own target, one chunk: the chunk is dropped
  EXPECT_EQ(source->chunkCount(), 0u);
}

TYPED_TEST(ChunkOps, RemovalsKeepTheOrder) {
  auto node = typedNode<TypeParam>({{}, {1}, {}, {2}});
  node->chunks().back()->header->flags = ChunkHeader::kFinished;
  node->removeUnfinishedChunks();
  EXPECT_EQ(node->chunkCount(), 4u);
  node->removeEmptyChunks();
  ASSERT_EQ(node->chunkCount(), 2u);
  EXPECT_EQ(node->chunkHeaderAt(0)->created_timestamp, 2u);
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
    EXPECT_EQ(stampsOf<Piece>(*first.chunks().front()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
    EXPECT_EQ(first.chunks().front()->header->created_timestamp, 1u);
    EXPECT_NE(first.chunks().front()->header, node->chunks().front()->header);
  }
  EXPECT_EQ(stampsOf<TypeParam>(*node->chunks().front()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
  if constexpr (TestFixture::kTimestamped)
    EXPECT_EQ(test::thrownText<QVException>([&] { node->split(pieces, {}, "dev1"); }), "No chunk available to split.");
  EXPECT_EQ(test::thrownText<QVException>(
                [&] { typedNode<TypeParam>({})->split(pieces, {makeTransition(1, true)}, "dev1"); }),
            "No chunk available to split.");
}

TYPED_TEST(ChunkOps, ClearLastBufferKeepsContinuityAndTheLastSample) {
  auto node = typedNode<TypeParam>({{1}, {}});
  auto& last = *node->chunks().back();
  for (uint64_t ts = 1; ts <= 11; ++ts) last.samples.push_back(sampleAt<SampleOf<TypeParam>>(ts * 10));
  last.samples.reserve(50);
  last.setDataLoss(true);
  last.setMinDelta(10);
  last.setLastTimestamp(990);
  last.setDetectLoss(true);
  auto oldHeader = last.header;
  node->clearLastBuffer();
  EXPECT_TRUE(last.samples.empty());
  EXPECT_EQ(last.samples.capacity(), 22u);
  EXPECT_FALSE(last.dataLoss());
  EXPECT_EQ(last.minDelta(), 0u);
  EXPECT_EQ(last.lastTimestamp(), 990u);
  EXPECT_TRUE(last.detectLoss());
  EXPECT_NE(last.header, oldHeader);
  EXPECT_EQ(stampOf(node->storedLastValue()), 110u);
  EXPECT_EQ(node->chunks().front()->samples.size(), 1u);
}

TYPED_TEST(ChunkOps, AppendToDataChunkContinuesTheWindow) {
  auto source = typedNode<TypeParam>({{10, 20, 30, 40, 50}});
  auto node = typedNode<TypeParam>({{30}});
  if constexpr (TestFixture::kTimestamped) {
    EXPECT_FALSE(node->appendToDataChunk(source.get(), 25, 50, 0, false));
    EXPECT_EQ(stampsOf<TypeParam>(*node->chunks().back()), (std::vector<uint64_t>{30, 40}));
    auto extended = typedNode<TypeParam>({{30}});
    EXPECT_FALSE(extended->appendToDataChunk(source.get(), 25, 50, 0, true));
    EXPECT_EQ(stampsOf<TypeParam>(*extended->chunks().back()), (std::vector<uint64_t>{30, 40, 50}));
    auto late = typedNode<TypeParam>({{30}});
    EXPECT_TRUE(late->appendToDataChunk(source.get(), 35, 50, 0, false));
    EXPECT_EQ(late->chunkCount(), 2u);
    for (auto fresh : {typedNode<TypeParam>({}), typedNode<TypeParam>({{}})}) {
      EXPECT_TRUE(fresh->appendToDataChunk(source.get(), 0, 100, 0, false));
      EXPECT_EQ(stampsOf<TypeParam>(*fresh->chunks().back()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
    }
  } else {
    EXPECT_FALSE(node->appendToDataChunk(source.get(), 25, 50, 0, false));
    EXPECT_EQ(node->chunks().back()->samples.size(), 1u);
  }
}

TYPED_TEST(ChunkOps, SetLastTimestampStampsByType) {
  using Sample = SampleOf<TypeParam>;
  auto node = typedNode<TypeParam>({{1}, {2, 3}});
  node->setLastTimestamp(7);
  const auto& last = *node->chunks().back();
  EXPECT_EQ(last.lastTimestamp(), 7u);
  EXPECT_EQ(stampOf(last.samples.front()), 3u - 1u);
  EXPECT_EQ(stampOf(node->chunks().front()->samples.front()), 1u);
  const bool stampsHeader = TestFixture::kTimestamped && !std::is_same_v<Sample, CoreScopeWave>;
  EXPECT_EQ(last.header->changed_timestamp, stampsHeader ? 7u : 0u);
  if constexpr (TestFixture::kTimestamped)
    EXPECT_EQ(stampOf(last.samples.back()), 7u);
  else
    EXPECT_EQ(last.samples.back(), "3");
  if constexpr (std::is_same_v<Sample, CoreScopeWave>) {
    EXPECT_EQ(last.samples.back().firstsampletimestamp, 7u);
    EXPECT_EQ(last.samples.back().triggertimestamp, 7u);
  }
  EXPECT_EQ(test::thrownText<QVException>([] { typedNode<TypeParam>({})->setLastTimestamp(1); }),
            "Accessing last data chunk on empty data.");
}

TEST(ChunkTimestamp, SweeperChunkStampsWaveAndHeaderButNotItsLastTimestamp) {
  qvDataChunk<CoreSweeperWave> chunk;
  chunk.push_back(sampleAt<CoreSweeperWave>(1));
  chunk.setLastTimestamp(5);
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
  EXPECT_EQ(test::thrownText<QVException>([&] { none.push_back(1.0); }), "Illegal mixing of types.");
  EXPECT_EQ(target->chunkCount(), 1u);
  EXPECT_EQ(target->chunks().front()->samples.size(), 1u);
  EXPECT_TRUE(pieces.empty());
  none.resizeChunks(5);
  none.setThrowOnLoss(true);
  none.setLastTimestamp(4);
  none.setLastChunkTimestamp(4);
  uint64_t ts = 3;
  EXPECT_TRUE(none.alignToTimestamp(ts));
  EXPECT_EQ(none.chunkCount(), 0u);

  none.setPath("/dev1/x");
  none.setTimeBase(2.0);
  MovedNode moved = none.moveToNewNode();
  ASSERT_NE(dynamic_cast<qvNodeNone*>(moved.node.get()), nullptr);
  EXPECT_TRUE(moved.removeSource);
  EXPECT_EQ(moved.node->path(), "/dev1/x");
  EXPECT_EQ(moved.node->timeBase(), 2.0);
}

TEST(ChunkOpsVector, WaveformVectorNodesPassAsPlainVectorNodes) {
  auto waveform = typedNode<qvData<FenwyWaveformVectorData>>({{1}});
  auto plain = typedNode<qvData<CoreVectorData>>({{2}});
  waveform->transfer(*plain, 1);
  EXPECT_EQ(plain->chunkCount(), 2u);
  plain->transfer(*waveform, 2);
  EXPECT_EQ(waveform->chunkCount(), 2u);
  std::vector<std::shared_ptr<qvNode>> pieces;
  StreamingTransition all;
  all.start = true;
  waveform->split(pieces, {all}, "");
  ASSERT_EQ(pieces.size(), 1u);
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
  auto other = typedNode<qvData<CoreDouble>>({});
  uint64_t ts = 1;
  EXPECT_TRUE(other->alignToTimestamp(ts));
  auto empty = typedNode<qvData<CoreDemodSample>>({});
  EXPECT_EQ(test::thrownText<QVException>([&] { empty->alignToTimestamp(ts); }),
            "Accessing last data chunk on empty data.");
}

}  // namespace
}  // namespace vexal
