// Node-tree get: by the server, or node by node with tagged requests and the idle and overall limits.
#include <gtest/gtest.h>

#include "session/SessionFixture.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using test::event;
using test::FakeNode;
using test::replies;
using test::SessionFixture;

// Checks how a session's get collects node values, with a scripted connection in place of a
// server. A test fills the fake's listings, events or server nodes, runs get, then compares the
// returned nodes, the calls the fake recorded or the captured log. Time is the counter nowNs_,
// which polls advance, so limits of 10 and 60 seconds pass without real waiting. SetUp clears the
// call record after connecting, so positions and counts in it start with the test's own calls.
class TreeGet : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    fake().doubles["/dev1/system/properties/timebase"] = 0.25;
    session_->connect();
    fake().calls.clear();
  }
  static std::vector<std::string> paths(const std::vector<std::unique_ptr<qvNode>>& nodes) {
    std::vector<std::string> result;
    for (const auto& node : nodes) result.push_back(node->path());
    return result;
  }
  std::vector<std::string> listingCalls() const {
    std::vector<std::string> result;
    for (const auto& call : factory_.fake->calls)
      if (call.rfind("listNodes", 0) == 0) result.push_back(call);
    return result;
  }
};

TEST_F(TreeGet, LegacyServerKeepsOnlyTheSettingsOnlyFlag) {
  fake().legacy = true;
  fake().listings["/dev1/a"] = {};
  // The listing asks with 7, and of the caller's flags only bit 8 is added: 0x0F gives 7 + 8 = 15,
  // while 0x10 lacks that bit and leaves 7.
  session_->get("/dev1/a", 0x0F);
  session_->get("/dev1/a", 0x10);
  EXPECT_EQ(listingCalls(), (std::vector<std::string>{"listNodes /dev1/a 15", "listNodes /dev1/a 7"}));
}

TEST_F(TreeGet, EmptyPiecesOfThePathListAreDropped) {
  fake().listings["/dev1/sigouts/0/on"] = {};
  fake().listings["/dev1/sigouts/1/on"] = {};
  session_->enableLogging(LOG_GET, file("log.txt"));
  session_->get("/dev1/sigouts/0/on,,/dev1/sigouts/1/on", 0);
  EXPECT_EQ(listingCalls(),
            (std::vector<std::string>{"listNodes /dev1/sigouts/0/on 7", "listNodes /dev1/sigouts/1/on 7"}));
  EXPECT_NE(logText().find("? /dev1/sigouts/0/on,,/dev1/sigouts/1/on 0\n"), std::string::npos);
}

