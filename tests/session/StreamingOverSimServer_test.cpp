// End to end: subscribe and poll streams of the simulated data server through the binary message
// connection into the node containers; no sample may be lost or reordered.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/records/SampleRecords.h"
#include "session/ClientSession.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

class StreamingOverSimServer : public test::SimServerFixture {
 protected:
  std::unique_ptr<ClientSession> makeSession() {
    return std::make_unique<ClientSession>("127.0.0.1", port_, QV_API_VERSION_6);
  }

  static std::vector<uint64_t> demodTimestamps(const qvNode& node) {
    std::vector<uint64_t> timestamps;
    const auto* demod = dynamic_cast<const qvData<CoreDemodSample>*>(&node);
    if (!demod) throw std::runtime_error("not a demodulator node");
    for (const auto& chunk : demod->chunks())
      for (const auto& sample : chunk->samples) timestamps.push_back(sample.timestamp);
    return timestamps;
  }

  /// Steps between neighbouring time stamps that differ from `step`.
  static size_t gaps(const std::vector<uint64_t>& timestamps, uint64_t step) {
    size_t count = 0;
    for (size_t i = 1; i < timestamps.size(); ++i) count += timestamps[i] != timestamps[i - 1] + step;
    return count;
  }

  /// A session subscribed to demodulator samples of a server that will drop the fourth stream message.
  std::unique_ptr<ClientSession> sessionLosingOneMessage() {
    auto session = makeSession();
    session->connect();
    session->subscribe("/dev1234/demods/0/sample");
    control({{"cmd", "fault"}, {"on", "stream"}, {"after", 3}, {"action", "drop"}});
    return session;
  }

  /// Polls half a second of demodulator samples while the server drops one stream message.
  std::vector<uint64_t> pollWithOneDroppedMessage(uint32_t flags) {
    const CoreNodeTree tree = sessionLosingOneMessage()->poll(0.5, 50, flags);
    const auto found = tree.find("/dev1234/demods/0/sample");
    if (found == tree.end()) {
      ADD_FAILURE() << "no demodulator node polled";
      return {};
    }
    return demodTimestamps(*found->second);
  }
};

TEST_F(StreamingOverSimServer, SeveralSecondsOfDemodulatorSamplesArriveWithoutLoss) {
  auto session = makeSession();
  session->connect();
  const std::string sample = "/dev1234/demods/0/sample";
  session->setDouble("/dev1234/demods/0/rate", 10000);  // 6000 ticks per sample at 60 MHz
  session->subscribe(sample);
  std::vector<uint64_t> timestamps;
  double timeBase = 0;
  for (int round = 0; round < 3; ++round) {
    const CoreNodeTree tree = session->poll(1.0, 100, POLL_THROW | POLL_DETECT);
    const auto found = tree.find(sample);
    ASSERT_NE(found, tree.end()) << "round " << round;
    timeBase = found->second->timeBase();
    const auto stamps = demodTimestamps(*found->second);
    timestamps.insert(timestamps.end(), stamps.begin(), stamps.end());
  }
  session->unsubscribe(sample);

  EXPECT_DOUBLE_EQ(timeBase, 1 / 60e6);
  // About 3 s at 100 clock steps per second of 0.01 s each; the simulated clock follows wall time loosely.
  ASSERT_GT(timestamps.size(), 10000u);
  EXPECT_EQ(gaps(timestamps, 6000), 0u) << "first " << timestamps.front() << " last " << timestamps.back();
}

TEST_F(StreamingOverSimServer, DroppedStreamMessageIsSampleLossUnderThrowAndDetect) {
  auto session = sessionLosingOneMessage();
  EXPECT_THROW(session->poll(1.0, 50, POLL_THROW | POLL_DETECT), QVAPISampleLoss);
}

TEST_F(StreamingOverSimServer, DroppedStreamMessageWithoutThrowKeepsPolling) {
  EXPECT_EQ(gaps(pollWithOneDroppedMessage(POLL_DETECT), 60000), 1u);
}

TEST_F(StreamingOverSimServer, DroppedStreamMessageIsFilledUnderFill) {
  EXPECT_EQ(gaps(pollWithOneDroppedMessage(POLL_FILL | POLL_DETECT), 60000), 0u);
}

TEST_F(StreamingOverSimServer, SettingsPolledAfterSamplesCarryTheDeviceTime) {
  setKnob("timed_values", false);  // settings without time stamps of their own
  auto session = makeSession();
  session->connect();
  session->subscribe("/dev1234/demods/0/sample");
  session->subscribe("/dev1234/sigouts/0/on");
  session->poll(0.2, 50, 0);
  session->setInt("/dev1234/sigouts/0/on", 1);
  const CoreNodeTree tree = session->poll(0.3, 50, 0);
  const auto setting = tree.find("/dev1234/sigouts/0/on");
  ASSERT_NE(setting, tree.end());
  const auto demod = tree.find("/dev1234/demods/0/sample");
  ASSERT_NE(demod, tree.end());
  const uint64_t stamp = setting->second->lastChunkTimestamp();
  EXPECT_GT(stamp, 1u);
  EXPECT_LE(stamp, demod->second->lastChunkTimestamp());
}

