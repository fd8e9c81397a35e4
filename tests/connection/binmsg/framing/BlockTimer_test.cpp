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

/// One look at the socket: the block the framing is in (0: between blocks or in a header), the bytes of the
/// stream taken in so far, the clock, whether the time since the last look counts, and what the timer must say.
struct Look {
  uint64_t block;
  uint64_t bytes;
  int64_t now;
  bool counts;
  bool overdue;
};

struct TimerCase {
  const char* name;
  std::vector<Look> looks;
};

TEST(BlockTimer, ABlockIsOverdueOnceItFellBehindTheSlowestLinkByTheLimit) {
  // The limit is 500 ms and the slowest link brings a byte a millisecond throughout.
  const std::vector<TimerCase> cases = {
      {"blocks each soon whole, over a deadline's worth of time",
       {{1, 0, 0, true, false},
        {0, 10, 100 * ms, true, false},
        {2, 20, 300 * ms, true, false},
        {3, 30, 700 * ms, true, false},
        {4, 40, 1100 * ms, true, false},
        {0, 50, 1500 * ms, true, false}}},
      {"one block coming at the slowest link's rate for ten times the limit",
       {{1, 0, 0, true, false},
        {1, 400, 400 * ms, true, false},
        {1, 800, 800 * ms, true, false},
        {1, 2000, 2000 * ms, true, false},
        {1, 4990, 5000 * ms, true, false}}},
      {"one block coming at half that rate",
       {{1, 0, 0, true, false},
        {1, 200, 400 * ms, true, false},
        {1, 400, 800 * ms, true, false},
        {1, 450, 900 * ms, true, false},
        {1, 500, 1000 * ms, true, true}}},
      {"one block whose sender stopped, waited for",
       {{7, 0, 0, true, false}, {7, 0, 499 * ms, true, false}, {7, 0, 500 * ms, true, true}}},
      {"bytes that came fast do not pay for a later pause",
       {{1, 0, 0, true, false},
        {1, 100000, 10 * ms, true, false},
        {1, 100000, 509 * ms, true, false},
        {1, 100000, 510 * ms, true, true}}},
      {"time away with the socket full does not count, nor after it the block soon whole",
       {{1, 0, 0, true, false},
        {1, 0, 100 * ms, true, false},
        {1, 5, 5100 * ms, false, false},
        {2, 10, 5150 * ms, true, false}}},
      {"time away with room in the socket counts",
       {{1, 0, 0, true, false}, {1, 0, 100 * ms, true, false}, {1, 5, 1600 * ms, true, true}}},
      {"the time before a block's header was whole does not count",
       {{0, 0, 0, true, false},
        {0, 5, 10000 * ms, true, false},
        {5, 12, 10000 * ms, true, false},
        {5, 12, 10400 * ms, true, false},
        {5, 12, 10500 * ms, true, true}}},
  };
  for (const TimerCase& timerCase : cases) {
    SCOPED_TRACE(timerCase.name);
    BlockTimer timer(500 * ms, 1000);
    for (size_t i = 0; i < timerCase.looks.size(); ++i) {
      const Look& look = timerCase.looks[i];
      EXPECT_EQ(timer.overdue(look.block, look.bytes, look.now, look.counts), look.overdue) << "look " << i;
    }
  }
}

TEST(BlockTimer, NoLimitNeverEndsABlockAndAResetForgetsTheBlock) {
  BlockTimer unlimited(0, 1000);
  EXPECT_FALSE(unlimited.overdue(1, 0, 0, true));
  EXPECT_FALSE(unlimited.overdue(1, 0, 1000000 * ms, true));
  BlockTimer timer(500 * ms, 1000);
  EXPECT_FALSE(timer.overdue(1, 0, 0, true));
  EXPECT_FALSE(timer.overdue(1, 0, 400 * ms, true));
  // A new stream numbers its blocks anew: its first block is not the old one.
  timer.reset();
  EXPECT_FALSE(timer.overdue(1, 0, 800 * ms, true));
  EXPECT_FALSE(timer.overdue(1, 0, 1200 * ms, true));
  EXPECT_TRUE(timer.overdue(1, 0, 1300 * ms, true));
}

TEST(BlockTimer, ABlockEarnsTheTimeItsBytesTakeOnTheSlowestLinkFromTheLookThatFoundIt) {
  BlockTimer timer(500 * ms, 1000);
  EXPECT_EQ(timer.earned(), 0);
  // The bytes a look found with the block already on are not its own to count.
  timer.overdue(3, 100, 0, true);
  EXPECT_EQ(timer.earned(), 0);
  timer.overdue(3, 600, 400 * ms, true);
  EXPECT_EQ(timer.earned(), 500 * ms);
  timer.overdue(3, 2100, 900 * ms, true);
  EXPECT_EQ(timer.earned(), 2000 * ms);
  // Another block earns from nothing; none between blocks.
  timer.overdue(4, 2200, 950 * ms, true);
  EXPECT_EQ(timer.earned(), 0);
  timer.overdue(0, 2300, 960 * ms, true);
  EXPECT_EQ(timer.earned(), 0);
}

TEST(BlockTimer, TheFramingAnnouncesABlockOnceItsHeaderIsWholeAndCountsEveryByteItTakesIn) {
  // A header arriving a byte at a time announces nothing; its last byte does, and the path and payload
  // after it count as they come.
  const Bytes block = test::pathBlock(27, 5, "ab", Bytes(30, 1));
  StateEngine engine(0x8000);
  SessionRawQueue queue;
  uint64_t fed = 0;
  for (unsigned char byte : block) {
    ReadBuffer buffer;
    buffer.assign(&byte, 1);
    engine.process(buffer, queue, 0);
    ++fed;
    EXPECT_EQ(engine.framedBytes(), fed);
    EXPECT_EQ(engine.blockInProgress() != 0, fed >= 12 && fed < block.size()) << fed;
  }
  EXPECT_EQ(engine.blockInProgress(), 0u);
  EXPECT_EQ(queue.size(), 1u);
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
