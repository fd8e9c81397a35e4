// A data server on a slow link: messages that take longer than the reply time-out to arrive, each at an
// honest rate, never end the session as corrupted, whatever kind of message they are, and a reply among them
// arrives whole. The simulated server sends at 40,000 bytes a second (a listing of paths at 15,000); the
// connection takes 10,000 bytes a second as the slowest honest link and a reply time-out of 1 s, so that every
// message below takes longer to arrive than the time-out.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <future>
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
  timeouts.slowestLinkBytesPerSecond = 10000;
  return timeouts;
}

class SlowLink : public test::SimServerFixture {
 protected:
  void SetUp() override {
    // 300 settings make a JSON listing of about 140 kB and one of paths of about 20 kB.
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
      {"a JSON listing",
       [&] {
         const boost::json::value listing = boost::json::parse(connection_.listNodesJson("/dev1234", 3));
         EXPECT_GT(listing.as_object().size(), 300u);
       }},
      {"a listing of paths",
       [&] {
         control({{"cmd", "knob"}, {"name", "link_bytes_per_s"}, {"value", 15000}});
         EXPECT_GT(connection_.listNodes("/dev1234", 3).size(), 300u);
         control({{"cmd", "knob"}, {"name", "link_bytes_per_s"}, {"value", 40000}});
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

TEST_F(SlowLink, AReplyAnnouncedLongerThanWhatFollowsEndsTheConnectionOnceItFallsBehindTheSlowestLink) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  // In place of the JSON listing, a header of its reference announces 200,000 bytes of which 60,000 follow:
  // they come at the link's pace for longer than the reply time-out and earn the wait time beyond it, but
  // what stops coming is not waited for once it has fallen behind the slowest link by the time-out.
  control({{"cmd", "fault"}, {"on", "request"}, {"type", 35}, {"action", "drop"}});
  std::future<std::string> listing =
      std::async(std::launch::async, [&] { return connection_.listNodesJson("/dev1234", 3); });
  ASSERT_TRUE(
      control({{"cmd", "wait_requests"}, {"count", 1}, {"type", 35}, {"timeout_ms", 20000}}).at("matched").as_bool());
  const boost::json::value request = control({{"cmd", "requests"}, {"type", 35}}).at("requests").as_array().back();
  control({{"cmd", "inject"},
           {"action", "announced_block"},
           {"type", 36},
           {"ref", request.at("ref")},
           {"length", 200000},
           {"send", 60000}});
  EXPECT_THROW(listing.get(), CorruptedDataException);
  EXPECT_TRUE(connection_.isLost());
}

}  // namespace
}  // namespace vexal
