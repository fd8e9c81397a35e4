// Subscribed-node records: device of a path, consumer states and the refreshed flags and indices.
#include <gtest/gtest.h>

#include "modules/framework/NodeSubscription.h"

namespace vexal {
namespace {

/// A signal record that reads the given sample indices.
struct IndexRecord : ModuleSigInfo {
  explicit IndexRecord(std::vector<uint64_t> indices) : indices(std::move(indices)) {}
  // Appends and never clears, so the indices of several records gather in one vector: {1} and {4,
  // 5} make three.
  void addSignalIndices(std::vector<uint64_t>& out) const override {
    out.insert(out.end(), indices.begin(), indices.end());
  }
  std::vector<uint64_t> indices;
};

// The device keeps the case of the path, "DEV8" as well as "dev8", and the leading slash may be
// missing. Another first level such as "qv" gives an empty device.
TEST(NodeSubscriptionTest, TheDeviceIsTheFirstLevelWhenItBeginsWithDev) {
  EXPECT_EQ(NodeSubscription("/dev8/demods/0/sample").device(), "dev8");
  EXPECT_EQ(NodeSubscription("/DEV8/demods/0/sample").device(), "DEV8");
  EXPECT_EQ(NodeSubscription("/qv/about/revision").device(), "");
  EXPECT_EQ(NodeSubscription("dev2/x").device(), "dev2");
}

TEST(NodeSubscriptionTest, ConsumerStatesCombineTheCallerAndTheModule) {
  NodeSubscription record("/dev8/demods/0/sample");
  EXPECT_TRUE(record.addConsumer("x", false).first);
  // The flag of the pair tells whether the state changed: the same side asking again changes
  // nothing.
  EXPECT_FALSE(record.addConsumer("x", false).first);
  auto [changed, consumer] = record.addConsumer("x", true);
  EXPECT_TRUE(changed);
  EXPECT_EQ(consumer.state, kConsumerBoth);
  EXPECT_FALSE(record.addConsumer("x", true).first);
  EXPECT_EQ(record.addConsumer("y", true).second.state, kConsumerModule);
}

TEST(NodeSubscriptionTest, RefreshGathersIndicesAndFlagsOfConsumersWithAState) {
  NodeSubscription record("/dev8/demods/0/sample");
  // The consumer comes back by reference: the record set on it here is the one refresh reads.
  record.addConsumer("x", false).second.sigInfo = std::make_shared<IndexRecord>(std::vector<uint64_t>{1});
  record.addConsumer("r", true).second.sigInfo = std::make_shared<IndexRecord>(std::vector<uint64_t>{4, 5});
  record.refresh();
  EXPECT_TRUE(record.consumedByCaller());
  EXPECT_TRUE(record.consumedByModule());
  EXPECT_EQ(record.signalIndices().size(), 3u);
  // The state is cleared in place, so the flags and indices stay stale until the next refresh. The
  // consumer itself remains in the record, which is why hasConsumers still holds at the end.
  record.findConsumer("r")->state = kConsumerNone;
  record.refresh();
  EXPECT_FALSE(record.consumedByModule());
  EXPECT_EQ(record.signalIndices(), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(record.hasConsumers());
}

}  // namespace
}  // namespace vexal
