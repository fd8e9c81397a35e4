// Cloning nodes, extracting the newest chunks and copying chunks between nodes.
#include <gtest/gtest.h>

#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/support/NodeFixtures.h"
#include "nodes/support/OpVisitor.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::ChunkSpec;
using testing::createdStamps;
using testing::doubleNode;
using testing::visitedOp;

// Checks the ways to get chunks out of a node: cloning it, extracting the chunks created after a
// stamp, and copying chunks into an existing node. Sources come from this helper, which fills the
// path, time base, flags and stored last value with recognisable values so that a test can see
// which of them travel along. Clones take the settings but not the path, whereas a copy target
// keeps its own path and time base and takes over two flags. Chunks are duplicated, so the result
// can be changed without touching the source.
std::shared_ptr<qvData<CoreDouble>> sourceWithSettings(std::initializer_list<ChunkSpec> chunks) {
  auto node = doubleNode(chunks, false);
  node->setPath("/dev1/x");
  node->setTimeBase(1e-6);
  node->setMultiChunk(true);
  node->setEquisampled(true);
  node->storedLastValue() = CoreDouble(1, 2.0);
  return node;
}

// The path has to be empty although the helper gave the source one. The other settings are
// compared with the source itself, which also covers values the helper does not set.
void expectSettingsOf(const qvNode& clone, const qvNode& source) {
  EXPECT_TRUE(clone.path().empty());
  EXPECT_EQ(clone.timeBase(), source.timeBase());
  EXPECT_EQ(clone.multiChunk(), source.multiChunk());
  EXPECT_EQ(clone.equisampled(), source.equisampled());
  EXPECT_EQ(clone.streaming(), source.streaming());
}

TEST(CloneEmpty, KeepsSettingsButNoData) {
  auto source = sourceWithSettings({{1, {10}}});
  const auto clone = source->cloneEmpty();
  expectSettingsOf(*clone, *source);
  EXPECT_EQ(clone->chunkCount(), 0u);
  // The stored value 2.0 of the source is not carried over, and the clone starts with NaN. The
  // cast is needed because the clone is handed out as a plain qvNode.
  EXPECT_TRUE(std::isnan(std::dynamic_pointer_cast<qvData<CoreDouble>>(clone)->storedLastValue().value));
}

TEST(CloneFromLastChunk, CopiesTheNewestChunkOnly) {
  // A source without chunks gives a clone without chunks rather than the exception of the last
  // chunk accessors.
  auto none = sourceWithSettings({});
  EXPECT_EQ(none->cloneFromLastChunk()->chunkCount(), 0u);

  auto source = sourceWithSettings({{1, {10}}, {2, {}}});
  source->chunks().back()->header->history_name = "h";
  const auto clone = source->cloneFromLastChunk();
  expectSettingsOf(*clone, *source);
  // The newest chunk is copied although it has no samples. The clone does not fall back to the
  // earlier chunk with the sample at 10.
  ASSERT_EQ(clone->chunkCount(), 1u);
  EXPECT_TRUE(clone->allChunksEmpty());
  EXPECT_EQ(clone->lastChunkHeader()->history_name, "h");
  // The clone has a header of its own, so renaming it must leave the source's name alone.
  clone->lastChunkHeader()->history_name = "changed";
  EXPECT_EQ(source->lastChunkHeader()->history_name, "h");
}

// Creation stamps in chunk order, and the stamp that a chunk must exceed to be extracted.
struct ExtractCase {
  std::vector<uint64_t> created;
  uint64_t after;
  std::vector<uint64_t> expected;  // empty: a qvNodeNone
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << "after " << c.after; }

class ExtractFrom : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFrom, TakesTheNewestChunksCreatedAfter) {
  auto source = sourceWithSettings({});
  for (uint64_t created : GetParam().created) {
    // Chunks are added one by one because lastChunkHeader reaches just the newest, which then gets
    // its stamp.
    source->growBy(1);
    source->lastChunkHeader()->created_timestamp = created;
  }
  const auto result = source->extractFrom(GetParam().after);
  // When nothing matches, the result is a null node with default settings. Its time base is the
  // default one and not the 1e-6 of the source.
  if (GetParam().expected.empty()) {
    EXPECT_EQ(visitedOp(*result), 23);
    EXPECT_EQ(result->timeBase(), 4.761904761904762e-09);
    EXPECT_FALSE(result->streaming() || result->multiChunk() || result->equisampled());
    return;
  }
  expectSettingsOf(*result, *source);
  EXPECT_EQ(createdStamps(*result), GetParam().expected);
  // The extracted chunk must have its own header object, not share the one in the source.
  EXPECT_NE(result->lastChunkHeader(), source->lastChunkHeader());
}

// The limit itself is excluded: after 9 the stamps 2, 7, 9 yield nothing. The search runs back
// from the newest chunk and stops at the first one that is too old, so 5, 9, 3 with limit 4 ends
// at 3 at once and does not reach 9 or 5.
INSTANTIATE_TEST_SUITE_P(Table, ExtractFrom,
                         ::testing::Values(ExtractCase{{2, 7, 9}, 5, {7, 9}}, ExtractCase{{2, 7, 9}, 9, {}},
                                           ExtractCase{{2, 7, 9}, 0, {2, 7, 9}}, ExtractCase{{5, 9, 3}, 4, {}},
                                           ExtractCase{{}, 0, {}}));

