// Records of node data received straight into the rooms a sink gives for them, over a real socket.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/support/ConnectedFixture.h"
#include "connection/support/DemodStreamPeer.h"
#include "foundation/Exceptions.h"

namespace vexal {
namespace {

using test::Bytes;

const std::string path = "/dev1234/demods/0/sample";

/// Gives every room asked for, from stores of its own that stay until it goes.
class Rooms : public session_protocol::RecordSink {
 public:
  unsigned char* recordRoom(const session_protocol::RecordsHead& head) override {
    counts.push_back(head.count);
    if (refuse > 0) {
      --refuse;
      return nullptr;
    }
    rooms.emplace_back(head.recordBytes);
    return rooms.back().data();
  }
  bool holds(const void* at) const {
    for (const Bytes& room : rooms)
      if (at == room.data()) return true;
    return false;
  }
  std::vector<uint32_t> counts;
  std::deque<Bytes> rooms;
  /// Rooms still to refuse before any is given.
  size_t refuse = 0;
};

/// A connection subscribed to `peer`'s streams.
class RecordRooms : public ::testing::Test {
 protected:
  void start(std::vector<Bytes> blocks, size_t cutBlock = SIZE_MAX, size_t cutBytes = 0) {
    blocks_ = blocks;
    paced_ = std::make_unique<test::PacedBlocks>(std::move(blocks));
    if (cutBlock != SIZE_MAX) paced_->cutAfter(cutBlock, cutBytes);
    peer_ = std::make_unique<test::LoopbackPeer>([this](int socket) { paced_->serve(socket); });
    connection_.connect("127.0.0.1", peer_->port(), QV_API_VERSION_6);
    // The branch of every path the blocks name: the data of a path the connection never subscribed is
    // dropped as it arrives.
    connection_.subscribe("/dev1234/demods", true);
  }
  /// Lets the next block go and polls until it is there; the bytes of its value.
  uint64_t next() {
    paced_->allow();
    for (int i = 0; i < 200; ++i) {
      const uint64_t bytes = connection_.pollInPlace(*event_, 50);
      if (event_->count != 0) return bytes;
    }
    ADD_FAILURE() << "no event";
    return 0;
  }
  /// The records of block `index` as it was sent.
  Bytes recordsOf(size_t index) const { return Bytes(blocks_[index].end() - event_->count * 64, blocks_[index].end()); }
  Bytes value(uint64_t bytes) const {
    const auto* at = static_cast<const unsigned char*>(event_->value);
    return Bytes(at, at + bytes);
  }

