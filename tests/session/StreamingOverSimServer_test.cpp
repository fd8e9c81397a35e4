// End to end: subscribe and poll streams of the simulated data server through the binary message
// connection into the node containers; no sample may be lost or reordered.
#include <gtest/gtest.h>

#include "support/SimServerFixture.h"
#include "session/ClientSession.h"
#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {
namespace {

class StreamingOverSimServer : public test::SimServerFixture {
 protected:
  std::unique_ptr<ClientSession> makeSession() {
    return std::make_unique<ClientSession>("127.0.0.1", port, QV_API_VERSION_6);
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

TEST_F(StreamingOverSimServer, NodeByNodeGetOnTheLegacyServerCollectsEveryListedNode) {
  // The legacy server answers untagged reads, so the get ends as soon as every node has answered.
  setKnob("banner", "legacy");
  ClientSession session("127.0.0.1", port, QV_API_VERSION_1);
  session.connect();
  session.subscribe("/dev1234/demods/0/sample");  // streamed data during the get is dropped
  const auto nodes = session.get("/dev1234/demods/0/rate,/dev1234/sigouts/0,/dev1234/status", 0);
  std::vector<std::string> paths;
  for (const auto& node : nodes) paths.push_back(node->path());
  EXPECT_EQ(paths, (std::vector<std::string>{"/dev1234/demods/0/rate", "/dev1234/sigouts/0/gain",
                                             "/dev1234/sigouts/0/offset", "/dev1234/sigouts/0/on",
                                             "/dev1234/sigouts/0/range", "/dev1234/status/echoread"}));
}

}  // namespace
}  // namespace vexal
