// Node accessors, growth, loss switches and cutting time windows into new chunks.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/support/NodeFixtures.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::ChunkSpec;
using testing::doubleNode;
using testing::timestamps;

// Checks how nodes grow, pass loss switches on, report their last value and cut a time window out
// of another node. Most tests build nodes with doubleNode, whose entries give a chunk's creation
// stamp and its sample timestamps, then call the node and read its chunks back. The switches live
// in the chunks and not in the node, so the order of growing and setting matters. Failures are
// compared by their full text, and this constant is the one that accessors of the last chunk
// share.
const std::string kNoChunk = "Accessing last data chunk on empty data.";

// A new chunk copies the fill and detect switches and the last timestamp from the chunk before it,
// while the minimum delta and the loss mark start afresh.
TEST(GrowBy, NewChunksInheritTheSwitchesOfTheLastChunk) {
  auto node = doubleNode({});
  node->growBy(3);
  ASSERT_EQ(node->chunkCount(), 3u);
  // Headers must be separate objects, or a name or stamp written for one chunk would show up in
  // its neighbours.
  EXPECT_NE(node->chunkHeaderAt(0), node->chunkHeaderAt(1));
  EXPECT_NE(node->chunkHeaderAt(1), node->chunkHeaderAt(2));

  auto& last = *node->chunks().back();
  last.setFillHoles(true);
  last.setDetectLoss(true);
  last.setLastTimestamp(1000);
  // The minimum delta and the loss mark get values unlike those expected below, so 0 and false on
  // the grown chunk prove a reset rather than a copy.
  last.setMinDelta(8);
  last.setDataLoss(true);
  node->growBy(1);
  const auto& grown = *node->chunks().back();
  EXPECT_TRUE(grown.fillHoles() && grown.detectLoss());
  EXPECT_EQ(grown.lastTimestamp(), 1000u);
  EXPECT_EQ(grown.minDelta(), 0u);
  EXPECT_FALSE(grown.dataLoss());
  // Growing by zero is allowed and adds nothing: 3 chunks from the first call plus 1 from the
  // second stay 4.
  node->growBy(0);
  EXPECT_EQ(node->chunkCount(), 4u);
}

// The setters write into the chunks that exist at the time of the call, and later chunks take the
// values over from the last one.
TEST(LossSwitches, SetEveryChunkAndLaterChunksInherit) {
  auto node = doubleNode({{}, {}});
  node->setFillHoles(true);
  node->setDetectLoss(true);
  node->setThrowOnLoss(true);
  for (const auto& chunk : node->chunks())
    EXPECT_TRUE(chunk->fillHoles() && chunk->detectLoss() && chunk->throwOnLoss());
  node->growBy(1);
  EXPECT_TRUE(node->chunks().back()->fillHoles());
  // There are 3 chunks by now, so resizing to 5 adds two, which inherit in the same way as with
  // growBy.
  node->resizeChunks(5);
  EXPECT_TRUE(node->chunks().back()->throwOnLoss());

  // With no chunk there is no place to keep the switch, so the setting is lost and the first chunk
  // starts without it. Callers have to add a chunk before they set switches.
  auto empty = doubleNode({});
  empty->setThrowOnLoss(true);
  empty->growBy(1);
  EXPECT_FALSE(empty->chunks().back()->throwOnLoss());
}

