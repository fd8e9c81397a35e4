// The binary message connection against the simulated data server: handshake, refusals, request engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "connection/support/LoopbackPeer.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/SimServerFixture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using logging::Severity;
using test::thrownText;
using namespace std::chrono_literals;

// Drives BinmsgConnection against a simulated server that each test steers through knobs, set
// before the connect they are to affect, and through control commands sent while the session runs.
// The tests cover the handshake and its API levels, the feature flags, peers that refuse, close or
// stay silent, the numbering and waiting of the request engine, and the dropping of data nobody
// polls. What went over the wire is read from the server's recorded events; what arrived is read
// from the engine's queue. The tests without the fixture need no simulated server.
const char* const demodPath = "/dev1234/demods/0/sample";

/// Short waits, so that refusals and silences cost milliseconds, not seconds.
BinmsgTimeouts shortTimeouts() {
  BinmsgTimeouts timeouts;
  timeouts.helloMilliseconds = 300;
  timeouts.replyMilliseconds = 2000;
  timeouts.transport.connectLimit = 300ms;
  return timeouts;
}

class BinmsgConnectionTest : public test::SimServerFixture {
 protected:
  // Missing data comes back as a marker text, so a failed comparison says whether the handshake or
  // only its line was absent.
  std::string lastHandshakeLine() {
    const auto handshakes = events("handshake");
    if (handshakes.empty()) return "<no handshake>";
    const auto& last = handshakes.back().as_object();
    return last.contains("line") ? std::string(last.at("line").as_string()) : "<no line>";
  }

  /// A sync request through the engine, waited for.
  void syncThroughEngine(BinmsgConnection& connection, uint16_t reference) {
    // The caller chooses the reference, which lets the wrap-around test send with exactly 65535
    // and then 1.
    auto& engine = connection.requestEngine();
    engine.send(binmsg::syncRequest, reference);
    const auto reply = engine.pollAndWaitForMsgRef(reference);
    EXPECT_EQ(reply.type, binmsg::syncedReply);
  }