TEST_F(TreeGet, AnswersAreCollectedInListingOrder) {
  fake().listings["/dev1"] = {"/DEV1/b", "/dev1/a"};
  // A reply triple holds command, error and tag. Tags follow the listing, so b has 1 and a has 2;
  // here a answers first, and the result must still start with b.
  fake().events = {replies("/dev1/a", {{6, 0, 2}}), event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/a", {9}),
                   event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample", {5}),  // not asked for: dropped
                   event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/b", {9}), replies("/dev1/b", {{6, 0, 1}})};
  const auto nodes = session_->get("/dev1", 0);
  EXPECT_EQ(paths(nodes), (std::vector<std::string>{"/dev1/b", "/dev1/a"}));
  EXPECT_EQ(nodes[0]->timeBase(), 0.25);
  // The event for b carried 9 and the dropped sample 5, yet the node shows 1: its stamp comes from
  // neither.
  EXPECT_EQ(static_cast<const FakeNode&>(*nodes[0]).timestamps(), std::vector<uint64_t>{1});  // device clock
  EXPECT_EQ(fake().count("asyncGetValueAsPollData /dev1/b 1"), 1u);
  EXPECT_EQ(fake().count("asyncGetValueAsPollData /dev1/a 2"), 1u);
}

TEST_F(TreeGet, SilenceEndsTheGetAfterTenSecondsWithAWarning) {
  test::LogCapture records;
  fake().listings["/dev1"] = {"/dev1/b", "/dev1/a"};
  const int64_t start = nowNs_;
  const auto nodes = session_->get("/dev1", 0);
  EXPECT_TRUE(nodes.empty());
  EXPECT_GE(nowNs_ - start, 10'000'000'000);
  EXPECT_LT(nowNs_ - start, 10'300'000'000);
  // Missing paths are named in sorted order, a before b, although the listing gave b first.
  EXPECT_TRUE(records.contains(logging::Severity::warning, "Unable to get node(s):\n/dev1/a\n/dev1/b"));
}

TEST_F(TreeGet, StreamingDataKeepsTheGetGoingUntilTheOverallLimit) {
  test::LogCapture records;
  fake().listings["/dev1"] = {"/dev1/a"};
  // Whenever the queue is empty an unrelated sample is added, so the idle limit can't end the get.
  // The extra 1,000 ns moves the clock even for a timeout of 0, and int64_t keeps the product from
  // overflowing 32 bits, which would happen from 4,295 ms on.
  fake().onPoll = [this](uint32_t timeoutMs) {
    nowNs_ += int64_t{timeoutMs} * 1'000'000 + 1'000;
    if (fake().events.empty()) fake().events.push_back(event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample", {1}));
  };
  const int64_t start = nowNs_;
  EXPECT_TRUE(session_->get("/dev1", 0).empty());
  EXPECT_GE(nowNs_ - start, 60'000'000'000);
  EXPECT_LT(nowNs_ - start, 60'300'000'000);
  EXPECT_TRUE(records.contains("Unable to get node(s):\n/dev1/a"));
}

TEST_F(TreeGet, VectorInTwoPartsLeavesPendingWithTheCompletingPart) {
  fake().listings["/dev1/v"] = {"/dev1/v"};
  // Each poll hands out one event, so the three polls counted below are the two parts and the
  // reply. Both parts end up as one entry in one node.
  fake().events = {event(QV_VALUE_TYPE_VECTOR_DATA, "/dev1/v", {0}), event(QV_VALUE_TYPE_VECTOR_DATA, "/dev1/v", {1}),
                   replies("/dev1/v", {{6, 0, 1}})};
  const auto nodes = session_->get("/dev1/v", 0);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(static_cast<const FakeNode&>(*nodes[0]).timestamps().size(), 1u);
  EXPECT_EQ(fake().count("poll"), 3u);  // ended as soon as the vector was whole and its reply came
}

TEST_F(TreeGet, ErrorReplyGivesUpThePathWithoutAWarning) {
  test::LogCapture records;
  fake().listings["/dev1/a"] = {"/dev1/a"};
  // Error 3 closes tag 1 at once: one poll is enough, and the path no longer counts as missing, so
  // the closing warning is not written.
  fake().events = {replies("/dev1/a", {{6, 3, 1}})};
  EXPECT_TRUE(session_->get("/dev1/a", 0).empty());
  EXPECT_TRUE(records.contains("Get: got error=3 reply for request with tag=1, cmd=6, path=/dev1/a"));
  EXPECT_FALSE(records.contains("Unable to get node(s):"));
  EXPECT_EQ(fake().count("poll"), 1u);
}

TEST_F(TreeGet, FromTheEleventhRequestOnEachIsFollowedByAnImmediatePoll) {
  std::vector<std::string> listed;
  for (int i = 0; i < 12; ++i) listed.push_back("/dev1/n" + std::to_string(i));
  fake().listings["/dev1"] = listed;
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/n0", {1})};
  // A poll here costs 20 seconds, twice the idle limit, yet request 12 still goes out after the
  // first one, as calls[14] shows.
  fake().onPoll = [this](uint32_t timeoutMs) { nowNs_ += int64_t{timeoutMs} * 1'000'000 + 20'000'000'000; };
  const auto nodes = session_->get("/dev1", 0);
  EXPECT_EQ(paths(nodes), std::vector<std::string>{"/dev1/n0"});
  // calls[0] is the listing; requests 1 to 10 go out without polling.
  EXPECT_EQ(fake().calls[10], "asyncGetValueAsPollData /dev1/n9 10");
  EXPECT_EQ(fake().calls[11], "asyncGetValueAsPollData /dev1/n10 11");
  EXPECT_EQ(fake().calls[12], "poll 0");
  EXPECT_EQ(fake().calls[13], "getDoubleData /dev1/system/properties/timebase");  // n0 answered meanwhile
  EXPECT_EQ(fake().calls[14], "asyncGetValueAsPollData /dev1/n11 12");
  EXPECT_EQ(fake().calls[15], "poll 0");
}

TEST(RequestTags, RunFromOneToTheLargestAndNeverZero) {
  uint32_t counter = 0;
  EXPECT_EQ(nextRequestTag(counter), 1u);
  counter = 4294967294u;
  EXPECT_EQ(nextRequestTag(counter), 4294967295u);
  // Adding 1 to 4294967295 wraps a uint32_t to 0, which is skipped, so the next tag is 1. The
  // counter holds the last tag given out and must be kept between calls.
  EXPECT_EQ(nextRequestTag(counter), 1u);
  EXPECT_EQ(counter, 1u);
}

TEST_F(TreeGet, LegacyServerExcludesItsUnreadablePathsAndTracksNothing) {
  fake().legacy = true;
  fake().listings["/dev1"] = {"/dev1/scopes/0/wave", "/dev1/status/echowrite", "/dev1/a", "/qv/trees/x"};
  fake().events = {event(QV_VALUE_TYPE_DOUBLE_DATA, "/dev1/a", {1})};
  const auto nodes = session_->get("/dev1", 0);
  EXPECT_EQ(paths(nodes), std::vector<std::string>{"/dev1/a"});
  EXPECT_EQ(fake().count("asyncGetValueAsPollData"), 1u);
}

TEST_F(TreeGet, ServerSideNodesGetTimeBaseAndDeviceTime) {
  fake().newGet = true;
  fake().events = {event(QV_VALUE_TYPE_DEMOD_SAMPLE, "/dev1/demods/0/sample", {123})};
  CoreNodeTree tree;
  session_->pollInto(0.01, 10, tree, 0);  // sets the clock of dev1
  fake().serverNodes = [] {
    std::vector<std::unique_ptr<qvNode>> nodes;
    for (auto kind : {FakeNode::Kind::plain, FakeNode::Kind::demod}) {
      auto node = std::make_unique<FakeNode>(kind);
      node->setPath(kind == FakeNode::Kind::plain ? "/dev1/a" : "/dev1/demods/0/sample");
      // Both nodes start with stamp 7. The plain one is restamped with 123, the dev1 clock left by
      // the earlier poll, while the demod node keeps its 7. The poll therefore has to come before
      // the get.
      node->recorded = {{7}};
      nodes.push_back(std::move(node));
    }
    return nodes;
  };
  const auto nodes = session_->get("/dev1", 0);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->timeBase(), 0.25);
  EXPECT_EQ(nodes[1]->timeBase(), 0.25);
  EXPECT_EQ(static_cast<const FakeNode&>(*nodes[0]).timestamps(), std::vector<uint64_t>{123});
  EXPECT_EQ(static_cast<const FakeNode&>(*nodes[1]).timestamps(), std::vector<uint64_t>{7});
}

TEST_F(TreeGet, ServerSideReadIsUsedWhenOffered) {
  fake().newGet = true;
  EXPECT_TRUE(session_->get("/dev1/a,/dev1/b", 3).empty());
  // One call holds the uncut path list and the flags as given; comparing the whole record also
  // proves that no listing or tagged request was sent.
  EXPECT_EQ(fake().calls, std::vector<std::string>{"getNodes /dev1/a,/dev1/b 3"});
}

}  // namespace
}  // namespace vexal
