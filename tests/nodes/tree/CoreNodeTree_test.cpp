// Whole-tree operations: chunk count, the merge walk of copies and transfers, and splitting.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/support/NodeFixtures.h"
#include "nodes/tree/CoreNodeTree.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::doubleNode;
using testing::timestamps;

// Lists the paths in the tree's own iteration order, so comparing with a literal list checks the
// order as well as the content.
std::vector<std::string> pathsOf(const CoreNodeTree& tree) {
  std::vector<std::string> out;
  for (const auto& [path, node] : tree) out.push_back(path);
  return out;
}

// Walks the tree in the same order as pathsOf(), so entry i of both lists belongs to the same
// node.
std::vector<uint64_t> chunkCounts(const CoreNodeTree& tree) {
  std::vector<uint64_t> out;
  for (const auto& [path, node] : tree) out.push_back(node->chunkCount());
  return out;
}

// Builds a cut for a single device. `start` true begins a piece at `ts`, false ends one there.
StreamingTransition transition(uint64_t ts, bool start, const std::string& device = "dev1") {
  StreamingTransition t;
  t.deviceTimestamps = {{device, ts}};
  t.start = start;
  return t;
}

// "/b" is inserted first with one chunk, yet the answer is the three chunks of "/a": first means
// first in path order, not in order of insertion. An empty tree counts 0.
TEST(CoreNodeTree, ChunkCountComesFromTheFirstNode) {
  CoreNodeTree tree;
  EXPECT_EQ(tree.chunkCount(), 0u);
  tree["/b"] = doubleNode({{1, {}}});
  tree["/a"] = doubleNode({{1, {}}, {2, {}}, {3, {}}});
  EXPECT_EQ(tree.chunkCount(), 3u);
  CoreNodeTree copy = tree;
  EXPECT_EQ(copy["/a"], tree["/a"]);  // copies share the nodes
}

// The source paths fall between those of the target, so the merge walk meets target-only nodes
// before, between and after them. Nodes missing from the target are created, and the target's own
// empty nodes grow to the source's two chunks.
TEST(CoreNodeTree, CopyToGrowsTheNodesTheSourceLacks) {
  CoreNodeTree source, target;
  source["/b"] = doubleNode({{1, {10}}, {2, {20}}});
  source["/d"] = doubleNode({{1, {30}}, {2, {40}}});
  target["/a"] = doubleNode({});
  target["/c"] = doubleNode({});
  target["/e"] = doubleNode({});  // after the last source path: kept in step as well
  source.copyTo(target);
  EXPECT_EQ(pathsOf(target), (std::vector<std::string>{"/a", "/b", "/c", "/d", "/e"}));
  EXPECT_EQ(chunkCounts(target), (std::vector<uint64_t>{2, 2, 2, 2, 2}));
  auto& b = dynamic_cast<qvData<CoreDouble>&>(*target["/b"]);
  EXPECT_EQ(timestamps(*b.chunks().back()), (std::vector<uint64_t>{20}));
  // The copy has chunk objects of its own, unlike transfer(), which passes on the same ones.
  EXPECT_NE(b.chunks().back(), dynamic_cast<qvData<CoreDouble>&>(*source["/b"]).chunks().back());
}

// "/b" has one chunk where "/a" has two, so the walk throws there. Nothing is rolled back: "/a"
// stays copied with both chunks, and "/c" is never reached.
TEST(CoreNodeTree, CopyToStopsAtANodeWithAnotherChunkCount) {
  CoreNodeTree source, target;
  source["/a"] = doubleNode({{1, {10}}, {2, {20}}});
  source["/b"] = doubleNode({{1, {10}}});
  source["/c"] = doubleNode({{1, {10}}, {2, {20}}});
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source.copyTo(target); }),
            "Not enough or too many chunks available to copy.");
  EXPECT_EQ(target["/a"]->chunkCount(), 2u);
  EXPECT_EQ(target.count("/c"), 0u);
}