  /// Receives until a message of `type` is queued (bounded).
  bool receiveUntil(BinmsgConnection& connection, MessageType type) {
    auto& engine = connection.requestEngine();
    for (int i = 0; i < 2000; ++i) {
      // Receives straight into the queue and does not wait for a reply: a wait would throw on a
      // queued error, whereas here the message has to stay unconsumed for the test.
      engine.checkConnected().receive(engine.queue());
      for (const auto& m : engine.queue())
        if (m.type == type && !m.isConsumed()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  BinmsgConnection connection_{shortTimeouts()};
};

TEST_F(BinmsgConnectionTest, ConnectsAtEverySupportedLevelWithTheExactRequestLine) {
  // Levels 0 and 1 send no version in the line and 4, 5 and 6 all send v4, so the line does not
  // give the level away; apiLevel() must still report the one asked for.
  const std::pair<QVAPIVersion_enum, const char*> cases[] = {{QV_API_VERSION_0, "proto bin r369256401"},
                                                             {QV_API_VERSION_1, "proto bin r369256401"},
                                                             {QV_API_VERSION_4, "proto bin v4 r369256401"},
                                                             {QV_API_VERSION_5, "proto bin v4 r369256401"},
                                                             {QV_API_VERSION_6, "proto bin v4 r369256401"}};
  for (const auto& [level, line] : cases) {
    connection_.connect("127.0.0.1", port_, level);
    EXPECT_TRUE(connection_.isConnected()) << level;
    EXPECT_EQ(connection_.apiLevel(), level);
    EXPECT_FALSE(connection_.isArvelServer());
    EXPECT_TRUE(connection_.hasTransactionSupport());
    EXPECT_TRUE(connection_.hasNewGetSupport());
    EXPECT_TRUE(connection_.hasAcknowledgedSetSupport());
    EXPECT_EQ(lastHandshakeLine(), line) << level;
    connection_.disconnect();
    EXPECT_FALSE(connection_.isConnected());
    // Without a connection the level goes back to 1, whichever level was in use.
    EXPECT_EQ(connection_.apiLevel(), QV_API_VERSION_1);
  }
}

TEST_F(BinmsgConnectionTest, EmptyHostMeansLocalhost) {
  connection_.connect("", port_, QV_API_VERSION_6);
  EXPECT_TRUE(connection_.isConnected());
}

TEST_F(BinmsgConnectionTest, UnsupportedLevelsFailBeforeAnyNetworkActivity) {
  // 2 and 3 lie between supported levels, so comparing with a lowest and a highest level would not
  // be enough.
  for (int level : {2, 3, 7, 100}) {
    EXPECT_THROW(connection_.connect("127.0.0.1", port_, static_cast<QVAPIVersion_enum>(level)), ApiLevelException);
    EXPECT_FALSE(connection_.isConnected());
    EXPECT_EQ(connection_.apiLevel(), QV_API_VERSION_1);
  }
  EXPECT_TRUE(events("handshake").empty());
  EXPECT_TRUE(control({{"cmd", "sessions"}})["sessions"].as_array().empty());
}

TEST_F(BinmsgConnectionTest, LegacyBannerGetsTheOldLinesAndRefusesLevelsAboveOne) {
  setKnob("banner", "legacy");
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_0);
  EXPECT_EQ(lastHandshakeLine(), "proto bin 0");
  EXPECT_TRUE(connection_.isArvelServer());
  // The features do not come as one set: this server acknowledges sets but has neither
  // transactions nor the new get.
  EXPECT_TRUE(connection_.hasAcknowledgedSetSupport());
  EXPECT_FALSE(connection_.hasTransactionSupport());
  EXPECT_FALSE(connection_.hasNewGetSupport());
  // Connects over the open connection, without a disconnect in between.
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_1);
  EXPECT_EQ(lastHandshakeLine(), "proto bin");
  for (auto level : {QV_API_VERSION_4, QV_API_VERSION_5, QV_API_VERSION_6}) {
    EXPECT_THROW(connection_.connect("127.0.0.1", port_, level), ApiLevelException);
    // A level is refused here only after the banner was read, and by then the earlier connection
    // is gone. A connect that reaches no server leaves the open connection alone, as
    // FailedReconnectLeavesTheOpenConnectionAsItWas shows.
    EXPECT_FALSE(connection_.isConnected());
    EXPECT_FALSE(connection_.isArvelServer());
  }
}

/// Banners that are refused, with the error each one logs.
TEST_F(BinmsgConnectionTest, RefusedBannersLogTheirReason) {
  struct Case {
    const char* banner;
    const char* revision;
    std::string logText;
  };
  // The minimum depends on the banner, 27000 for current and 34346 for legacy, and each has a row
  // exactly one below it. 99999999999 does not fit into 32 bits and counts as revision 0; cut to
  // 32 bits it would be 1215752191 and pass. The unrecognized banner is logged with its trailing
  // carriage return.
  const Case cases[] = {
      {"Welcome to something else", nullptr,
       "Data Server hello string is not recognized: 'Welcome to something else\r'"},
      {"current", "99999999999", "Data Server v0.0.0 is below minimum v0.0.27000 required by API 22.2.26577"},
      {"current", "26999", "Data Server v0.0.26999 is below minimum v0.0.27000 required by API 22.2.26577"},
      {"legacy", "34345", "Data Server v0.0.34345 is below minimum v0.0.34346 required by API 22.2.26577"},
  };
  for (const auto& c : cases) {
    setKnob("banner", c.banner);
    // A row without a revision sets the knob to null explicitly.
    setKnob("banner_revision", c.revision ? boost::json::value(c.revision) : boost::json::value(nullptr));
    test::LogCapture log;
    EXPECT_THROW(connection_.connect("127.0.0.1", port_, QV_API_VERSION_1), ApiConnectionException) << c.banner;
    // The exception type is the same for all rows, so the log is where the reasons can be told
    // apart.
    EXPECT_TRUE(log.contains(Severity::error, c.logText)) << c.logText;
    EXPECT_FALSE(connection_.isConnected());
  }
}

TEST_F(BinmsgConnectionTest, OldCurrentServerIsAcceptedWithoutFeaturesAndWarnsTwice) {
  // 30000 is above the minimum of 27000, so the connect succeeds even at level 6, but too old for
  // the three features.
  setKnob("banner_revision", "30000");
  test::LogCapture log;
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  EXPECT_TRUE(connection_.isConnected());
  EXPECT_FALSE(connection_.hasAcknowledgedSetSupport());
  EXPECT_FALSE(connection_.hasTransactionSupport());
  EXPECT_FALSE(connection_.hasNewGetSupport());
  EXPECT_TRUE(log.contains(Severity::warning, "Data Server does not return acknowledged values for syncSet."));
  EXPECT_TRUE(log.contains(Severity::warning, "Data Server without support of transactions and high-level get."));
}

TEST_F(BinmsgConnectionTest, FeatureFlagsAreResetByEachConnect) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  ASSERT_TRUE(connection_.hasTransactionSupport());
  setKnob("banner_revision", "30000");
  // The same object connects again. The flags were true a moment ago and would stay so if a
  // connect only ever switched them on.
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  EXPECT_FALSE(connection_.hasTransactionSupport());
  EXPECT_FALSE(connection_.hasNewGetSupport());
  EXPECT_FALSE(connection_.hasAcknowledgedSetSupport());
}