TEST(Accessors, EmptinessAndTheLastValue) {
  auto node = doubleNode({{1, {}}});
  // empty() asks whether there are chunks, allChunksEmpty() whether they hold samples. One chunk
  // without samples therefore answers false to the first and true to the second.
  EXPECT_FALSE(node->empty());
  EXPECT_TRUE(node->allChunksEmpty());
  node->storedLastValue() = CoreDouble(5, 0.5);
  // The newest chunk has no samples, so the stored value 0.5 is the answer. The samples at 10 and
  // 20 in the earlier chunk are not searched.
  auto withEarlierSamples = doubleNode({{1, {10, 20}}, {2, {}}});
  withEarlierSamples->storedLastValue() = CoreDouble(5, 0.5);
  EXPECT_EQ(withEarlierSamples->lastValue().value, 0.5);
  EXPECT_EQ(withEarlierSamples->lastValueAsDouble(), 0.5);
  // As soon as the newest chunk holds a sample, that sample takes precedence over the stored
  // value.
  withEarlierSamples->chunks().back()->samples.push_back(CoreDouble(30, 3.0));
  EXPECT_EQ(withEarlierSamples->lastValue().value, 3.0);
  EXPECT_EQ(withEarlierSamples->lastValueAsDouble(), 3.0);

  qvData<CoreInteger> integer(false, CoreInteger(-5));
  EXPECT_EQ(integer.lastValueAsDouble(), -5.0);
  // A demodulator sample has no single number to offer, so the conversion answers NaN instead of
  // throwing.
  qvData<CoreDemodSample> demod(true);
  EXPECT_TRUE(std::isnan(demod.lastValueAsDouble()));
}

// Getters and setters alike throw when there is no chunk, so a caller gets neither a made-up
// default nor a silently dropped write.
TEST(Accessors, LastChunkAccessorsNeedAChunk) {
  auto node = doubleNode({});
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->lastChunkMinDelta(); }), kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->lastChunkHeader(); }), kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->lastChunkTimestamp(); }), kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->lastDataChunk(); }), kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->setLastChunkHeader(std::make_shared<ChunkHeader>()); }),
            kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->setLastContinuousTime(ContinuousTime()); }), kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->setLastTimestamp(1); }), kNoChunk);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->setLastChunkTimestamp(1); }), kNoChunk);
}

TEST(Accessors, ChunkHeadersByIndex) {
  auto node = doubleNode({{4, {}}, {5, {}}});
  EXPECT_EQ(node->chunkHeaderAt(1)->created_timestamp, 5u);
  // The returned header is the one the chunk itself holds, so a change made through it is visible
  // in the chunk.
  node->chunkHeaderAt(0)->history_name = "first";
  EXPECT_EQ(node->chunks().front()->header->history_name, "first");
  EXPECT_EQ(node->lastChunkHeader(), node->chunks().back()->header);
  // With two chunks the valid indexes are 0 and 1, which makes 2 the first one out of range.
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node->chunkHeaderAt(2); }),
            "Chunk header index 2 is out of range for 2 chunks.");
}

TEST(Accessors, EmptySamples) {
  qvData<CoreDemodSample> demod(true);
  EXPECT_TRUE(demod.isEmptySample(CoreDemodSample()));
  CoreDemodSample stamped;
  // A timestamp alone is enough to make a demodulator sample count as filled.
  stamped.timestamp = 1;
  EXPECT_FALSE(demod.isEmptySample(stamped));
  qvData<CoreAuxInSample> aux(true);
  EXPECT_TRUE(aux.isEmptySample(CoreAuxInSample()));
  qvData<CoreDouble> dbl(true);
  // A default CoreDouble does not count as empty, unlike the default demodulator and auxiliary
  // input samples above.
  EXPECT_FALSE(dbl.isEmptySample(CoreDouble()));
}

// One window to cut, with the start included and the end excluded. With extend set, the nearest
// sample on either side of the window is taken as well.
struct WindowCase {
  uint64_t start, end;
  bool extend;
  std::vector<uint64_t> expected;
};

// GoogleTest finds this printer through the namespace of its argument, so it has to stay beside
// the type.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << "[" << c.start << ", " << c.end << ")" << (c.extend ? " extended" : "");
}

class MakeDataChunk : public ::testing::TestWithParam<WindowCase> {};