// Target nodes that the source lacks are treated by their chunk count. "/a" and "/z" hold none and
// are erased; "/a2" and "/z2" hold one and grow by the one transferred, to two. Each kind occurs
// both before and after "/b", so both ends of the walk are covered.
TEST(CoreNodeTree, TransferRemovesEmptyTargetNodesAndGrowsTheOthers) {
  CoreNodeTree source, target;
  source["/b"] = doubleNode({{1, {10}}, {2, {20}}});
  target["/a"] = doubleNode({});
  target["/a2"] = doubleNode({{7, {}}});
  target["/z"] = doubleNode({});
  target["/z2"] = doubleNode({{8, {}}});
  // Keeps the front chunk's pointer from before the transfer, to compare its identity with what
  // arrives in the target.
  auto moved = dynamic_cast<qvData<CoreDouble>&>(*source["/b"]).chunks().front();
  source.transfer(target, 1);
  EXPECT_EQ(pathsOf(target), (std::vector<std::string>{"/a2", "/b", "/z2"}));
  EXPECT_EQ(chunkCounts(target), (std::vector<uint64_t>{2, 1, 2}));
  EXPECT_EQ(dynamic_cast<qvData<CoreDouble>&>(*target["/b"]).chunks().front(), moved);  // the same object
  EXPECT_EQ(source["/b"]->chunkCount(), 1u);
}

TEST(CoreNodeTree, TransferAndClearHandsOverEmptiedChunks) {
  CoreNodeTree source, target;
  source["/b"] = doubleNode({{1, {10}}, {2, {20}}});
  source.transferAndClear(target, 1);
  EXPECT_TRUE(target["/b"]->allChunksEmpty());
  EXPECT_EQ(target["/b"]->chunkCount(), 1u);
  // The first call left one chunk in the source, so asking for two throws.
  EXPECT_THROW(source.transferAndClear(target, 2), QVAPIException);
}

// An empty source ends all three operations early: even the chunkless "/a", which a transfer from
// a filled source would erase, stays as it is.
TEST(CoreNodeTree, EmptySourceChangesNothing) {
  CoreNodeTree source, target;
  target["/a"] = doubleNode({});
  source.transfer(target, 1);
  source.transferAndClear(target, 1);
  source.copyTo(target);
  EXPECT_EQ(pathsOf(target), (std::vector<std::string>{"/a"}));
  EXPECT_EQ(target["/a"]->chunkCount(), 0u);
}

TEST(CoreNodeTree, GrowAllAndShiftBuffers) {
  CoreNodeTree tree;
  tree["/a"] = doubleNode({{1, {10}}, {2, {20}}});
  tree["/b"] = doubleNode({{1, {10}}, {2, {20}}});
  tree.growAll();
  EXPECT_EQ(chunkCounts(tree), (std::vector<uint64_t>{3, 3}));
  tree.shiftBuffers();
  // Before the shift the stamps are 1, 2, 0. The shift drops the front one and leaves a blank
  // chunk at the back, so the count stays three.
  EXPECT_EQ(testing::createdStamps(*tree["/b"]), (std::vector<uint64_t>{2, 0, 0}));
  tree["/c"] = std::make_shared<qvNodeNone>(false);
  // A qvNodeNone cannot grow, so one such node makes growAll() throw.
  EXPECT_THROW(tree.growAll(), QVException);
}

// The cuts end a piece at 15, start one at 25, end it at 35 and start the last at 45. Samples 20
// and 40 fall into the gaps and are dropped; 30 lands in piece 1 and 50 in piece 2.
TEST(CoreNodeTree, SplitFilesPieceIIntoOutputTreeI) {
  CoreNodeTree tree;
  tree["/dev1/demods/0/sample"] = doubleNode({{1, {10, 20, 30, 40, 50}}});
  tree["/dev1/other"] = doubleNode({{1, {10}}});
  // One output tree for three pieces, already holding an entry for the path: this shows both that
  // split() lengthens the vector and that it does not replace what is there.
  std::vector<CoreNodeTree> output(1);
  output[0]["/dev1/demods/0/sample"] = doubleNode({{9, {}}});
  const auto kept = output[0]["/dev1/demods/0/sample"];

  std::vector<StreamingTransition> cuts{transition(15, false), transition(25, true), transition(35, false),
                                        transition(45, true)};
  tree.split(output, {"/dev1/demods/0/sample"}, cuts);
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(output[0]["/dev1/demods/0/sample"], kept);  // an existing entry stays
  auto piece = [&](std::size_t i) {
    return timestamps(*dynamic_cast<qvData<CoreDouble>&>(*output[i]["/dev1/demods/0/sample"]).chunks().front());
  };
  EXPECT_EQ(piece(1), (std::vector<uint64_t>{30}));
  EXPECT_EQ(piece(2), (std::vector<uint64_t>{50}));
  EXPECT_EQ(output[1].count("/dev1/other"), 0u);
}