TEST_F(StreamingOverSimServer, ServerSideReadGivesNodesWithTimeBaseAndDeviceTime) {
  setKnob("timed_values", false);
  auto session = makeSession();
  session->connect();
  session->subscribe("/dev1234/demods/0/sample");
  const CoreNodeTree tree = session->poll(0.2, 50, 0);  // sets the device clock of dev1234
  const auto demod = tree.find("/dev1234/demods/0/sample");
  ASSERT_NE(demod, tree.end());
  const auto nodes = session->get("/dev1234/demods/0/r*", 0);  // rate
  ASSERT_EQ(nodes.size(), 1u);
  for (const auto& node : nodes) {
    EXPECT_DOUBLE_EQ(node->timeBase(), 1 / 60e6) << node->path();
    EXPECT_GE(node->lastChunkTimestamp(), demod->second->lastChunkTimestamp()) << node->path();
  }
  EXPECT_EQ(nodes[0]->lastValueAsDouble(), 1000);
}

TEST_F(StreamingOverSimServer, TaggedSubscriptionRepliesStayOutOfTheStream) {
  // The server answers the tagged subscription on the streamed path itself; the samples must still
  // form one gapless demodulator node.
  auto session = makeSession();
  session->connect();
  const std::string sample = "/dev1234/demods/0/sample";
  session->asyncSubscribe(sample, 5);
  const CoreNodeTree tree = session->poll(0.5, 50, POLL_DETECT);
  session->asyncUnsubscribe(sample, 6);
  const auto found = tree.find(sample);
  ASSERT_NE(found, tree.end());
  const auto timestamps = demodTimestamps(*found->second);
  ASSERT_GT(timestamps.size(), 10u);
  EXPECT_EQ(gaps(timestamps, 60000), 0u);
}

/// One way to reach the node-by-node get: a banner, the revision it announces and an API level.
struct NodeByNodeCase {
  const char* banner;
  const char* revision;
  QVAPIVersion_enum level;
};

void PrintTo(const NodeByNodeCase& c, std::ostream* os) { *os << c.banner << " level " << static_cast<int>(c.level); }

class NodeByNodeGet : public StreamingOverSimServer, public ::testing::WithParamInterface<NodeByNodeCase> {};

TEST_P(NodeByNodeGet, CollectsEveryListedNodeAndEndsWithTheLastReply) {
  const NodeByNodeCase& c = GetParam();
  setKnob("banner", c.banner);
  setKnob("banner_revision", c.revision);
  ClientSession session("127.0.0.1", port_, c.level);
  session.connect();
  session.subscribe("/dev1234/demods/0/sample");  // streamed data during the get is dropped
  const auto started = std::chrono::steady_clock::now();
  const auto nodes = session.get("/dev1234/demods/0/rate,/dev1234/sigouts/0,/dev1234/status", 0);
  // Every tagged request is answered, so the get needs neither its 10 s idle limit nor its 60 s
  // one (streamed data would keep restarting the idle limit).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  std::vector<std::string> paths;
  for (const auto& node : nodes) paths.push_back(node->path());
  std::vector<std::string> expected = {"/dev1234/demods/0/rate",    "/dev1234/sigouts/0/gain",
                                       "/dev1234/sigouts/0/offset", "/dev1234/sigouts/0/on",
                                       "/dev1234/sigouts/0/range",  "/dev1234/status/echoread"};
  if (std::string(c.banner) == "current") expected.push_back("/dev1234/status/echowrite");  // left out for legacy
  expected.push_back("/dev1234/status/time");
  EXPECT_EQ(paths, expected);
  ASSERT_FALSE(nodes.empty());
  EXPECT_EQ(nodes.front()->lastValueAsDouble(), 1000);
}

// The current banner below revision 63300 offers no server-side tree read at any level; the legacy
// banner takes levels 0 and 1 and answers untagged reads.
INSTANTIATE_TEST_SUITE_P(EveryLevel, NodeByNodeGet,
                         ::testing::Values(NodeByNodeCase{"current", "60000", QV_API_VERSION_0},
                                           NodeByNodeCase{"current", "60000", QV_API_VERSION_1},
                                           NodeByNodeCase{"current", "60000", QV_API_VERSION_4},
                                           NodeByNodeCase{"current", "60000", QV_API_VERSION_5},
                                           NodeByNodeCase{"current", "60000", QV_API_VERSION_6},
                                           NodeByNodeCase{"legacy", "40000", QV_API_VERSION_0},
                                           NodeByNodeCase{"legacy", "40000", QV_API_VERSION_1}),
                         [](const auto& info) {
                           return std::string(info.param.banner) + "Level" +
                                  std::to_string(static_cast<int>(info.param.level));
                         });

TEST_F(StreamingOverSimServer, NodeByNodeGetOnTheLegacyServerCollectsEveryListedNode) {
  // The legacy server answers untagged reads, so the get ends as soon as every node has answered.
  setKnob("banner", "legacy");
  ClientSession session("127.0.0.1", port_, QV_API_VERSION_1);
  session.connect();
  session.subscribe("/dev1234/demods/0/sample");  // streamed data during the get is dropped
  const auto nodes = session.get("/dev1234/demods/0/rate,/dev1234/sigouts/0,/dev1234/status", 0);
  std::vector<std::string> paths;
  for (const auto& node : nodes) paths.push_back(node->path());
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/dev1234/demods/0/rate", "/dev1234/sigouts/0/gain", "/dev1234/sigouts/0/offset",
                                      "/dev1234/sigouts/0/on", "/dev1234/sigouts/0/range", "/dev1234/status/echoread",
                                      "/dev1234/status/time"}));
}

}  // namespace
}  // namespace vexal