  std::vector<Bytes> blocks_;
  std::unique_ptr<test::PacedBlocks> paced_;
  std::unique_ptr<test::LoopbackPeer> peer_;
  BinmsgConnection connection_{test::quickTimeouts()};
  std::unique_ptr<QVEvent> event_ = std::make_unique<QVEvent>();
};

TEST_F(RecordRooms, RecordsOfAStreamArriveInTheRoomsOfTheSink) {
  // Blocks of a stream at its pace, larger ones than a receive takes, then one too small for a room.
  start({test::demodBlock(path, 60, 1000), test::demodBlock(path, 60060, 1000), test::demodBlock(path, 120060, 20000),
         test::demodBlock(path, 1320060, 20000), test::demodBlock(path, 2520060, 1000),
         test::demodBlock(path, 2580060, 10)});
  Rooms rooms;
  connection_.setRecordSink(&rooms);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const uint64_t bytes = next();
    ASSERT_EQ(bytes, event_->count * 64u);
    EXPECT_EQ(value(bytes), recordsOf(i));
    EXPECT_STREQ(event_->path, path.c_str());
    // From the second block on, the stream's records go to rooms: the next head is received alone.
    if (i > 0) {
      EXPECT_EQ(rooms.holds(event_->value), i < 5);
    }
  }
  EXPECT_GE(rooms.counts.size(), 4u);
  connection_.setRecordSink(nullptr);
}

TEST_F(RecordRooms, RecordsStayWithTheirMessageOnceTheSinkIsGone) {
  start({test::demodBlock(path, 60, 1000), test::demodBlock(path, 60060, 20000)});
  Rooms rooms;
  connection_.setRecordSink(&rooms);
  next();
  // The stream expects its next records in a room, but the sink has gone.
  connection_.setRecordSink(nullptr);
  const uint64_t bytes = next();
  EXPECT_FALSE(rooms.holds(event_->value));
  EXPECT_EQ(value(bytes), recordsOf(1));
}

TEST_F(RecordRooms, PeerThatClosesInTheMiddleOfTheRecordsLosesTheConnection) {
  const Bytes second = test::demodBlock(path, 60060, 20000);
  start({test::demodBlock(path, 60, 1000), second}, 1, second.size() / 2);
  Rooms rooms;
  connection_.setRecordSink(&rooms);
  next();
  paced_->allow();
  EXPECT_THROW(
      {
        for (int i = 0; i < 200; ++i) connection_.pollInPlace(*event_, 50);
      },
      QVException);
  EXPECT_EQ(rooms.counts.back(), 20000u);
  connection_.setRecordSink(nullptr);
}

TEST_F(RecordRooms, BlocksThatWaitTogetherComeWholeWhateverFollowsTheRecordsOfARoom) {
  // Once the first block is polled, the rest wait in the socket together: the head after each room's
  // records is received with them, and it may belong to a block of any kind or size.
  struct Sent {
    std::string path;
    uint32_t count;
  };
  const std::string other = "/dev1234/demods/1/sample";
  const std::string longer = "/dev1234/demods/0/sample/with/a/much/longer/path/than/the/stream/before";
  const std::vector<Sent> sent = {{path, 1000},   {path, 1000}, {path, 1000}, {other, 10},   {path, 1000},
                                  {longer, 1000}, {path, 1000}, {path, 3},    {path, 20000}, {path, 1000}};
  std::vector<Bytes> blocks;
  uint64_t stamp = 60;
  for (const Sent& block : sent) {
    blocks.push_back(test::demodBlock(block.path, stamp, block.count));
    stamp += uint64_t{60} * block.count;
  }
  start(blocks);
  Rooms rooms;
  connection_.setRecordSink(&rooms);
  next();
  for (size_t i = 1; i < sent.size(); ++i) paced_->allow();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (size_t i = 1; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    event_->count = 0;
    uint64_t bytes = 0;
    for (int round = 0; round < 40 && event_->count == 0; ++round) bytes = connection_.pollInPlace(*event_, 50);
    ASSERT_EQ(event_->count, sent[i].count);
    EXPECT_STREQ(event_->path, sent[i].path.c_str());
    EXPECT_EQ(value(bytes), recordsOf(i));
    // The stream's next two blocks go to rooms: the second one's head came with the records before it.
    if (i <= 2) {
      EXPECT_TRUE(rooms.holds(event_->value));
    }
  }
  connection_.setRecordSink(nullptr);
}

TEST_F(RecordRooms, BacklogOfLargeBlocksGoesToRoomsOnceABlockGatheredWithoutOneIsPolled) {
  // Blocks larger than a receive takes, all let go at once; the first is refused a room and comes
  // together in a store. The next head is then received only once that block is polled, alone, so
  // that the records of every later block go to rooms.
  std::vector<Bytes> blocks;
  for (uint64_t i = 0; i < 5; ++i) blocks.push_back(test::demodBlock(path, 60 + i * 20000 * 60, 20000));
  start(blocks);
  Rooms rooms;
  rooms.refuse = 1;
  connection_.setRecordSink(&rooms);
  for (size_t i = 0; i < blocks.size(); ++i) paced_->allow();
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    event_->count = 0;
    uint64_t bytes = 0;
    for (int round = 0; round < 200 && event_->count == 0; ++round) bytes = connection_.pollInPlace(*event_, 50);
    ASSERT_EQ(event_->count, 20000u);
    EXPECT_EQ(value(bytes), recordsOf(i));
    EXPECT_EQ(rooms.holds(event_->value), i > 0);
  }
  connection_.setRecordSink(nullptr);
}

