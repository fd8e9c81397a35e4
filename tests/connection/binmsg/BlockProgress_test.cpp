// A block that will not come whole ends the stream once it has been under way for the reply time-out,
// in a poll as in a reply wait; a late reply amid well-framed blocks is a time-out, whatever block its
// deadline falls in. Over a scripted server whose clock moves 50 ms with every reading.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connection/ConnectionFailure.h"
#include "connection/binmsg/fuzz/FuzzConnection.h"
#include "connection/support/BlockBuilder.h"
#include "connection/support/ScriptedSocket.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using test::Bytes;
using test::thrownText;

const std::string samplePath = "/dev1234/demods/0/sample";

/// A block of the stream: one demodulator sample.
Bytes streamBlock() { return test::plainBlock(15, 0, test::nodeDataPayload(3, 1, samplePath, Bytes(64, 7))); }

/// The hello, `before` blocks of the stream, the bytes of `between`, then `after` blocks of the stream.
Bytes script(size_t before, const Bytes& between, size_t after) {
  Bytes out = test::plainBlock(1, 0, {22, 0, 2, 0, 0, 0});
  for (size_t i = 0; i < before; ++i) test::putBytes(out, streamBlock());
  test::putBytes(out, between);
  for (size_t i = 0; i < after; ++i) test::putBytes(out, streamBlock());
  return out;
}

/// A connection to the scripted server, subscribed to the stream (without a reply to wait for), its bytes
/// `step` to a receive. The server answers no request.
std::unique_ptr<BinmsgConnection> subscribed(Bytes bytes, size_t step) {
  auto connection = std::make_unique<BinmsgConnection>(test::fuzzTimeouts(), test::steppingClock());
  connection->connectOver(
      std::make_unique<test::ScriptedSocket>("qvDataServer V22.02 revision 220226577", std::move(bytes), step),
      QV_API_VERSION_6);
  connection->asyncSubscribe(samplePath, true, 1);
  return connection;
}

/// Polls until a poll fails or `polls` found nothing more; the failure's text ("" for none).
std::string pollUntilFailure(BinmsgConnection& connection, int polls) {
  auto event = std::make_unique<QVEvent>();
  for (int i = 0; i < polls; ++i) {
    try {
      connection.poll(*event, 100);
    } catch (const CorruptedDataException& failure) {
      return failure.what();
    }
  }
  return "";
}

TEST(BlockProgress, AGetWhoseDeadlinePassesAmidABusyStreamTimesOutAndTheSessionGoesOn) {
  // Blocks of 108 bytes in receives of 100: nearly every receive ends inside a block, each soon whole.
  for (size_t step : {100, 61, 37}) {
    SCOPED_TRACE(step);
    auto connection = subscribed(script(0, {}, 4000), step);
    EXPECT_THROW(connection->getDoubleData("/dev1234/demods/0/rate"), ApiTimeoutException);
    EXPECT_FALSE(connection->isLost());
    // The stream goes on.
    auto event = std::make_unique<QVEvent>();
    connection->poll(*event, 100);
    EXPECT_STREQ(event->path, samplePath.c_str());
  }
}

TEST(BlockProgress, ABlockAnnouncedLongerThanTheStreamThatFillsItEndsThePollsAtTheReplyTimeOut) {
  // Node data announcing 1,000,000 bytes amid a stream that goes on: the stream's blocks read as its rest.
  Bytes phantom;
  test::putHeader(phantom, 15, 1000000, 0);
  for (size_t step : {100, 3000}) {
    SCOPED_TRACE(step);
    // After the handshake, which takes short blocks only.
    auto connection = subscribed(script(40, phantom, 6000), step);
    EXPECT_EQ(pollUntilFailure(*connection, 2000), lostFramingText);
    EXPECT_TRUE(connection->isLost());
    EXPECT_THROW(connection->getDoubleData("/dev1234/demods/0/rate"), CorruptedDataException);
  }
}

TEST(BlockProgress, ABlockWhoseSenderStoppedEndsTheStreamInAReplyWaitOrAPoll) {
  // The header of a block and a few of its bytes, then nothing.
  Bytes cut;
  test::putHeader(cut, 15, 500, 0);
  test::putBytes(cut, Bytes(20));
  auto polled = subscribed(script(3, cut, 0), 50);
  EXPECT_EQ(pollUntilFailure(*polled, 200), lostFramingText);
  // Received with the hello, the block is under way; the get waits past the reply time-out since it began.
  auto waited = subscribed(script(3, cut, 0), 1000);
  EXPECT_EQ(thrownText<CorruptedDataException>([&] { waited->getDoubleData("/dev1234/demods/0/rate"); }),
            lostFramingText);
}