// A listed path that the tree lacks is skipped without lengthening the output. A listed node that
// has no chunk to split throws instead.
TEST(CoreNodeTree, SplitOfUnlistedPathsLeavesTheOutputAlone) {
  CoreNodeTree tree;
  tree["/dev1/a"] = doubleNode({});
  std::vector<CoreNodeTree> output;
  tree.split(output, {"/dev1/b"}, {});
  EXPECT_TRUE(output.empty());
  EXPECT_THROW(tree.split(output, {"/dev1/a"}, {transition(1, true)}), QVAPIException);
}

// The single chunk is added even for an empty list, which gives a node with a chunk but no
// samples.
std::shared_ptr<qvData<CoreDemodSample>> demodNode(std::initializer_list<uint64_t> stamps) {
  auto node = std::make_shared<qvData<CoreDemodSample>>(true);
  node->growBy(1);
  for (uint64_t ts : stamps) {
    CoreDemodSample sample;
    sample.timestamp = ts;
    node->chunks().back()->samples.push_back(sample);
  }
  return node;
}

std::vector<uint64_t> demodStamps(const qvData<CoreDemodSample>& node) {
  std::vector<uint64_t> out;
  for (const auto& s : node.chunks().back()->samples) out.push_back(s.timestamp);
  return out;
}

// The first samples are at 100 and 120, so the common start is 120: the first node loses 100 and
// 110, the second keeps all its samples.
TEST(CoreNodeTree, AlignStartsCutsEveryNodeToTheLatestFirstSample) {
  // The later start is found on the second node, so the first node is cut only by the second pass.
  auto early = demodNode({100, 110, 120, 130, 140});
  auto late = demodNode({120, 130, 140});
  CoreNodeTree tree;
  tree["/a"] = early;
  tree["/b"] = late;
  EXPECT_TRUE(tree.alignStarts());
  EXPECT_EQ(demodStamps(*early), (std::vector<uint64_t>{120, 130, 140}));
  EXPECT_EQ(demodStamps(*late), (std::vector<uint64_t>{120, 130, 140}));
}

// Without a first sample in "/b" there is no common start yet. The false result comes with "/a"
// uncut, so no samples are lost before a later attempt.
TEST(CoreNodeTree, AlignStartsWaitsForANodeWithoutSamples) {
  auto filled = demodNode({100, 110});
  CoreNodeTree tree;
  tree["/a"] = filled;
  tree["/b"] = demodNode({});
  EXPECT_FALSE(tree.alignStarts());
  EXPECT_EQ(demodStamps(*filled), (std::vector<uint64_t>{100, 110}));
}

// Names match by exact case and the first match wins, so "dev1" gives 7 and not 9. "DEV1" and
// "dev3" match nothing and take the 5 of the first pair; with no pairs at all the result is 0.
TEST(StreamingTransition, TimestampForFallsBackToTheFirstPair) {
  StreamingTransition t;
  EXPECT_EQ(t.timestampFor("dev1"), 0u);
  t.deviceTimestamps = {{"dev2", 5}, {"dev1", 7}, {"dev1", 9}};
  EXPECT_EQ(t.timestampFor("dev1"), 7u);
  EXPECT_EQ(t.timestampFor("DEV1"), 5u);
  EXPECT_EQ(t.timestampFor("dev3"), 5u);
}

}  // namespace
}  // namespace vexal