TEST_F(RecordRooms, APollWithoutTimeOutStillReceivesOnceTheSocketRanDryBetweenBlocks) {
  // The second block's records are the last bytes the socket holds: the connection knows it ran dry
  // at the end of a block, and would rather wait than receive next. A poll that may not wait must
  // receive all the same.
  start({test::demodBlock(path, 60, 1000), test::demodBlock(path, 60060, 1000), test::demodBlock(path, 120060, 1000)});
  Rooms rooms;
  connection_.setRecordSink(&rooms);
  next();
  next();
  EXPECT_TRUE(rooms.holds(event_->value));
  paced_->allow();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t bytes = connection_.pollInPlace(*event_, 0);
  ASSERT_EQ(event_->count, 1000u);
  EXPECT_EQ(value(bytes), recordsOf(2));
  connection_.setRecordSink(nullptr);
}

TEST_F(RecordRooms, PollReceivedTakesWhatWasReceivedAndReceivesNothingMore) {
  // Three small blocks arrive together and come in one receive; a fourth waits in the socket. Taking
  // what was received gives the two left of the three, with or without a sink, and never the fourth.
  std::vector<Bytes> blocks;
  for (uint64_t i = 0; i < 4; ++i) blocks.push_back(test::demodBlock(path, 60 + i * 600, 10));
  start(blocks);
  Rooms rooms;
  connection_.setRecordSink(&rooms);
  for (size_t i = 0; i < 3; ++i) paced_->allow();
  const auto waitForQueued = [this](uint64_t bytes) {
    for (int round = 0; round < 1000 && connection_.queuedBytes() < bytes; ++round)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(connection_.queuedBytes(), bytes);
  };
  waitForQueued(3 * blocks[0].size());
  const uint64_t first = connection_.pollInPlace(*event_, 50);
  ASSERT_EQ(event_->count, 10u);
  EXPECT_EQ(value(first), recordsOf(0));
  paced_->allow();
  // The two received payloads and the whole fourth block in the socket.
  waitForQueued(2 * (blocks[0].size() - 12) + blocks[3].size());
  for (size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    if (i == 2) connection_.setRecordSink(nullptr);
    const uint64_t bytes = connection_.pollReceived(*event_);
    ASSERT_EQ(event_->count, 10u);
    EXPECT_EQ(value(bytes), recordsOf(i));
  }
  connection_.pollReceived(*event_);
  EXPECT_EQ(event_->count, 0u) << "the fourth block is still in the socket";
  const uint64_t bytes = connection_.pollInPlace(*event_, 50);
  ASSERT_EQ(event_->count, 10u);
  EXPECT_EQ(value(bytes), recordsOf(3));
  EXPECT_TRUE(rooms.counts.empty()) << "blocks this small are no room's";
}

/// Gives room as a node does: at the free end of one store, behind what was appended, with the rest of
/// the store behind it.
class StoreEnd : public session_protocol::RecordSink {
 public:
  explicit StoreEnd(size_t bytes) : store(bytes) {}
  unsigned char* recordRoom(const session_protocol::RecordsHead& head) override {
    ++asked;
    if (appended + head.recordBytes > store.size()) return nullptr;
    return store.data() + appended;
  }
  bool roomBehind(const unsigned char* end, uint64_t bytes) override {
    if (end < store.data() + appended || end > store.data() + store.size()) return false;
    return bytes <= static_cast<uint64_t>(store.data() + store.size() - end);
  }
  Bytes store;
  size_t appended = 0;
  size_t asked = 0;
};

