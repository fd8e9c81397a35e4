// A poll whose first event of a device needs the device's time base, which the server sends behind the
// data already on its way over a slow link: the poll keeps its own time-out, and nothing it collects is
// lost to that read. Against the simulated data server, which sends at 100,000 bytes a second; the
// connection's reply time-out is 1 s, and the vector polled takes 3 s to arrive.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>

#include "connection/binmsg/BinmsgConnection.h"
#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/records/CoreVectorData.h"
#include "session/ClientSession.h"
#include "support/SimServerFixture.h"

namespace vexal {
namespace {

const char* const wavePath = "/dev1234/t/wave";
constexpr uint64_t waveElements = 37500;

/// Binary message connections with a reply time-out of 1 s.
class ShortReplyConnections : public ClientConnectionFactory {
 public:
  std::unique_ptr<ClientConnection> create() const override {
    BinmsgTimeouts timeouts;
    timeouts.replyMilliseconds = 1000;
    return std::make_unique<BinmsgConnection>(timeouts);
  }
};

class PollTimeBase : public test::SimServerFixture {
 protected:
  void SetUp() override {
    start(
        {"--knob", "stream_interval_ms=0", "--knob", "link_bytes_per_s=100000", "--knob", "vector_frame_bytes=60000"});
    boost::json::array elements;
    for (uint64_t i = 0; i < waveElements; ++i) elements.push_back(0.5 * static_cast<double>(i % 7));
    control({{"cmd", "add"},
             {"path", wavePath},
             {"kind", "vector"},
             {"value", {{"elementType", 5}, {"vector", elements}}}});
    session_ = std::make_unique<ClientSession>("127.0.0.1", port_, factory_, QV_API_VERSION_6);
    session_->connect();
  }
  void TearDown() override {
    session_.reset();
    SimServerFixture::TearDown();
  }

  ShortReplyConnections factory_;
  std::unique_ptr<ClientSession> session_;
};

TEST_F(PollTimeBase, AVectorQueuedBeforeTheTimeBaseComesWholeThroughShortPolls) {
  // 300 kB in five frames: the read of the time base that the first frame needs comes after the other four.
  session_->getAsEvent(wavePath);
  const qvData<CoreVectorData>* vector = nullptr;
  CoreNodeTree tree;
  for (int polls = 0; polls < 100 && vector == nullptr; ++polls) {
    ASSERT_NO_THROW(tree = session_->poll(0.2, 50, 0));
    if (const auto found = tree.find(wavePath); found != tree.end())
      vector = dynamic_cast<const qvData<CoreVectorData>*>(found->second.get());
  }
  ASSERT_NE(vector, nullptr);
  ASSERT_EQ(vector->chunks().size(), 1u);
  ASSERT_EQ(vector->chunks().front()->samples.size(), 1u);
  const CoreVectorData& value = vector->chunks().front()->samples.front();
  EXPECT_EQ(value.flags, 0u);
  EXPECT_EQ(value.elementCount(), waveElements);
  EXPECT_DOUBLE_EQ(vector->timeBase(), 1 / 60e6);
}

TEST_F(PollTimeBase, APollOfSingleEventsHandsOutTheFirstFrameOnceTheTimeBaseCame) {
  session_->getAsEvent(wavePath);
  int nodes = 0;
  for (int polls = 0; polls < 100 && nodes == 0; ++polls) {
    std::shared_ptr<qvNode> node;
    ASSERT_NO_THROW(node = session_->pollEvent(200));
    if (!std::dynamic_pointer_cast<qvNodeNone>(node)) ++nodes;
  }
  EXPECT_EQ(nodes, 1);
}

}  // namespace
}  // namespace vexal
