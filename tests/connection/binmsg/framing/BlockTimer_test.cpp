// The timer that decides when a block being received will not come whole, and what the framing charges
// for the messages it queues.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/binmsg/ExpectedReplies.h"
#include "connection/binmsg/framing/BlockTimer.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "connection/support/BlockBuilder.h"
#include "connection/transport/ReadBuffer.h"

namespace vexal {
namespace {

using session_protocol::BlockTimer;
using session_protocol::StateEngine;
using test::Bytes;

constexpr int64_t ms = 1'000'000;

/// One look at the socket: the block the framing is in (0: between blocks), the clock, whether the
/// receiver waited for bytes since its last look, and what the timer must say.
struct Look {
  uint64_t block;
  int64_t now;
  bool waited;
  bool overdue;
};

struct TimerCase {
  const char* name;
  std::vector<Look> looks;
};

TEST(BlockTimer, ABlockIsOverdueOnceUnderWayForTheLimitHoweverItsBytesCome) {
  // The limit is 500 ms throughout.
  const std::vector<TimerCase> cases = {
      {"blocks each soon whole, over a deadline's worth of time",
       {{1, 0, false, false},
        {0, 100 * ms, false, false},
        {2, 300 * ms, true, false},
        {3, 700 * ms, true, false},
        {4, 1100 * ms, true, false},
        {0, 1500 * ms, true, false}}},
      {"one block under way while its bytes keep coming",
       {{1, 0, false, false}, {1, 200 * ms, false, false}, {1, 400 * ms, true, false}, {1, 500 * ms, true, true}}},
      {"one block whose sender stopped, waited for",
       {{7, 0, false, false}, {7, 499 * ms, true, false}, {7, 500 * ms, true, true}}},
      {"the receiver away for two seconds inside a block, then the block is soon whole",
       {{1, 0, false, false}, {1, 100 * ms, false, false}, {1, 2100 * ms, false, false}, {2, 2150 * ms, false, false}}},
      {"the receiver away, then the block stays under way while it looks and waits",
       {{1, 0, false, false}, {1, 3000 * ms, false, false}, {1, 3300 * ms, true, false}, {1, 3500 * ms, true, true}}},
      {"looks less than a second apart without waits count",
       {{1, 0, false, false}, {1, 400 * ms, false, false}, {1, 800 * ms, false, true}}},
      {"the time before a block began does not count",
       {{0, 0, false, false},
        {0, 10000 * ms, true, false},
        {5, 10000 * ms, true, false},
        {5, 10400 * ms, true, false}}},
  };
  for (const TimerCase& timerCase : cases) {
    SCOPED_TRACE(timerCase.name);
    BlockTimer timer(500 * ms);
    for (size_t i = 0; i < timerCase.looks.size(); ++i) {
      const Look& look = timerCase.looks[i];
      EXPECT_EQ(timer.overdue(look.block, look.now, look.waited), look.overdue) << "look " << i;
    }
  }
}

TEST(BlockTimer, NoLimitNeverEndsABlockAndAResetForgetsTheBlock) {
  BlockTimer unlimited(0);
  EXPECT_FALSE(unlimited.overdue(1, 0, true));
  EXPECT_FALSE(unlimited.overdue(1, 1000000 * ms, true));
  BlockTimer timer(500 * ms);
  EXPECT_FALSE(timer.overdue(1, 0, true));
  EXPECT_FALSE(timer.overdue(1, 400 * ms, true));
  // A new stream numbers its blocks anew: its first block is not the old one.
  timer.reset();
  EXPECT_FALSE(timer.overdue(1, 800 * ms, true));
  EXPECT_FALSE(timer.overdue(1, 1200 * ms, true));
  EXPECT_TRUE(timer.overdue(1, 1300 * ms, true));
}

/// Parses `stream` as one receive through an engine whose filter is the connection's, after its greeting,
/// with the node data of `asked` subscribed.
struct Framed {
  explicit Framed(const Bytes& stream, const std::string& asked = {}) {
    expected.greeted();
    if (!asked.empty()) expected.asked().add(asked);
    engine.setFilter(&expected);
    buffer.assign(stream.data(), stream.size());
    engine.process(buffer, queue, 0);
  }
  ExpectedReplies expected;
  StateEngine engine{0x8000};
  SessionRawQueue queue;
  ReadBuffer buffer;
};

Bytes repeated(const Bytes& block, size_t count) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) test::putBytes(out, block);
  return out;
}

TEST(FramingCharge, BareRepliesOfReferenceZeroAreDroppedAsTheyAreParsed) {
  // Bare blocks of the server's reply types, and ones with a path or a payload: none answers a request.
  const std::vector<std::pair<const char*, Bytes>> replies = {
      {"synced, bare", test::plainBlock(27, 0, {})},
      {"devices updated, bare", test::plainBlock(18, 0, {})},
      {"get nodes finished, bare", test::plainBlock(39, 0, {})},
      {"synced with a path", test::pathBlock(27, 0, std::string(300, 'p'), {})},
      {"command status", test::plainBlock(16, 0, {0x0E, 0x90})},
      {"node list", test::plainBlock(3, 0, {'a', 0})},
  };
  for (const auto& [name, block] : replies) {
    SCOPED_TRACE(name);
    Framed framed(repeated(block, 1000));
    EXPECT_TRUE(framed.queue.empty());
    EXPECT_EQ(framed.engine.heldBytes(), 0u);
    EXPECT_EQ(framed.engine.droppedMessages(), 1000u);
  }
  // Node data the server sends on its own stays; so does the answer to the handshake, before the greeting.
  Framed data(repeated(test::plainBlock(15, 0, test::nodeDataPayload(2, 1, "/dev1/x", Bytes(8))), 10), "/dev1/x");
  EXPECT_EQ(data.queue.size(), 10u);
  ExpectedReplies greeting;
  StateEngine engine(0x8000);
  engine.setFilter(&greeting);
  const Bytes hello = test::plainBlock(1, 0, {22, 0, 2, 0, 0, 0});
  ReadBuffer buffer;
  buffer.assign(hello.data(), hello.size());
  SessionRawQueue queue;
  engine.process(buffer, queue, 0);
  EXPECT_EQ(queue.size(), 1u);
}

TEST(FramingCharge, EveryQueuedMessageCountsInTheBytesHeldUntilItLeavesTheQueue) {
  // Tiny node data whose payload lies in the receive buffer: its entry in the queue is what it holds
  // beyond that buffer, a long path of a reply too.
  Bytes stream = repeated(test::plainBlock(15, 0, test::nodeDataPayload(2, 0, "", {})), 1000);
  test::putBytes(stream, test::pathBlock(27, 5, std::string(300, 'p'), {}));
  StateEngine engine(0x8000);
  ReadBuffer buffer;
  buffer.assign(stream.data(), stream.size());
  SessionRawQueue queue;
  engine.process(buffer, queue, 0);
  ASSERT_EQ(queue.size(), 1001u);
  EXPECT_GE(engine.heldBytes(), 1001 * sizeof(SessionRawSequence) + 300);
  for (const SessionRawSequence& message : queue) engine.dequeued(message);
  EXPECT_EQ(engine.heldBytes(), 0u);
}

}  // namespace
}  // namespace vexal