TEST_F(BinmsgConnectionTest, FailedReconnectLeavesTheOpenConnectionAsItWas) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  EXPECT_THROW(connection_.connect("127.0.0.1", test::closedLoopbackPort(), QV_API_VERSION_5), ApiConnectionException);
  ASSERT_TRUE(connection_.isConnected());
  // Still 6, although the failed call asked for 5: the new level must not be stored before the new
  // connection stands.
  EXPECT_EQ(connection_.apiLevel(), QV_API_VERSION_6);
  EXPECT_TRUE(connection_.hasAcknowledgedSetSupport());
  EXPECT_TRUE(connection_.hasTransactionSupport());
  EXPECT_TRUE(connection_.hasNewGetSupport());
  // The server clamps the rate to 1e6: a synchronous set still returns the applied value.
  EXPECT_EQ(connection_.setDoubleData("/dev1234/demods/0/rate", 2e6, SetValueMode::synchronous), 1e6);
}

TEST_F(BinmsgConnectionTest, HelloAnswersOtherThanHelloCloseTheConnection) {
  setKnob("hello", "status");
  setKnob("hello_status", 0x800C);
  setKnob("hello_text", "Refused for the test.");
  try {
    connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    // The status from the server's answer reaches the caller as the error code, and its text is
    // part of the message.
    EXPECT_EQ(e.errorCode(), 0x800C);
    EXPECT_NE(std::string(e.what()).find("Extended information: Refused for the test."), std::string::npos) << e.what();
  }
  EXPECT_FALSE(connection_.isConnected());

  // An answer that is neither a hello nor a status carries no server code, so a plain connection
  // error is expected.
  setKnob("hello", "other");
  EXPECT_THROW(connection_.connect("127.0.0.1", port_, QV_API_VERSION_6), ApiConnectionException);
  EXPECT_FALSE(connection_.isConnected());
}

TEST_F(BinmsgConnectionTest, MissingHelloTimesOutAndLeavesNoSocket) {
  setKnob("hello", "none");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(connection_.connect("127.0.0.1", port_, QV_API_VERSION_6), ApiTimeoutException);
  // The limit for the hello is 300 ms. The wide margin allows for a slow machine and still catches
  // a wait that ignores the limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(connection_.isConnected());
  EXPECT_EQ(connection_.apiLevel(), QV_API_VERSION_1);
}

TEST_F(BinmsgConnectionTest, ServerClosingAfterTheRequestLineGivesTheClosedConnectionText) {
  setKnob("hello", "close");
  EXPECT_EQ(
      thrownText<QVIOConnectionResetException>([&] { connection_.connect("127.0.0.1", port_, QV_API_VERSION_6); }),
      "Connection lost. The data server closed the connection.");
  EXPECT_FALSE(connection_.isConnected());
}

TEST_F(BinmsgConnectionTest, PeerThatClosesLaterGivesTheExactTextOnEveryReceive) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  control({{"cmd", "inject"}, {"action", "close"}});
  const std::string text = "Connection lost. The data server closed the connection.";
  auto& engine = connection_.requestEngine();
  // Nothing was sent under this reference, so no reply can end the wait; it has to end because the
  // connection closed.
  EXPECT_EQ(thrownText<QVIOConnectionResetException>([&] { engine.pollAndWaitForMsgRef(engine.nextReference()); }),
            text);
  // A later receive must give the same type and text again, not some other error from a socket
  // already known to be closed.
  EXPECT_EQ(thrownText<QVIOConnectionResetException>([&] { engine.checkConnected().receive(engine.queue()); }), text);
}

