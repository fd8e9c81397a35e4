// The chunk operations over every container type on the newest chunk: clearing it, appending to
// it and stamping it.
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

// The newest chunk is cleared, extended and stamped on nodes of each container type, with checks
// that older chunks stay as they were. Clearing saves the last sample as the node's stored value,
// appending copies a time window from another node, and stamping reaches different fields by
// sample type. Strings carry no time, so they take separate branches.
TYPED_TEST(ChunkOps, ClearLastBufferKeepsContinuityAndTheLastSample) {
  auto node = typedNode<TypeParam>({{1}, {}});
  auto& last = *node->chunks().back();
  // Eleven samples stamped 10 to 110 set the capacity expected after clearing: twice the count,
  // 22, down from the reserved 50.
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
  // The last timestamp and the switches outlive the clearing, so the next sample can still be
  // checked against what came before.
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
    // The node already ends at 30, so only 40 is added: the end of 50 is exclusive. With the last
    // argument true, as below, 50 is taken too.
    EXPECT_FALSE(node->appendToDataChunk(source.get(), 25, 50, 0, false));
    EXPECT_EQ(stampsOf<TypeParam>(*node->chunks().back()), (std::vector<uint64_t>{30, 40}));
    auto extended = typedNode<TypeParam>({{30}});
    EXPECT_FALSE(extended->appendToDataChunk(source.get(), 25, 50, 0, true));
    EXPECT_EQ(stampsOf<TypeParam>(*extended->chunks().back()), (std::vector<uint64_t>{30, 40, 50}));
    auto late = typedNode<TypeParam>({{30}});
    // The window starts at 35, after the node's last sample at 30, so the data can't continue that
    // chunk. A second chunk is begun, and true reports it.
    EXPECT_TRUE(late->appendToDataChunk(source.get(), 35, 50, 0, false));
    EXPECT_EQ(late->chunkCount(), 2u);
    // No chunk and an empty chunk both count as a new beginning and return true.
    for (auto fresh : {typedNode<TypeParam>({}), typedNode<TypeParam>({{}})}) {
      EXPECT_TRUE(fresh->appendToDataChunk(source.get(), 0, 100, 0, false));
      EXPECT_EQ(stampsOf<TypeParam>(*fresh->chunks().back()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
    }
  } else {
    // Strings can't be placed in a window, so nothing is appended.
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
  // Strings and scope waves leave the header's change time at 0.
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

}  // namespace vexal::testing