TEST_P(MakeDataChunk, CutsTheWindow) {
  auto source = doubleNode({{1, {10, 20, 30, 40}}});
  auto target = doubleNode({});
  // The result is true and a chunk is added even for windows that catch no sample, so the return
  // value does not tell whether data was found.
  EXPECT_TRUE(target->makeDataChunk(source.get(), GetParam().start, GetParam().end, 77, GetParam().extend));
  ASSERT_EQ(target->chunkCount(), 1u);
  EXPECT_EQ(timestamps(*target->chunks().back()), GetParam().expected);
  EXPECT_EQ(target->chunks().back()->trigger(), 77u);
}

// From 10, 20, 30, 40 the window [20, 40) takes 20 and 30, and extending adds 10 and 40. [0, 25)
// extended takes 10 and 20 plus 30, with nothing before to add. A window without samples stays
// empty even when extended: [0, 5) does not fetch 10.
INSTANTIATE_TEST_SUITE_P(Table, MakeDataChunk,
                         ::testing::Values(WindowCase{20, 40, false, {20, 30}},
                                           WindowCase{20, 40, true, {10, 20, 30, 40}}, WindowCase{0, 5, false, {}},
                                           WindowCase{0, 5, true, {}}, WindowCase{50, 60, false, {}},
                                           WindowCase{50, 60, true, {}}, WindowCase{0, 25, true, {10, 20, 30}}));

TEST(MakeDataChunkEdges, WindowsOfEverySourceChunkGoIntoOneNewChunk) {
  auto source = doubleNode({{1, {10, 20}}, {2, {30, 40}}});
  source->chunks().front()->header->history_name = "source";
  auto target = doubleNode({{9, {}}});
  // The window [15, 35) takes 20 from the first source chunk and 30 from the second and joins them
  // in one chunk behind the one the target already has.
  EXPECT_TRUE(target->makeDataChunk(source.get(), 15, 35, 0, false));
  EXPECT_EQ(target->chunkCount(), 2u);
  EXPECT_EQ(timestamps(*target->chunks().back()), (std::vector<uint64_t>{20, 30}));
  // The new chunk does not take over the history name of the source header.
  EXPECT_TRUE(target->lastChunkHeader()->history_name.empty());
  EXPECT_TRUE(target->makeDataChunk(source.get(), 100, 200, 0, true));
  EXPECT_EQ(target->chunkCount(), 3u);
}

TEST(MakeDataChunkEdges, TimestampsAcrossTheCounterWrap) {
  const uint64_t top = UINT64_MAX;
  auto source = doubleNode({{1, {top - 20, top - 10, 5, 15}}});
  auto target = doubleNode({});
  // The start is numerically larger than the end because the window spans the wrap. Both top - 10
  // and 5 lie inside, while top - 20 and 15 lie outside. A plain start <= t && t < end test would
  // find nothing here.
  target->makeDataChunk(source.get(), top - 15, 10, 0, false);
  EXPECT_EQ(timestamps(*target->chunks().back()), (std::vector<uint64_t>{top - 10, 5}));
}

TEST(MakeDataChunkEdges, WrongSourceIsRefusedBeforeAnythingChanges) {
  auto target = doubleNode({});
  qvData<CoreInteger> integers(true);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { target->makeDataChunk(&integers, 0, 1, 0, false); }),
            "A data chunk can only be made from a node of the same type.");
  // A null source is reported with the same text as a source of another type.
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { target->makeDataChunk(nullptr, 0, 1, 0, false); }),
            "A data chunk can only be made from a node of the same type.");
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { target->makeDataChunk(target.get(), 0, 1, 0, false); }),
            "A node cannot make a data chunk out of itself.");
  // None of the three refusals may leave a chunk behind.
  EXPECT_EQ(target->chunkCount(), 0u);

  qvData<std::string> strings(false);
  qvData<std::string> other(false, std::string("x"));
  // String nodes cannot be cut by time: they answer false instead of throwing, and no chunk is
  // added.
  EXPECT_FALSE(strings.makeDataChunk(&other, 0, 1, 0, false));
  EXPECT_EQ(strings.chunkCount(), 0u);
}

}  // namespace
}  // namespace vexal