TEST_F(BinmsgConnectionTest, PeerResetGivesTheClosedConnectionText) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  // A reset reaches the client as a socket error and not as an end of stream, yet the user is to
  // read the same sentence.
  control({{"cmd", "inject"}, {"action", "reset"}});
  auto& engine = connection_.requestEngine();
  EXPECT_EQ(thrownText<QVIOConnectionResetException>([&] { engine.pollAndWaitForMsgRef(engine.nextReference()); }),
            "Connection lost. The data server closed the connection.");
}

TEST_F(BinmsgConnectionTest, UnsolicitedErrorReplyMakesTheNextWaitThrow) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  // Reference 77 belongs to no request of this client.
  control({{"cmd", "inject"}, {"action", "error"}, {"ref", 77}, {"status", 0x801C}, {"text", "Late refusal."}});
  // The error arrives as type 16. It has to be in the queue before the wait starts, so that the
  // wait meets it ahead of its own reply.
  ASSERT_TRUE(receiveUntil(connection_, 16));
  auto& engine = connection_.requestEngine();
  const uint16_t reference = engine.nextReference();
  engine.send(binmsg::syncRequest, reference);
  try {
    // The wait is for another reference and still throws: an error that nobody waits for is
    // reported by the next wait.
    engine.pollAndWaitForMsgRef(reference);
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    EXPECT_EQ(e.errorCode(), 0x801C);
    EXPECT_NE(std::string(e.what()).find("Extended information: Late refusal."), std::string::npos);
  }
  // The error was consumed; the request's own reply is still there.
  EXPECT_EQ(engine.pollAndWaitForMsgRef(reference).type, binmsg::syncedReply);
}

TEST_F(BinmsgConnectionTest, RepliesToNoRequestAreDroppedAsTheyArrive) {
  // 200,000 bare replies to references the client never used: they were queued (60 MB of them took
  // 436 MB) until a reply wait dropped them ten seconds later.
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  control({{"cmd", "inject"}, {"action", "unsolicited"}, {"count", 200000}});
  // Each sync takes in what has arrived. The loop ends early once the server reports no flood
  // running and no bytes held back.
  for (int round = 0; round < 1000; ++round) {
    connection_.sync();
    const auto sessions = control({{"cmd", "sessions"}})["sessions"].as_array();
    const auto& session = sessions.at(0).as_object();
    if (session.at("floods").as_int64() == 0 && session.at("backlogBytes").as_int64() == 0) break;
  }
  // Receives what was still on its way when the server reported that it was done.
  connection_.sync();
  // A few messages may remain; the point is that the queue does not grow with the 200,000 replies.
  EXPECT_LT(connection_.requestEngine().queue().size(), 10u);
}

TEST_F(BinmsgConnectionTest, BlocksAnnouncingMoreThanTheyCanHoldCloseTheConnectionWithAnError) {
  const std::string corrupted =
      "Corrupted data detected in the communication between an API session and the data server.";
  const std::string lostFraming =
      corrupted + " Its messages could no longer be told apart, so the connection was closed: connect again to go on.";
  // Node data of nearly 4 GiB in the middle of a session: the connection swallowed all later traffic.
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  control({{"cmd", "inject"}, {"action", "announced_block"}, {"type", 15}, {"length", 0xFFFFFFF0u}});
  // The time limits below show that the error comes from the announced length itself, not from
  // waiting for bytes that never arrive.
  const auto start = std::chrono::steady_clock::now();
  // Replies sent before the bad block may still be answered normally, so the get is repeated until
  // one throws.
  EXPECT_EQ(thrownText<QVException>([&] {
              for (;;) connection_.getDoubleData("/dev1234/demods/0/rate");
            }),
            lostFraming);
  // The failure sticks: a different call afterwards gives the same text and does not try to read
  // on.
  EXPECT_EQ(thrownText<QVException>([&] { connection_.sync(); }), lostFraming);
  // The broken connection still counts as connected; isLost() is what tells it from a working one.
  EXPECT_TRUE(connection_.isConnected() && connection_.isLost());
  // The answer to the handshake is no stream to connect again to: the connect fails with the plain words.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A hello of 2 GiB: the handshake fails at once.
  setKnob("hello", "flood");
  EXPECT_EQ(thrownText<QVException>([&] { connection_.connect("127.0.0.1", port_, QV_API_VERSION_6); }), corrupted);
  // Unlike the block in the middle of a session, a bad hello leaves no connection at all.
  EXPECT_FALSE(connection_.isConnected());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(BinmsgConnectionTest, ReferencesWrapFrom65535ToOne) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  auto& engine = connection_.requestEngine();
  // Takes the references 1 to 65534 without sending anything, so the next one is 65535 and the
  // server records only the two syncs below.
  for (int i = 1; i < 65535; ++i) engine.nextReference();
  const uint16_t last = engine.nextReference();
  ASSERT_EQ(last, 65535);
  syncThroughEngine(connection_, last);
  const uint16_t wrapped = engine.nextReference();
  // Adding one to 65535 in 16 bits gives 0, which has to be skipped: node data arrives under
  // reference 0 and would be mixed up with a reply.
  EXPECT_EQ(wrapped, 1);
  syncThroughEngine(connection_, wrapped);
  const auto requests = events("request");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].as_object().at("ref").as_int64(), 65535);
  EXPECT_EQ(requests[1].as_object().at("ref").as_int64(), 1);
}

