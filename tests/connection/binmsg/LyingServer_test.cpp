// The binary message connection against a data server that lies: replies that come late piece by piece,
// a block announced longer than what follows, vectors missing frames, floods of data nobody asked for and
// unpolled data that outgrows its bound.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/ConnectionFailure.h"
#include "connection/support/BlockBuilder.h"
#include "connection/support/ConnectedFixture.h"
#include "nodes/qvNode.h"
#include "support/LogCapture.h"

namespace vexal::lies {
namespace {

using test::Bytes;
using test::thrownText;

/// Resets the process's peak of resident memory to what it holds now; false where the system cannot.
bool resetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

/// The process's peak of resident memory since the last reset, in kB.
uint64_t peakMemoryKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

std::string hexOf(const test::Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) text += {digits[byte >> 4], digits[byte & 0xF]};
  return text;
}

/// Polls the condition until it holds; the limit only guards against a hung test.
bool soon(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const char* const ratePath = "/dev1234/demods/0/rate";
const char* const demodPath = "/dev1234/demods/0/sample";
const char* const otherDemodPath = "/dev1234/demods/1/sample";
const std::vector<std::string> sixPaths = {"/dev1234/t/a", "/dev1234/t/b", "/dev1234/t/c",
                                           "/dev1234/t/d", "/dev1234/t/e", "/dev1234/t/f"};

std::string joined(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += (text.empty() ? "" : ",") + path;
  return text;
}

class LyingServerTest : public test::ConnectedFixture {
 protected:
  /// A connection of its own with these limits.
  std::unique_ptr<BinmsgConnection> connectWith(BinmsgTimeouts timeouts) {
    auto connection = std::make_unique<BinmsgConnection>(timeouts);
    connection->connect("127.0.0.1", port_, QV_API_VERSION_6);
    return connection;
  }

  /// Samples and bytes of the node data of `path` that a poll still hands out.
  uint64_t polledEventsOf(BinmsgConnection& connection, const std::string& path) {
    auto event = std::make_unique<QVEvent>();
    uint64_t events = 0;
    for (;;) {
      connection.poll(*event, 50);
      if (event->valueType == 0) return events;
      if (path == event->path) ++events;
    }
  }
};

// A call has one deadline, however many messages it waits for and however each of them comes: every
// piece in time for a wait of its own, all of them together too late for the call. Where the deadline
// passes inside a block whose bytes still come, the block is no reason to end the stream: the call times
// out.
struct LateCase {
  const char* name;
  boost::json::object fault;
  std::function<void(BinmsgConnection&)> call;
};

TEST_F(LyingServerTest, ACallFailsAtItsOneDeadlineHoweverItsRepliesComeLate) {
  for (const std::string& path : sixPaths) addNode(path, "double", 1.5);
  const std::vector<LateCase> cases = {
      {"a get's count reply and value each late",
       {{"type", 4}, {"action", "delay"}, {"each", true}, {"ms", 700}},
       [](BinmsgConnection& c) { c.getDoubleData(ratePath); }},
      {"a synchronous write's acceptance and value each late",
       {{"type", 20}, {"action", "delay"}, {"each", true}, {"ms", 700}},
       [](BinmsgConnection& c) { c.setDoubleData(ratePath, 2000.0, SetValueMode::synchronous); }},
      {"a get of six values, each late",
       {{"type", 37}, {"action", "delay"}, {"each", true}, {"ms", 300}},
       [](BinmsgConnection& c) { c.getNodes(joined(sixPaths), 0); }},
      {"a get of six values trickled byte by byte",
       {{"type", 37}, {"action", "trickle"}, {"ms", 5}},
       [](BinmsgConnection& c) { c.getNodes(joined(sixPaths), 0); }},
  };
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.replyMilliseconds = 1000;
  for (const LateCase& late : cases) {
    SCOPED_TRACE(late.name);
    auto connection = connectWith(timeouts);
    fault(late.fault);
    EXPECT_THROW(late.call(*connection), ApiTimeoutException);
    EXPECT_FALSE(connection->isLost());
    // The late pieces that follow, all at once now, are no reply to the next call.
    control({{"cmd", "inject"}, {"action", "release"}});
    EXPECT_DOUBLE_EQ(connection->getDoubleData(sixPaths[0]), 1.5);
  }
}

TEST_F(LyingServerTest, ABlockAnnouncedLongerThanWhatFollowsEndsTheConnectionAtTheReplysTimeOut) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.replyMilliseconds = 500;
  auto connection = connectWith(timeouts);
  // Node data announcing 4,000,000 bytes of which 100 come: the get's reply then reads as its rest.
  control({{"cmd", "inject"}, {"action", "announced_block"}, {"type", 15}, {"length", 4000000}, {"send", 100}});
  ASSERT_TRUE(soon([&] {
    const boost::json::value sessions = control({{"cmd", "sessions"}});
    for (const auto& session : sessions.at("sessions").as_array())
      if (session.at("floods") != 0) return false;
    return true;
  }));
  // Received, the block is under way (a poll waits inside it a while); the get waits until the block has
  // fallen behind the slowest link by the reply time-out, its 100 bytes and the reply's paying for little.
  auto event = std::make_unique<QVEvent>();
  connection->poll(*event, 100);
  EXPECT_EQ(thrownText<CorruptedDataException>([&] { connection->getDoubleData(ratePath); }), lostFramingText);
  EXPECT_TRUE(connection->isLost());
  // Every later call says so at once, instead of waiting out a time-out of its own.
  EXPECT_EQ(thrownText<CorruptedDataException>([&] { connection->getDoubleData(ratePath); }), lostFramingText);
  EXPECT_EQ(thrownText<CorruptedDataException>([&] { connection->subscribe(demodPath, true); }), lostFramingText);
  // A new connection goes on.
  connection->connect("127.0.0.1", port_, QV_API_VERSION_6);
  EXPECT_DOUBLE_EQ(connection->getDoubleData(ratePath), 1000.0);
}

// A message announced longer than the stream that follows it: every later message of the stream reads as
// its rest, and the polls find nothing for as long as those bytes take. Once under way for the reply
// time-out, it ends the connection.
TEST_F(LyingServerTest, APhantomLongMessageInASlowStreamEndsThePollsAtTheReplysTimeOut) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.replyMilliseconds = 500;
  auto connection = connectWith(timeouts);
  connection->subscribe(demodPath, true);
  Bytes phantom;
  test::putHeader(phantom, 15, 4000000, 0);
  control({{"cmd", "fault"}, {"on", "stream"}, {"after", 3}, {"action", "raw"}, {"hex", hexOf(phantom)}});
  auto event = std::make_unique<QVEvent>();
  std::string failure;
  ASSERT_TRUE(soon([&] {
    control({{"cmd", "advance"}, {"steps", 1}});
    try {
      connection->poll(*event, 20);
    } catch (const CorruptedDataException& lost) {
      failure = lost.what();
      return true;
    }
    return false;
  }));
  EXPECT_EQ(failure, lostFramingText);
  EXPECT_TRUE(connection->isLost());
}