TEST_F(RecordRooms, BacklogOfAStreamComesSeveralBlocksToAReceiveEachIntoItsPlaceBehindTheRoom) {
  // Once the first block is polled, the rest wait in the socket together; the sink has room for all of
  // them behind the first room it gives. Among them a block of another path, which has no place there.
  const std::string other = "/dev1234/demods/1/sample";
  std::vector<std::string> paths(9, path);
  paths[6] = other;
  std::vector<Bytes> blocks;
  uint64_t total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    blocks.push_back(test::demodBlock(paths[i], 60 + i * 60000, 1000));
    if (i > 0) total += blocks.back().size();
  }
  start(blocks);
  StoreEnd sink(paths.size() * 1000 * 64);
  connection_.setRecordSink(&sink);
  next();
  for (size_t i = 1; i < blocks.size(); ++i) paced_->allow();
  for (int round = 0; round < 1000 && connection_.queuedBytes() < total; ++round)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(connection_.queuedBytes(), total);
  for (size_t i = 1; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    event_->count = 0;
    uint64_t bytes = 0;
    for (int round = 0; round < 40 && event_->count == 0; ++round) bytes = connection_.pollInPlace(*event_, 50);
    ASSERT_EQ(event_->count, 1000u);
    EXPECT_STREQ(event_->path, paths[i].c_str());
    EXPECT_EQ(value(bytes), recordsOf(i));
    if (i >= 6) continue;
    // Up to the other path's block, the stream's records are in place where the sink's store ends, as
    // a node appends them. From that block on the bytes are taken as received anywhere else.
    EXPECT_EQ(event_->value, sink.store.data() + sink.appended);
    sink.appended += bytes;
  }
  // A room for the first block of each receive, not one per block: one receive takes the whole backlog
  // on a quiet machine (one room); on a loaded one the kernel may hand it over in two or three.
  EXPECT_LT(sink.asked, 4u);
  connection_.setRecordSink(nullptr);
}

/// A node's room, noting the first time stamp that each head asking for room showed.
class StampedStoreEnd : public StoreEnd {
 public:
  using StoreEnd::StoreEnd;
  unsigned char* recordRoom(const session_protocol::RecordsHead& head) override {
    uint64_t stamp = 0;
    if (head.firstBytes >= sizeof stamp) std::memcpy(&stamp, head.first, sizeof stamp);
    firstStamps.push_back(stamp);
    return StoreEnd::recordRoom(head);
  }
  std::vector<uint64_t> firstStamps;
};

TEST_F(RecordRooms, BlockLikeTheLastComesWithItsHeadIntoTheRoomGivenBeforeItArrived) {
  // Between blocks, the next is expected to be like the last one that had its records in a room: its
  // room is asked for before its bytes come, with a head that shows the last block's first records,
  // and head and records come in one receive. A block of another path or count is not the one expected:
  // it comes whole all the same; the block after it is expected of nothing, and asks for its room once
  // its head is there.
  enum Room { asOwn, asExpected, unlike, either };
  struct Sent {
    std::string path;
    uint32_t count;
    Room room;
  };
  const std::string other = "/dev1234/demods/1/sample";
  // The first block may come whole before a room is asked for; the second, into a room, then as its own
  // or as expected.
  const std::vector<Sent> sent = {{path, 1000, either},  {path, 1000, either},   {path, 1000, asExpected},
                                  {other, 1000, unlike}, {other, 1000, asOwn},   {path, 1000, unlike},
                                  {path, 500, asOwn},    {path, 500, asExpected}};
  std::vector<Bytes> blocks;
  std::vector<uint64_t> firstStamps;
  uint64_t stamp = 60;
  for (const Sent& block : sent) {
    blocks.push_back(test::demodBlock(block.path, stamp, block.count));
    firstStamps.push_back(stamp);
    stamp += uint64_t{60} * block.count;
  }
  start(blocks);
  StampedStoreEnd sink(sent.size() * 1000 * 64);
  connection_.setRecordSink(&sink);
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const size_t asked = sink.firstStamps.size();
    const uint64_t bytes = next();
    ASSERT_EQ(event_->count, sent[i].count);
    EXPECT_STREQ(event_->path, sent[i].path.c_str());
    EXPECT_EQ(value(bytes), recordsOf(i));
    if (i == 0 && event_->value != sink.store.data()) continue;
    if (sent[i].room != either) {
      ASSERT_GT(sink.firstStamps.size(), asked);
      EXPECT_EQ(sink.firstStamps[asked], firstStamps[sent[i].room == asOwn ? i : i - 1]);
    }
    if (sent[i].room == unlike) continue;
    EXPECT_EQ(event_->value, sink.store.data() + sink.appended) << "in place, as a node appends";
    sink.appended += bytes;
  }
  connection_.setRecordSink(nullptr);
}

}  // namespace
}  // namespace vexal