TEST_F(BinmsgConnectionTest, DisconnectDropsMessagesWhosePayloadWentWithTheSocket) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  control({{"cmd", "inject"}, {"action", "error"}, {"ref", 5}, {"status", 3}});
  ASSERT_TRUE(receiveUntil(connection_, 16));
  connection_.disconnect();
  // A queued message only points at its payload, so one that outlived the socket's memory would be
  // left with a dangling pointer.
  EXPECT_TRUE(connection_.requestEngine().queue().empty());
  EXPECT_FALSE(connection_.isConnected());
  // The engine can still be reached after the disconnect, but a wait reports the missing
  // connection at once.
  EXPECT_THROW(connection_.requestEngine().pollAndWaitForMsgRef(1), ApiConnectionException);
}

TEST_F(BinmsgConnectionTest, ReplyThatNeverComesTimesOut) {
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_6);
  // The server swallows the sync request, so the wait can only end by its own limit.
  control({{"cmd", "fault"}, {"on", "request"}, {"type", binmsg::syncRequest}, {"action", "drop"}});
  auto& engine = connection_.requestEngine();
  const uint16_t reference = engine.nextReference();
  engine.send(binmsg::syncRequest, reference);
  // The limit given here, 100 ms, replaces the 2000 ms set in shortTimeouts().
  EXPECT_THROW(engine.pollAndWaitForMsgRef(reference, 100), ApiTimeoutException);
}

TEST_F(BinmsgConnectionTest, UnpolledDataIsDroppedByTheFirstWaitAfterTheTimeOut) {
  int64_t fakeNow = 0;
  // The clock counts nanoseconds and is read through a reference, so a test moves time by changing
  // fakeNow, which must outlive the connection. The time-outs are the defaults here, not the short
  // ones.
  BinmsgConnection clocked(BinmsgTimeouts{}, [&fakeNow] { return fakeNow; });
  clocked.connect("127.0.0.1", port_, QV_API_VERSION_6);
  auto& engine = clocked.requestEngine();
  const uint16_t subscribe = engine.nextReference();
  // The path goes into the payload buffer first; the send that follows turns the buffer into the
  // request.
  BinmsgRequestEngine::appendStringToMessage(engine.checkConnected().payloadBuffer(), demodPath);
  // Data for paths nobody asked for is dropped as it arrives. As this test builds the subscription
  // by hand, it has to register the path itself, and before sending, or the first samples could be
  // lost.
  engine.askedPaths().add(demodPath);
  engine.send(binmsg::subscribeRequest, subscribe);
  engine.pollAndWaitForMsgRef(subscribe);
  // Type 15 is node data: at least one block must be waiting, or there would be nothing to drop.
  ASSERT_TRUE(receiveUntil(clocked, 15));
  syncThroughEngine(clocked, engine.nextReference());  // passes the data, no drop yet
  {
    test::LogCapture log;
    // 11 seconds, just past the limit of 10.
    fakeNow += 11'000'000'000;
    syncThroughEngine(clocked, engine.nextReference());
    EXPECT_TRUE(
        log.contains(Severity::warning, "No poll within 10 sec. Dropped pending data to avoid memory overflow."));
    EXPECT_TRUE(log.contains(Severity::debug, std::string("Dropped pending data for paths: ") + demodPath));
  }
  {
    // Right after a drop the time-out starts again: the next wait drops nothing.
    test::LogCapture log;
    syncThroughEngine(clocked, engine.nextReference());
    EXPECT_FALSE(log.contains("No poll within"));
  }
}