// Bare blocks of reference 0 (no node data) answer no request: between a get's request and its reply
// they are dropped as they arrive, and the client holds nothing for them.
TEST_F(LyingServerTest, BareRepliesOfReferenceZeroTakeNoMemory) {
  for (int type : {27, 18, 39}) {
    SCOPED_TRACE(type);
    // Two million blocks, 24 MB; kept, each would hold a queue entry of about a hundred bytes.
    fault({{"type", 4}, {"action", "flood"}, {"bare_type", type}, {"bytes", 24'000'000}});
    ASSERT_TRUE(resetPeakMemory());
    const uint64_t before = peakMemoryKb();
    EXPECT_DOUBLE_EQ(connection_.getDoubleData(ratePath), 1000.0);
    // The receive pool and its stores at most, not the flood.
    EXPECT_LT(peakMemoryKb() - before, 48u * 1024);
    EXPECT_DOUBLE_EQ(connection_.getDoubleData(ratePath), 1000.0);
  }
}

// A read of many nodes takes the nodes its reply announced and no more, and what they hold counts in the
// bound of what the connection keeps. The lying replies hold nodes below "/dev1234/t/many", which the
// pattern read covers: a node the pattern does not cover is a lie of its own.
TEST_F(LyingServerTest, AReadOfManyNodesHoldsItsReplyToItsCountAndTheBound) {
  struct Lie {
    const char* name;
    uint32_t count;
    uint32_t nodes;
    uint64_t bound;
    const char* text;
  };
  const std::vector<Lie> lies = {
      {"one node announced, 200000 sent", 1, 200000, uint64_t{1} << 30,
       "The data server announced 1 node for '/dev1234/t/many/*' and sent more."},
      {"three announced, four sent", 3, 4, uint64_t{1} << 30,
       "The data server announced 3 nodes for '/dev1234/t/many/*' and sent more."},
      {"five announced, two sent", 5, 2, uint64_t{1} << 30,
       "The data server announced 5 nodes for '/dev1234/t/many/*' and sent 2."},
      {"one announced, none sent", 1, 0, uint64_t{1} << 30,
       "The data server announced 1 node for '/dev1234/t/many/*' and sent 0."},
      {"a million announced and sent, beyond 8 MiB", 1000000, 1000000, 8 << 20,
       "The data server's reply to the read of '/dev1234/t/many/*' holds more than the 8 MiB that the "
       "connection keeps of what it receives."},
  };
  for (const Lie& lie : lies) {
    SCOPED_TRACE(lie.name);
    BinmsgTimeouts timeouts = test::quickTimeouts();
    timeouts.pendingDataBytes = lie.bound;
    auto connection = connectWith(timeouts);
    fault({{"type", 37}, {"action", "many_nodes"}, {"announce", lie.count}, {"nodes", lie.nodes}});
    EXPECT_EQ(thrownText<QVException>([&] { connection->getNodes("/dev1234/t/many/*", 0); }), lie.text);
    // The rest of the reply is no reply to the next call.
    EXPECT_DOUBLE_EQ(connection->getDoubleData(ratePath), 1000.0);
  }
  // As many as announced are taken.
  fault({{"type", 37}, {"action", "many_nodes"}, {"announce", 3}, {"nodes", 3}});
  EXPECT_EQ(connection_.getNodes("/dev1234/t/many/*", 0).size(), 3u);
}