TEST(BlockProgress, TimeAwayCountsForTheBlockUnlessTheProgramsFullSocketHeldTheServerBack) {
  // A block of a path nobody subscribed, 2,000 bytes arriving 100 to a receive between blocks of the
  // stream: a poll ends inside it after a wait that ran out. The program then stays away from the
  // connection for longer than the reply time-out. Where it finds its socket full when it comes back, the
  // socket held the server back and the block comes whole once it looks again; where the socket had room,
  // the server sent nothing of the block all that time.
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "the socket full" : "room in the socket");
    Bytes skipped = test::plainBlock(15, 0, test::nodeDataPayload(3, 1, "/dev1234/demods/1/sample", Bytes(2000, 7)));
    BinmsgTimeouts timeouts = test::fuzzTimeouts();
    timeouts.replyMilliseconds = 15000;
    auto now = std::make_shared<int64_t>(0);
    auto connection = std::make_unique<BinmsgConnection>(timeouts, [now] { return *now += 50'000'000; });
    auto socket =
        std::make_unique<test::ScriptedSocket>("qvDataServer V22.02 revision 220226577", script(3, skipped, 3), 100);
    test::ScriptedSocket& scripted = *socket;
    connection->connectOver(std::move(socket), QV_API_VERSION_6);
    connection->asyncSubscribe(samplePath, true, 1);
    auto event = std::make_unique<QVEvent>();
    // The polls that deliver an event of the stream, of at most `polls`.
    const auto delivered = [&](int polls) {
      int count = 0;
      for (int i = 0; i < polls; ++i) {
        event->path[0] = '\0';
        // Its wait runs out at the deadline, as the wait of a poll that finds nothing does.
        connection->poll(*event, 40);
        if (event->path[0] != '\0') ++count;
      }
      return count;
    };
    // The stream's first blocks come (one came with the hello, before the subscription), then polls inside
    // the long block, each of one receive.
    ASSERT_EQ(delivered(10), 2);
    ASSERT_EQ(delivered(1), 0);
    *now += 20'000'000'000;
    scripted.setFull(full);
    int after = 0;
    const std::string thrown = thrownText<CorruptedDataException>([&] { after = delivered(40); });
    if (full) {
      EXPECT_EQ(thrown, "<nothing thrown>");
      EXPECT_EQ(after, 3);
    } else {
      EXPECT_EQ(thrown, lostFramingText);
    }
    EXPECT_EQ(connection->isLost(), !full);
  }
}

TEST(BlockProgress, ABlockAnnouncedLongerThanWhatFollowsEndsThePollsWithinTheReplyTimeOutOfTheProgramsOwnTime) {
  // Node data announcing 100,000 bytes amid a stream far slower than any link: the program polls briefly
  // (or not waiting at all) and is away for 1.5 s between polls. With room in its socket the time away is
  // the server's, and the first round past the reply time-out (1 s) ends the polls; a program whose full
  // socket held the server back counts only the time its polls spend at the socket.
  struct AwayCase {
    const char* name;
    uint32_t pollMilliseconds;
    bool full;
    bool endsSoon;
  };
  const std::vector<AwayCase> cases = {
      {"polls of 100 ms, away 1.5 s with room in the socket", 100, false, true},
      {"polls that do not wait, away 1.5 s with room in the socket", 0, false, true},
      {"polls of 100 ms, away 1.5 s with the socket full", 100, true, false},
  };
  Bytes phantom;
  test::putHeader(phantom, 15, 100000, 0);
  for (const AwayCase& away : cases) {
    SCOPED_TRACE(away.name);
    auto now = std::make_shared<int64_t>(0);
    auto connection = std::make_unique<BinmsgConnection>(test::fuzzTimeouts(), [now] { return *now += 1'000'000; });
    auto socket =
        std::make_unique<test::ScriptedSocket>("qvDataServer V22.02 revision 220226577", script(3, phantom, 3000), 300);
    test::ScriptedSocket& scripted = *socket;
    connection->connectOver(std::move(socket), QV_API_VERSION_6);
    connection->asyncSubscribe(samplePath, true, 1);
    scripted.setFull(away.full);
    auto event = std::make_unique<QVEvent>();
    // Rounds of a poll and time away since the last that delivered an event (the stream's block before the
    // phantom), up to the one that failed.
    int quiet = 0;
    std::string failure;
    for (int round = 0; round < 6 && failure.empty(); ++round) {
      event->path[0] = '\0';
      failure = thrownText<CorruptedDataException>([&] { connection->poll(*event, away.pollMilliseconds); });
      if (failure == "<nothing thrown>") failure.clear();
      quiet = event->path[0] == '\0' ? quiet + 1 : 0;
      *now += 1'500'000'000;
    }
    if (away.endsSoon) {
      EXPECT_EQ(failure, lostFramingText);
      EXPECT_LE(quiet, 2);
    } else {
      EXPECT_EQ(failure, "");
    }
  }
}

}  // namespace
}  // namespace vexal
