// A data server on a slow link: messages that take longer than the reply time-out to arrive, each at an
// honest rate, never end the session as corrupted, whatever kind of message they are. The simulated server
// sends at 40,000 bytes a second; the connection takes 20,000 bytes a second as the slowest honest link and
// a reply time-out of 1 s, so that every message below takes longer to arrive than the time-out.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>

#include "connection/ConnectionFailure.h"
#include "connection/support/ConnectedFixture.h"

namespace vexal {
namespace {

const char* const slowVectorPath = "/dev1234/t/wave";
const char* const shotPath = "/dev1234/scopes/0/wave";

BinmsgTimeouts slowLinkTimeouts() {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.replyMilliseconds = 1000;
  timeouts.transactionMilliseconds = 30000;
  timeouts.slowestLinkBytesPerSecond = 20000;
  return timeouts;
}

class SlowLink : public test::SimServerFixture {
 protected:
  void SetUp() override {
    // 300 settings make a listing of about 100 kB.
    start({"--knob", "stream_interval_ms=0", "--knob", "link_bytes_per_s=40000", "--knob", "vector_frame_bytes=60000",
           "--settings-nodes", "300"});
    boost::json::array elements;
    for (int i = 0; i < 7500; ++i) elements.push_back(0.5 * (i % 7));
    control({{"cmd", "add"},
             {"path", slowVectorPath},
             {"kind", "vector"},
             {"value", {{"elementType", 5}, {"vector", elements}}}});
  }

  /// Polls until an event of `path` comes; its value type. A poll that fails fails the test.
  uint32_t pollFor(const std::string& path) {
    // Each message takes about 1.5 s at the link's rate: far fewer polls than these find it.
    for (int polls = 0; polls < 300; ++polls) {
      connection_.poll(*event_, 100);
      if (event_->valueType != 0 && path == event_->path) return event_->valueType;
    }
    ADD_FAILURE() << "no event of " << path;
    return 0;
  }

  BinmsgConnection connection_{slowLinkTimeouts()};
  std::unique_ptr<QVEvent> event_ = std::make_unique<QVEvent>();
};

TEST_F(SlowLink, EveryKindOfMessageComingSlowerThanTheReplyTimeOutLeavesTheSessionWhole) {
  struct KindCase {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<KindCase> cases = {
      {"a listing: the request times out, the session goes on",
       [&] {
         EXPECT_THROW(connection_.listNodesJson("/dev1234", 3), ApiTimeoutException);
         // Behind the rest of the listing, which the connection skips as it arrives.
         connection_.sync();
       }},
      {"a vector value read as poll data",
       [&] {
         connection_.getValueAsPollData(slowVectorPath);
         EXPECT_EQ(pollFor(slowVectorPath), QV_VALUE_TYPE_VECTOR_DATA);
       }},
      {"a scope shot in one message",
       [&] {
         connection_.subscribe(shotPath, true);
         // 28 frames of 512 words: a message of about 58 kB.
         control({{"cmd", "scope_shot"},
                  {"path", shotPath},
                  {"length", 28 * 1024},
                  {"frames_per_message", 28},
                  {"last_ts", 1'000'000'000}});
         EXPECT_NE(pollFor(shotPath), 0u);
       }},
      {"a reply coming a byte every 150 ms",
       [&] {
         control({{"cmd", "fault"}, {"on", "request"}, {"type", 26}, {"action", "trickle"}, {"ms", 150}});
         connection_.sync();
       }},
  };
  for (const KindCase& kind : cases) {
    SCOPED_TRACE(kind.name);
    // Each on a connection of its own.
    connection_.disconnect();
    connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
    EXPECT_NO_THROW(kind.run());
    EXPECT_FALSE(connection_.isLost());
    // The session still answers.
    EXPECT_NO_THROW(connection_.sync());
  }
}

}  // namespace
}  // namespace vexal