TEST_F(LyingServerTest, AVectorWhoseFramesEndBeforeItsTotalIsAFailureNotAnEmptyValue) {
  boost::json::array values;
  for (int i = 0; i < 16; ++i) values.push_back(i * 0.5);
  addNode("/dev1234/t/vec", "vector", boost::json::object{{"elementType", 5}, {"vector", values}});
  setKnob("vector_frame_bytes", 64);
  struct Cut {
    const char* name;
    boost::json::object fault;
    const char* text;
  };
  const std::vector<Cut> cuts = {
      {"the second of two frames missing",
       {{"type", 37}, {"action", "vector_cut"}, {"keep", 1}},
       "The data server's vector value of '/dev1234/t/vec' is incomplete: 8 of its 16 elements arrived before its "
       "transfer ended."},
      {"a total of 0xFFFFFFFF bytes in one frame",
       {{"type", 37}, {"action", "vector_cut"}, {"keep", 1}, {"total", 0xFFFFFFFFu}},
       "The data server's vector value of '/dev1234/t/vec' is incomplete: 8 of its 536870911 elements arrived before "
       "its transfer ended."},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    fault(cut.fault);
    EXPECT_EQ(thrownText<QVException>([&] { connection_.getNodes("/dev1234/t/vec", 0); }), cut.text);
    // The read ended with its last message: the connection goes on.
    EXPECT_DOUBLE_EQ(connection_.getDoubleData(ratePath), 1000.0);
  }
  // Whole, the vector is read as ever.
  const auto nodes = connection_.getNodes("/dev1234/t/vec", 0);
  ASSERT_EQ(nodes.size(), 1u);
}

TEST_F(LyingServerTest, DataOfAPathNobodySubscribedIsDroppedAsItArrives) {
  connection_.subscribe(demodPath, true);
  // 64 MB of another demodulator's samples ahead of the reply.
  fault({{"type", 4}, {"action", "flood"}, {"flood_path", otherDemodPath}, {"bytes", 64 << 20}});
  EXPECT_DOUBLE_EQ(connection_.getDoubleData(ratePath), 1000.0);
  // Nothing of it was kept, and no poll hands any of it out.
  EXPECT_LT(connection_.queuedBytes(), 1u << 20);
  EXPECT_EQ(polledEventsOf(connection_, otherDemodPath), 0u);
  // The subscribed stream comes as ever.
  control({{"cmd", "advance"}, {"steps", 1}});
  auto event = std::make_unique<QVEvent>();
  for (int round = 0; round < 100 && event->valueType == 0; ++round) connection_.poll(*event, 50);
  EXPECT_STREQ(event->path, demodPath);
}

