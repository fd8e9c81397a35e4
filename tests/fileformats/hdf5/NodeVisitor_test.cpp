/*
 * Checks the two ways a node visitor is used. In collect mode it gathers, per node path, the chunk
 * creation times and positional chunk counts; otherwise a visit writes through a file creator and
 * sets that creator's storage form. The collecting tests go through one helper and need no file.
 */
#include "fileformats/hdf5/HDF5CoreNodeVisitor.h"

#include <gtest/gtest.h>

#include "fileformats/hdf5/HDF5Errors.h"
#include "fileformats/hdf5/HDF5FileCreator.h"
#include "fileformats/support/TestNodes.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

using testing::ChunkSpec;
using testing::makeNode;

// Collecting touches no file, so a null creator is enough. The mode must be set before accept, or
// the visit would count as a write and throw.
HDF5CoreNodeVisitor collect(const std::string& path, const qvNode& node) {
  HDF5CoreNodeVisitor visitor(path, nullptr);
  visitor.collectMode = true;
  node.accept(visitor);
  return visitor;
}

TEST(HDF5NodeVisitor, CollectsCreationTimesOfMarkedNodesOnly) {
  const auto unmarked = makeNode<CoreDouble>(false, {{5, {}}, {9, {}}, {5, {}}});
  const auto marked = makeNode<CoreDouble>(true, {{5, {}}, {9, {}}, {5, {}}});
  const auto markedEmpty = makeNode<CoreDouble>(true, {});
  // An unmarked node yields a single 0 in place of its times 5, 9, 5, and its three chunks are
  // counted separately.
  EXPECT_EQ(collect("/u", *unmarked).creationTimes.at("/u"), (std::vector<uint64_t>{0}));
  EXPECT_EQ(collect("/u", *unmarked).positionalChunkCounts.at("/u"), 3u);
  EXPECT_EQ(collect("/m", *marked).creationTimes.at("/m"), (std::vector<uint64_t>{5, 9, 5}));
  EXPECT_TRUE(collect("/m", *marked).positionalChunkCounts.empty());
  // A marked node without chunks still gets an entry, with an empty list.
  EXPECT_EQ(collect("/e", *markedEmpty).creationTimes.at("/e"), (std::vector<uint64_t>{}));
}

TEST(HDF5NodeVisitor, IgnoresFenwyVectorsAndTheEmptyNode) {
  const std::shared_ptr<qvNode> ignored[] = {
      makeNode<FenwyDemodulatorVectorData>(true, {{1, {}}}), makeNode<FenwyScopeVectorData>(false, {{1, {}}}),
      makeNode<FenwyResultLoggerVectorData>(true, {{1, {}}}), std::make_shared<qvNodeNone>(true)};
  for (const auto& node : ignored) {
    const HDF5CoreNodeVisitor visitor = collect("/x", *node);
    EXPECT_TRUE(visitor.creationTimes.empty());
    EXPECT_TRUE(visitor.positionalChunkCounts.empty());
  }
}

TEST(HDF5NodeVisitor, WriteVisitSetsTheStorageFormFromTheMark) {
  testing::TempDirectory dir;
  auto creator = std::make_shared<HDF5FileCreator>(dir.path().string(), "v", 0, 0, "m", "d");
  std::filesystem::create_directories(creator->saveDirectoryPath());
  creator->openFile();
  // One creator serves all three visits; returning to true shows that each visit sets the flag
  // anew in both directions.
  for (bool marked : {true, false, true}) {
    HDF5CoreNodeVisitor visitor("/n", creator);
    makeNode<CoreDouble>(marked, {})->accept(visitor);
    EXPECT_EQ(creator->extendibleDatasets, !marked);
  }
}

TEST(HDF5NodeVisitor, WriteVisitNeedsAFileCreator) {
  HDF5CoreNodeVisitor visitor("/n", nullptr);
  EXPECT_THROW(makeNode<CoreDouble>(false, {})->accept(visitor), HDF5Exception);
}

}  // namespace
}  // namespace vexal