/// Polls the condition until it holds; the limit only guards against a hung test.
bool holdsSoon(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

/// Resident memory of this process, from /proc/self/statm.
int64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0;
  int64_t resident = 0;
  // The first two numbers in statm are the total and the resident size, counted in pages and not
  // in bytes.
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

/// Samples of the node data in the queue that nobody has consumed: what a poll would still get.
uint64_t unpolledSamples(BinmsgRequestEngine& engine) {
  uint64_t samples = 0;
  for (const SessionRawSequence& message : engine.queue()) {
    // Data sent without a request has reference 0; replies and messages already consumed are not
    // what a poll would return.
    if (message.isConsumed() || message.reference != 0 || message.type != binmsg::nodeData) continue;
    // Reading moves this copy of the cursor, so the message in the queue stays unread.
    PayloadCursor cursor = message.data;
    // Read only to step over the two bytes in front of the 32-bit sample count.
    readUInt16(cursor, message.data + message.length);
    samples += readUInt32(cursor, message.data + message.length);
  }
  return samples;
}

TEST_F(BinmsgConnectionTest, AWaitAfterTheTimeOutDropsTheWholeBacklogAtAnyRate) {
  // The server's clock moves only when told: 12 s of samples wait for the client, all made before its call.
  setKnob("stream_interval_ms", 0);
  // The number of clock ticks in one second; each round below advances the server by that much.
  const int64_t clockbase = control({{"cmd", "clock"}}).at("clockbase").to_number<int64_t>();
  const std::string ratePath = "/dev1234/demods/0/rate";
  // Twelve seconds make 12,000 samples at the lowest rate and 2.4 million at the highest. All four
  // rates lie below the server's clamp of 1e6, so they are applied as given.
  for (const double rate : {1e3, 10e3, 50e3, 200e3}) {
    SCOPED_TRACE(rate);
    int64_t fakeNow = 0;
    BinmsgConnection clocked(BinmsgTimeouts{}, [&fakeNow] { return fakeNow; });
    clocked.connect("127.0.0.1", port_, QV_API_VERSION_6);
    clocked.setDoubleData(ratePath, rate, SetValueMode::normal);
    clocked.subscribe(demodPath, true);
    auto& engine = clocked.requestEngine();
    const int64_t residentBefore = residentBytes();
    for (int second = 0; second < 12; ++second) {
      control({{"cmd", "advance"}, {"ticks", clockbase}});
      // Waits until no session is owed samples, so that each second's data has been produced
      // before the clock moves on and none is made during the client's call.
      ASSERT_TRUE(holdsSoon([&] {
        const auto sessions = control({{"cmd", "sessions"}}).at("sessions").as_array();
        return std::all_of(sessions.begin(), sessions.end(), [](const boost::json::value& session) {
          return session.as_object().at("owedSamples").to_number<int64_t>() == 0;
        });
      }));
    }
    fakeNow += 12'000'000'000;
    test::LogCapture log;
    // This get is the first wait after the pause: it has to drop the backlog and still find its
    // own reply behind it.
    EXPECT_EQ(clocked.getDoubleData(ratePath), rate);
    // One warning, and the call leaves no backlog behind: the memory it holds does not grow with the pause.
    EXPECT_EQ(log.count("No poll within 10 sec. Dropped pending data to avoid memory overflow."), 1u);
    // 16 MiB for every rate, although the highest produces 200 times the samples of the lowest.
    EXPECT_LT(residentBytes() - residentBefore, 16 << 20);
    // What a poll still finds once everything the server sent has arrived (the next wait drops nothing).
    ASSERT_TRUE(holdsSoon([&] { return sentEverything(); }));
    // fakeNow has not moved since the drop, so this wait takes in the last arrivals without
    // dropping them; samples left over from the pause would show up in the count.
    syncThroughEngine(clocked, engine.nextReference());
    EXPECT_EQ(unpolledSamples(engine), 0u);
    clocked.disconnect();
  }
}

TEST(BinmsgConnectionAlone, NeverConnectedState) {
  BinmsgConnection connection;
  EXPECT_EQ(connection.apiLevel(), QV_API_VERSION_1);
  EXPECT_FALSE(connection.isConnected());
  EXPECT_FALSE(connection.isArvelServer());
  EXPECT_TRUE(connection.supportsUsageEvent());
  EXPECT_TRUE(connection.supportsServerRevisionCheck());
  EXPECT_THROW(connection.requestEngine().checkConnected(), ApiConnectionException);
  // Empty callbacks are accepted before any connect and do not open a connection.
  connection.setCancelCallback(std::weak_ptr<CancelCallback>());
  connection.setProgressCallback(std::weak_ptr<ProgressCallback>());
  EXPECT_FALSE(connection.isConnected());
}

TEST(BinmsgConnectionAlone, OperationsWithoutAConnectionAreConnectionErrors) {
  BinmsgConnection connection;
  EXPECT_THROW(connection.getDoubleData("/a"), ApiConnectionException);
  EXPECT_THROW(connection.listNodes("/a", 0), ApiConnectionException);
}

TEST(BinmsgConnectionAlone, RefusedConnectionIsAConnectionException) {
  const uint16_t port = test::closedLoopbackPort();
  ASSERT_NE(port, 0);
  BinmsgConnection connection(shortTimeouts());
  test::LogCapture log;
  EXPECT_THROW(connection.connect("127.0.0.1", port, QV_API_VERSION_6), ApiConnectionException);
  // The caller gets the exception, while the list of things to check goes to the log.
  EXPECT_TRUE(log.contains(Severity::error,
                           "An error encountered during connection. Verify that:\n - Server is running;\n"
                           " - Destination host is reachable;\n - Ports are open in firewalls;\n"
                           " - Server OPEN mode is ON."));
  EXPECT_FALSE(connection.isConnected());
}

TEST(BinmsgConnectionAlone, UnresolvableHostIsNamedWithTheReasonInWords) {
  BinmsgConnection connection(shortTimeouts());
  try {
    // The ending .invalid is reserved and never names a real host, so the lookup fails on any
    // network.
    connection.connect("no-such-host.invalid", 8005, QV_API_VERSION_6);
    FAIL() << "no exception";
  } catch (const QVSocketException& e) {
    // Without a name service the reason is that it did not answer.
    const std::string text = e.what();
    EXPECT_TRUE(text == "The host name 'no-such-host.invalid' could not be resolved: no host of that name is known." ||
                text == "The host name 'no-such-host.invalid' could not be resolved: the name service did not "
                        "answer, try again later.")
        << text;
  }
  EXPECT_FALSE(connection.isConnected());
}

TEST(BinmsgConnectionAlone, SilentServerGivesATimeOutNotAHang) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const uint16_t port = test::bindToFreeLoopbackPort(listener);
  ASSERT_NE(port, 0);
  ASSERT_EQ(::listen(listener, 4), 0);  // the kernel accepts; nobody ever writes
  BinmsgConnection connection(shortTimeouts());
  const auto started = std::chrono::steady_clock::now();
  // The TCP connect itself succeeds, so the time-out has to come from waiting for the server's
  // first words.
  EXPECT_THROW(connection.connect("127.0.0.1", port, QV_API_VERSION_6), ApiTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(connection.isConnected());
  ::close(listener);
}

TEST(ConnectionFactories, BinmsgFactoryIsOneInstanceMakingNewConnections) {
  const ClientConnectionFactory& factory = binmsgConnectionFactory();
  // The same address both times: the factory is shared, and only the connections it makes are new.
  EXPECT_EQ(&factory, &binmsgConnectionFactory());
  auto first = factory.create();
  auto second = factory.create();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first.get(), second.get());
  // create() returns the general connection type; the cast shows which kind is behind it.
  EXPECT_NE(dynamic_cast<BinmsgConnection*>(first.get()), nullptr);
  EXPECT_FALSE(first->isConnected());
  EXPECT_EQ(first->apiLevel(), QV_API_VERSION_1);
}

}  // namespace
}  // namespace vexal