TEST(CopyTo, AppendsCopiesAfterTheTargetsChunks) {
  auto source = sourceWithSettings({{1, {10}}, {2, {20, 30}}});
  auto target = doubleNode({{7, {}}, {8, {}}, {9, {}}});
  target->setPath("/dev2/y");
  target->setTimeBase(5.0);
  // Copies go behind the chunks the target already has and keep their order, so 7, 8, 9 is
  // followed by 1, 2.
  source->copyTo(*target, 2);
  EXPECT_EQ(createdStamps(*target), (std::vector<uint64_t>{7, 8, 9, 1, 2}));
  EXPECT_EQ(target->path(), "/dev2/y");
  EXPECT_EQ(target->timeBase(), 5.0);
  EXPECT_TRUE(target->streaming());
  // These two flags are taken over from the source, while the path and time base checked above
  // remain the target's own.
  EXPECT_TRUE(target->multiChunk() && target->equisampled());
  // The stored last value stays behind too; the target keeps its NaN.
  EXPECT_TRUE(std::isnan(target->storedLastValue().value));
  EXPECT_NE(target->chunks().back(), source->chunks().back());
  EXPECT_EQ(testing::timestamps(*target->chunks().back()), (std::vector<uint64_t>{20, 30}));
}

TEST(CopyTo, EmptySourceOnlySetsTheSwitches) {
  auto source = sourceWithSettings({});
  auto target = doubleNode({});
  // A count of zero is valid when the source has no chunks, and the flags are still transferred.
  source->copyTo(*target, 0);
  EXPECT_EQ(target->chunkCount(), 0u);
  EXPECT_TRUE(target->multiChunk() && target->equisampled());
}

// The count is checked before the type and the identity of the target, so a call with two mistakes
// reports the count.
TEST(CopyTo, CountMessageWinsOverTypeAndIdentity) {
  auto source = sourceWithSettings({{1, {}}, {2, {}}});
  auto other = std::make_shared<qvData<CoreInteger>>(true);
  const std::string count = "Not enough or too many chunks available to copy.";
  const std::string type = "Nodes of different types cannot be transferred.";
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copyTo(*other, 3); }), count);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copySelectedTo(*other, 1); }), count);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copyTo(*source, 3); }), count);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copyTo(*other, 2); }), type);
  // The null node counts as a node of another type.
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copyTo(*std::make_shared<qvNodeNone>(true), 2); }), type);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copyTo(*source, 2); }),
            "A node cannot be copied onto itself.");
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { source->copySelectedTo(*source, 2); }),
            "A node cannot be copied onto itself.");
  EXPECT_EQ(source->chunkCount(), 2u);
  // The source has the multi-chunk flag set, so false here shows that a refused copy does not
  // transfer the flags either.
  EXPECT_FALSE(other->multiChunk());
}

TEST(CopyTo, VectorNodesAcceptTheWaveformNodeAndFenwyNodesStayApart) {
  auto vector = std::make_shared<qvData<CoreVectorData>>(true);
  vector->growBy(1);
  auto waveform = std::make_shared<qvData<FenwyWaveformVectorData>>(true);
  // Plain vector nodes and waveform nodes accept each other's chunks in both directions, whereas
  // the scope node below is refused.
  vector->copyTo(*waveform, 1);
  EXPECT_EQ(waveform->chunkCount(), 1u);
  waveform->copyTo(*vector, 1);
  EXPECT_EQ(vector->chunkCount(), 2u);
  auto scope = std::make_shared<qvData<FenwyScopeVectorData>>(true);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { vector->copyTo(*scope, 2); }),
            "Nodes of different types cannot be transferred.");
  EXPECT_EQ(visitedOp(*waveform->cloneEmpty()), 6);
  // The clone of a waveform node is a plain vector node. Both reach visitor operation 6, so the
  // failed cast is what reveals the difference.
  EXPECT_EQ(std::dynamic_pointer_cast<qvData<FenwyWaveformVectorData>>(waveform->cloneEmpty()), nullptr);
}

TEST(CopySelectedTo, CopiesTheSelectedHistoryEntries) {
  auto source = sourceWithSettings({{1, {}, 0}, {2, {}, 1}, {3, {}, 2}, {4, {}, 3}});
  auto target = doubleNode({});
  // The count is the number of chunks in the source, 4, and not the number selected. Of the third
  // values 0 to 3, those with the lowest bit set are copied: 1 and 3, which belong to stamps 2 and
  // 4.
  source->copySelectedTo(*target, 4);
  EXPECT_EQ(createdStamps(*target), (std::vector<uint64_t>{2, 4}));
  EXPECT_TRUE(target->multiChunk());
}

}  // namespace
}  // namespace vexal