TEST_F(LyingServerTest, UnpolledDataBeyondItsByteBoundIsDroppedBeforeMoreComes) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  timeouts.pendingDataBytes = 8 << 20;
  auto connection = connectWith(timeouts);
  connection->subscribe(demodPath, true);
  // 64 MB of the subscribed stream ahead of the reply, none of it polled: far less than 10 s old.
  fault({{"type", 4}, {"action", "flood"}, {"flood_path", demodPath}, {"bytes", 64 << 20}});
  test::LogCapture log;
  EXPECT_DOUBLE_EQ(connection->getDoubleData(ratePath), 1000.0);
  EXPECT_LE(connection->queuedBytes(), timeouts.pendingDataBytes);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "Unpolled data reached 8 MiB. Dropped pending data to avoid memory overflow."));
}

TEST_F(LyingServerTest, DataReadWhileATransactionStaysOpenGoesByThePendingDataRule) {
  int64_t fakeNow = 0;
  BinmsgTimeouts timeouts = test::quickTimeouts();
  // Room for as many writes as the data takes to arrive before the rule's time is up.
  timeouts.pendingDataNanoseconds = 1000'000'000'000;
  BinmsgConnection clocked(timeouts, [&fakeNow] { return fakeNow; });
  clocked.connect("127.0.0.1", port_, QV_API_VERSION_6);
  clocked.setDoubleData(ratePath, 50e3, SetValueMode::normal);
  clocked.subscribe(demodPath, true);
  const int64_t clockbase = control({{"cmd", "clock"}}).at("clockbase").to_number<int64_t>();
  clocked.beginTransaction();
  // Writes that do not wait read the socket every half second: each write here is 0.6 s later.
  const auto writes = [&](int count) {
    for (int i = 0; i < count; ++i) {
      fakeNow += 600'000'000;
      clocked.setDoubleData("/dev1234/oscs/0/freq", 1000.0 + i, SetValueMode::transactional);
    }
  };
  // A second of samples (3.2 MB) arrives and is read by the writes; the rule's time is not up yet.
  control({{"cmd", "advance"}, {"ticks", clockbase}});
  ASSERT_TRUE(soon([&] {
    writes(1);
    return clocked.queuedBytes() >= 3'000'000;
  }));
  const uint64_t held = clocked.queuedBytes();
  // Past the rule's time without a poll, the next look at the socket drops what waits; the transaction
  // goes on.
  test::LogCapture log;
  fakeNow += timeouts.pendingDataNanoseconds;
  writes(60);
  EXPECT_LT(clocked.queuedBytes(), held / 4);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "No poll within 1000 sec. Dropped pending data to avoid memory overflow."));
  clocked.endTransaction();
}

// Node data of no subscription too short to name its path is dropped by the pending-data rule like any
// other, once: the calls after it go on.
TEST_F(LyingServerTest, NodeDataTooShortToNameItsPathIsDroppedOnceByThePendingDataRule) {
  int64_t fakeNow = 0;
  const BinmsgTimeouts timeouts = test::quickTimeouts();
  BinmsgConnection clocked(timeouts, [&fakeNow] { return fakeNow; });
  clocked.connect("127.0.0.1", port_, QV_API_VERSION_6);
  // Node data (type 15) of reference 0 whose payload is two bytes.
  control({{"cmd", "inject"}, {"action", "raw"}, {"hex", "0f0000000e000000000000000102"}});
  const double rate = clocked.getDoubleData(ratePath);
  fakeNow += timeouts.pendingDataNanoseconds + 1;
  for (int call = 0; call < 3; ++call)
    EXPECT_EQ(thrownText<std::exception>([&] { clocked.getDoubleData(ratePath); }), "<nothing thrown>");
  EXPECT_EQ(clocked.getDoubleData(ratePath), rate);
}

}  // namespace
}  // namespace vexal::lies
