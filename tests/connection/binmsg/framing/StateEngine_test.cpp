// Framing state engine: a recorded byte stream cut at every offset, bad blocks, buffer references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "connection/binmsg/ServerBlockBounds.h"
#include "connection/binmsg/framing/BlockHeader.h"
#include "connection/binmsg/framing/SequenceCursor.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "connection/support/BlockBuilder.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using session_protocol::StateEngine;
using test::Bytes;

/// What a message carried, copied out of the buffers so that lists can be compared.
struct Parsed {
  uint16_t type;
  uint16_t reference;
  std::string path;
  Bytes payload;
  uint64_t sequence;
  bool operator==(const Parsed&) const = default;
};

void PrintTo(const Parsed& p, std::ostream* os) {
  *os << "{type " << p.type << ", ref " << p.reference << ", path '" << p.path << "', " << p.payload.size()
      << " bytes, seq " << p.sequence << "}";
}

/// Feeds byte pieces as consecutive receives, each into its own buffer (as the receive pool does).
class Feeder {
 public:
  void feed(const unsigned char* bytes, size_t size) {
    buffers_.push_back(std::make_unique<ReadBuffer>());
    buffers_.back()->assign(bytes, size);
    engine_.process(*buffers_.back(), queue_, static_cast<uint16_t>(buffers_.size() - 1));
  }
  void feedSplit(const Bytes& stream, const std::vector<size_t>& cuts) {
    size_t start = 0;
    for (size_t cut : cuts) {
      feed(stream.data() + start, cut - start);
      start = cut;
    }
    feed(stream.data() + start, stream.size() - start);
  }
  /// Feeds the stream in one receive where `cut` is 0, else in two that meet at `cut`.
  void feedCutAt(const Bytes& stream, size_t cut) {
    if (cut == 0)
      feed(stream.data(), stream.size());
    else
      feedSplit(stream, {cut});
  }
  std::vector<Parsed> messages() const {
    std::vector<Parsed> out;
    for (const auto& m : queue_)
      out.push_back({m.type, m.reference, m.path, m.data ? Bytes(m.data, m.data + m.length) : Bytes(), m.sequence});
    return out;
  }
  SessionRawQueue& queue() { return queue_; }
  StateEngine& engine() { return engine_; }
  ReadBuffer& buffer(size_t index) { return *buffers_.at(index); }

 private:
  StateEngine engine_{0x8000};
  SessionRawQueue queue_;
  std::vector<std::unique_ptr<ReadBuffer>> buffers_;
};

/// A stream with every block shape: bare headers, path-bearing with and without payload,
/// empty path, node data without path, command status, a larger payload.
Bytes recordedStream() {
  Bytes stream;
  auto add = [&](const Bytes& block) { test::putBytes(stream, block); };
  add(test::plainBlock(1, 0, {22, 0, 2, 0, 0x51, 0x67}));
  add(test::plainBlock(4, 7, {}));  // 12 bytes: no path, no payload
  add(test::pathBlock(4, 8, "/dev1234/demods/0/freq", {}));
  add(test::pathBlock(2, 9, "", {}));  // empty path, no payload
  add(test::pathBlock(8, 10, "/dev1/a", test::patternBytes(8, 1)));
  add(test::plainBlock(6, 10, {1, 0, 0, 0}));
  add(test::plainBlock(15, 0, test::nodeDataPayload(1, 1, "/dev1/a", test::patternBytes(8, 2))));
  add(test::plainBlock(16, 11, {0x1C, 0x80, 3, 0, 0, 0, 'b', 'a', 'd'}));
  add(test::pathBlock(2, 12, "", test::patternBytes(5, 3)));  // empty path with payload
  add(test::plainBlock(3, 13, test::patternBytes(300, 4)));
  add(test::plainBlock(12, 14, {}));
  return stream;
}

TEST(StateEngine, RecordedStreamParsesTheSameAtEverySplitOffset) {
  const Bytes stream = recordedStream();
  Feeder whole;
  whole.feed(stream.data(), stream.size());
  const auto expected = whole.messages();
  ASSERT_EQ(expected.size(), 11u);
  EXPECT_EQ(expected[2].path, "/dev1234/demods/0/freq");
  EXPECT_TRUE(expected[3].path.empty());
  EXPECT_EQ(expected[6].payload.size(), 8u + 7u + 8u);
  EXPECT_EQ(expected[8].payload, test::patternBytes(5, 3));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i].sequence, i);

  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Feeder split;
    split.feedSplit(stream, {cut});
    ASSERT_EQ(split.messages(), expected) << "split at " << cut;
  }
  for (size_t first = 1; first < 40; ++first)
    for (size_t second = first + 1; second < stream.size(); second += 7) {
      Feeder split;
      split.feedSplit(stream, {first, second});
      ASSERT_EQ(split.messages(), expected) << "split at " << first << " and " << second;
    }
  for (size_t step : {1u, 2u, 3u, 5u, 11u, 13u}) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < stream.size(); at += step) cuts.push_back(at);
    Feeder pieces;
    pieces.feedSplit(stream, cuts);
    ASSERT_EQ(pieces.messages(), expected) << "pieces of " << step;
  }
}

TEST(StateEngine, LargePayloadOverFourReceivesEndsInFirstTemporaryBuffer) {
  const Bytes payload = test::patternBytes(3 * 1024 * 1024, 9);
  Bytes stream = test::plainBlock(3, 5, {1, 2});
  test::putBytes(stream, test::plainBlock(15, 0, payload));
  test::putBytes(stream, test::plainBlock(27, 6, {}));
  const size_t quarter = stream.size() / 4;
  Feeder feeder;
  feeder.feedSplit(stream, {quarter, 2 * quarter, 3 * quarter});
  const auto messages = feeder.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].payload, payload);
  EXPECT_EQ(feeder.queue()[1].bufferId, 0x8000);
  EXPECT_EQ(feeder.queue()[0].bufferId, 0);
  EXPECT_EQ(feeder.queue()[2].bufferId, 3);
  EXPECT_EQ(messages[2].type, 27);
  // The two middle receives held only copied bytes and were handed back at once.
  EXPECT_EQ(feeder.buffer(1).dataLength(), 0u);
  EXPECT_EQ(feeder.buffer(2).dataLength(), 0u);
  EXPECT_NE(feeder.buffer(0).dataLength(), 0u);
}

TEST(StateEngine, ManyBlocksInOneReceiveShareTheBufferWithoutCopy) {
  Bytes stream;
  for (uint16_t i = 0; i < 10; ++i)
    test::putBytes(stream, test::plainBlock(15, 0, test::nodeDataPayload(2, 1, "/dev1/x", test::patternBytes(16, i))));
  Feeder feeder;
  feeder.feed(stream.data(), stream.size());
  ASSERT_EQ(feeder.queue().size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(feeder.queue()[i].sequence, i);
    EXPECT_EQ(feeder.queue()[i].bufferId, 0);
    EXPECT_GE(feeder.queue()[i].data, feeder.buffer(0).cursor() - stream.size());
  }
}

TEST(StateEngine, BufferWithoutMessagesIsReset) {
  const Bytes block = test::plainBlock(3, 1, test::patternBytes(100, 1));
  Feeder feeder;
  feeder.feedSplit(block, {6});
  EXPECT_EQ(feeder.buffer(0).dataLength(), 0u);  // only part of a header
  EXPECT_EQ(feeder.queue().size(), 1u);
}

TEST(StateEngine, PathRuleFollowsTheTypeTable) {
  for (uint16_t type : {1, 3, 6, 10, 12, 14, 15, 16, 22, 23, 24, 25, 32, 36, 38, 50, 51})
    EXPECT_FALSE(session_protocol::isPathBearing(type, 100)) << type;
  for (uint16_t type : {0, 2, 4, 5, 7, 8, 9, 11, 13, 17, 21, 26, 31, 33, 35, 37, 40, 49, 52, 1000})
    EXPECT_TRUE(session_protocol::isPathBearing(type, 100)) << type;
  EXPECT_FALSE(session_protocol::isPathBearing(4, 12));
}

TEST(StateEngine, Type15BlockOfLength100HasNoPathAndAn88BytePayload) {
  Bytes block;
  test::putHeader(block, 15, 100, 3);
  test::putBytes(block, test::patternBytes(88, 5));
  Feeder feeder;
  feeder.feed(block.data(), block.size());
  const auto messages = feeder.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].path.empty());
  EXPECT_EQ(messages[0].payload, test::patternBytes(88, 5));
}

/// Malformed blocks: each logs its text, emits nothing for itself and the parser resumes at
/// the block that follows the declared end of the bad one.
struct BadBlockCase {
  const char* name;
  Bytes badBlock;
  const char* logText;
};

Bytes withHeader(uint16_t type, uint32_t length, const Bytes& rest) {
  Bytes out;
  test::putHeader(out, type, length, 77);
  test::putBytes(out, rest);
  return out;
}

TEST(StateEngine, BadBlocksLogTheirTextAndAreSkippedWhole) {
  const std::vector<BadBlockCase> cases = {
      {"type 4 of length 13", withHeader(4, 13, {0xAB}), "Illegal path length detected. Serious protocol error."},
      {"type 2, path length 5, length 18", withHeader(2, 18, {5, 0, 'a', 'b', 'c', 'd'}),
       "Block length too short. Serious protocol error."},
      // The bytes of the bad block look like a valid header that would otherwise become a message.
      {"garbage inside a short block",
       withHeader(2, 30,
                  [] {
                    Bytes rest = {20, 0};
                    test::putHeader(rest, 6, 12, 1);
                    rest.resize(18, 0);
                    return rest;
                  }()),
       "Block length too short. Serious protocol error."},
      {"no-path type shorter than a header", withHeader(15, 4, {}), "Block length too short. Serious protocol error."},
  };
  const Bytes next = test::plainBlock(6, 42, {1, 0, 0, 0});
  for (const auto& c : cases) {
    Bytes stream = c.badBlock;
    test::putBytes(stream, next);
    for (size_t cut = 0; cut < stream.size(); cut += (cut < 40 ? 1 : 50)) {
      test::LogCapture log;
      Feeder feeder;
      feeder.feedCutAt(stream, cut);
      EXPECT_TRUE(log.contains(c.logText)) << c.name << " cut " << cut;
      const auto messages = feeder.messages();
      ASSERT_EQ(messages.size(), 1u) << c.name << " cut " << cut;
      EXPECT_EQ(messages[0].type, 6) << c.name;
      EXPECT_EQ(messages[0].reference, 42) << c.name;
      EXPECT_EQ(messages[0].sequence, 0u) << c.name;
    }
  }
}

TEST(StateEngine, EmptyPathBlockOf14BytesIsOneMessageWithoutPayload) {
  const Bytes block = test::pathBlock(2, 5, "", {});
  ASSERT_EQ(block.size(), 14u);
  Feeder feeder;
  feeder.feed(block.data(), block.size());
  const auto messages = feeder.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].path.empty());
  EXPECT_TRUE(messages[0].payload.empty());
  EXPECT_EQ(feeder.queue()[0].data, nullptr);
}

TEST(StateEngine, RoomOfASplitPayloadGrowsWithTheBytesThatArrivedNotWithTheHeader) {
  // A list reply announcing nearly 4 GiB, of which 300 KiB arrive.
  Bytes stream;
  test::putHeader(stream, 3, 0xFFFFFFF0u, 9);
  test::putBytes(stream, test::patternBytes(300 * 1024, 1));
  Feeder feeder;
  for (size_t at = 0; at < stream.size(); at += 1500) {
    const size_t piece = std::min<size_t>(1500, stream.size() - at);
    feeder.feed(stream.data() + at, piece);
    const uint64_t arrived = at + piece > 12 ? at + piece - 12 : 0;
    ASSERT_LE(feeder.engine().payloadRoom(), std::max<uint64_t>(StateEngine::initialPayloadRoom, 2 * arrived))
        << "after " << at + piece << " bytes";
  }
  EXPECT_TRUE(feeder.queue().empty());
  EXPECT_FALSE(feeder.engine().corrupted());
}

TEST(StateEngine, SplitPayloadEndsInRoomOfItsOwnSize) {
  // Growth lands on the payload's size: a large payload is not left with twice its room.
  const Bytes payload = test::patternBytes(5 * 1024 * 1024 + 3, 4);
  const Bytes stream = test::plainBlock(3, 5, payload);
  // Receives of 4 KiB and then 64 KiB, and of 1 MiB: the store grows from appends of later receives.
  for (const size_t piece : {size_t{65536}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    Feeder feeder;
    size_t at = 0;
    for (size_t next = 4096; next < stream.size(); at = next, next += piece) {
      feeder.feed(stream.data() + at, next - at);
      ASSERT_LE(feeder.engine().payloadRoom(), payload.size()) << "after " << next << " bytes";
    }
    feeder.feed(stream.data() + at, stream.size() - at);
    ASSERT_EQ(feeder.messages().size(), 1u);
    EXPECT_EQ(feeder.messages()[0].payload, payload);
  }
}

/// A header that announces more than its block can hold makes the rest of the stream unusable: the
/// framing logs it, emits nothing more and discards every later byte, whatever the cut.
struct CorruptingCase {
  const char* name;
  Bytes header;
  uint32_t limit;
  const char* logText;
};

/// Feeds `stream` cut at `cut`: the framing must end the stream, logging `logText`, with one message taken.
testing::AssertionResult corruptedAfterOneMessage(Feeder& feeder, const Bytes& stream, size_t cut,
                                                  const char* logText) {
  test::LogCapture log;
  feeder.feedCutAt(stream, cut);
  if (!feeder.engine().corrupted()) return testing::AssertionFailure() << "the stream was not ended";
  if (!log.contains(logText)) return testing::AssertionFailure() << "no log of '" << logText << "'";
  if (feeder.messages().size() != 1)
    return testing::AssertionFailure() << feeder.messages().size() << " messages taken, not 1";
  return testing::AssertionSuccess();
}

TEST(StateEngine, BlocksLongerThanTheirTypeOrTheLimitCorruptTheStream) {
  const auto header = [](uint16_t type, uint32_t length) {
    Bytes out;
    test::putHeader(out, type, length, 0);
    return out;
  };
  const std::vector<CorruptingCase> cases = {
      // The fuzzers' reproducer: node data announcing nearly 4 GiB.
      {"node data of 4 GiB", header(15, 0xFFFFFFF0u), 0, "Node data block announces 4294967280 bytes"},
      {"node data one byte beyond a full event", header(15, static_cast<uint32_t>(StateEngine::maxNodeDataBlock + 1)),
       0, "more than any value can hold"},
      {"hello beyond the handshake limit", header(1, 0x80000000u), 0x10000,
       "Block of type 1 announces 2147483648 bytes where at most 65536 can come"},
  };
  const Bytes next = test::plainBlock(6, 0, {1, 0, 0, 0});
  for (const auto& c : cases) {
    Bytes stream = test::plainBlock(6, 0, {2, 0, 0, 0});
    test::putBytes(stream, c.header);
    test::putBytes(stream, test::patternBytes(64, 7));
    test::putBytes(stream, next);
    for (size_t cut = 0; cut < stream.size(); ++cut) {
      Feeder feeder;
      feeder.engine().limitBlockLength(c.limit);
      ASSERT_TRUE(corruptedAfterOneMessage(feeder, stream, cut, c.logText)) << c.name << " cut " << cut;
      EXPECT_EQ(feeder.messages()[0].payload, Bytes({2, 0, 0, 0})) << c.name;
    }
  }
}

TEST(StateEngine, BlocksUpToTheLimitsParse) {
  // A full event's value behind a 255-character path is the longest node data there is.
  const std::string path(255, 'p');
  const Bytes longest = test::plainBlock(15, 0, test::nodeDataPayload(7, 1, path, test::patternBytes(0x400000, 2)));
  ASSERT_EQ(longest.size(), StateEngine::maxNodeDataBlock);
  Feeder feeder;
  feeder.engine().limitBlockLength(0x10000);
  const Bytes hello = test::plainBlock(1, 0, test::patternBytes(0x10000 - 12, 1));
  feeder.feed(hello.data(), hello.size());
  feeder.engine().limitBlockLength(0);
  feeder.feedSplit(longest, {100, 0x100000});
  EXPECT_FALSE(feeder.engine().corrupted());
  ASSERT_EQ(feeder.messages().size(), 2u);
  EXPECT_EQ(feeder.messages()[1].payload.size(), longest.size() - 12);
}

/// A few kilobytes of random bytes (a fixed seed, so that every run sees the same bytes).
Bytes randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes out(size);
  for (auto& byte : out) byte = static_cast<unsigned char>(generator() & 0xFF);
  return out;
}

struct ClientStreamCase {
  const char* name;
  Bytes bytes;
  /// Empty where the bytes are random and what the framing meets first is not known beforehand.
  const char* logText;
};

// The client's framing takes only what the data server sends: a header announcing more than a message of
// its type can hold, or a header of another type longer than a short reply, ends the stream at once
// instead of being gathered (memory growing with every byte that follows) or skipped (every later block
// lost).
TEST(StateEngine, BlocksTheServerCannotSendCorruptTheClientsStream) {
  const auto header = [](uint16_t type, uint32_t length, uint16_t reference) {
    Bytes out;
    test::putHeader(out, type, length, reference);
    return out;
  };
  const std::vector<ClientStreamCase> cases = {
      {"node list of 4 GiB", header(3, 0xFFFFFFFFu, 7), "Block of type 3 announces 4294967295 bytes"},
      {"command status of 4 GiB", header(16, 0xFFFFFFFFu, 7), "Block of type 16 announces 4294967295 bytes"},
      {"type 200 of 2 GiB", header(200, 0x80000000u, 0), "Block of type 200, a type the peer never sends"},
      {"hello of 2 GiB in the middle of the stream", header(1, 0x80000000u, 0),
       "Block of type 1 announces 2147483648 bytes"},
      {"type 99 one byte longer than a short reply", header(99, binmsg::longestForeignBlock + 1, 0),
       "Block of type 99, a type the peer never sends"},
      {"type 99 shorter than its header", header(99, 8, 0), "Block of type 99, a type the peer never sends"},
      {"short reply one byte beyond its bound", header(6, binmsg::longestShortReply + 1, 7),
       "more than such a message can hold (65536)"},
      {"listing one byte beyond its bound", header(36, binmsg::longestListing + 1, 7),
       "more than such a message can hold (268435456)"},
      {"4 kB of random bytes", randomBytes(4096, 1), ""},
      {"4 kB of other random bytes", randomBytes(4096, 2), ""},
  };
  const Bytes before = test::plainBlock(15, 0, test::nodeDataPayload(1, 1, "/dev1/a", test::patternBytes(8, 1)));
  const Bytes after = test::plainBlock(6, 7, {1, 0, 0, 0});
  for (const auto& c : cases) {
    Bytes stream = before;
    test::putBytes(stream, c.bytes);
    test::putBytes(stream, after);
    for (size_t cut = 0; cut < stream.size(); cut += (cut < 80 ? 1 : 97)) {
      Feeder feeder;
      feeder.engine().boundBlocks(&binmsg::longestServerBlock, binmsg::longestForeignBlock);
      // Nothing after the node data before them is taken, and nothing is held for them.
      ASSERT_TRUE(corruptedAfterOneMessage(feeder, stream, cut, c.logText)) << c.name << " cut " << cut;
      EXPECT_EQ(feeder.messages()[0].type, 15) << c.name;
      EXPECT_LE(feeder.engine().payloadRoom(), StateEngine::initialPayloadRoom) << c.name << " cut " << cut;
    }
  }
}

// A well-framed block of a type the data server never sends, up to the length of a short reply, is
// skipped with a warning: the blocks around it are taken as ever, wherever the receives cut the stream.
TEST(StateEngine, ShortBlocksOfTypesTheServerNeverSendsAreSkipped) {
  const auto header = [](uint16_t type, uint32_t length, uint16_t reference) {
    Bytes out;
    test::putHeader(out, type, length, reference);
    return out;
  };
  const Bytes before = test::plainBlock(15, 0, test::nodeDataPayload(1, 1, "/dev1/a", test::patternBytes(8, 1)));
  const Bytes after = test::plainBlock(6, 7, {1, 0, 0, 0});
  Bytes foreign;
  test::putBytes(foreign, header(99, 12, 0));                     // a bare block of an unknown type
  test::putBytes(foreign, test::pathBlock(4, 7, "/dev1/a", {}));  // a request of the client
  test::putBytes(foreign, header(0, 12, 0));                      // type 0
  test::putBytes(foreign, test::plainBlock(200, 7, test::patternBytes(binmsg::longestForeignBlock - 12, 3)));
  Bytes stream = before;
  test::putBytes(stream, foreign);
  test::putBytes(stream, after);
  test::putBytes(stream, before);
  for (size_t cut = 0; cut < stream.size(); cut += (cut < 200 ? 1 : 97)) {
    test::LogCapture log;
    Feeder feeder;
    feeder.engine().boundBlocks(&binmsg::longestServerBlock, binmsg::longestForeignBlock);
    feeder.feedCutAt(stream, cut);
    ASSERT_FALSE(feeder.engine().corrupted()) << "cut " << cut;
    const auto messages = feeder.messages();
    ASSERT_EQ(messages.size(), 3u) << "cut " << cut;
    EXPECT_EQ(messages[0].type, 15);
    EXPECT_EQ(messages[1].type, 6);
    EXPECT_EQ(messages[1].payload, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(messages[2].payload, messages[0].payload);
    EXPECT_EQ(feeder.engine().foreignBlocks(), 4u) << "cut " << cut;
    // The warning is throttled: a flood of such blocks logs one line every few seconds.
    if (cut == 0) {
      EXPECT_TRUE(log.contains(logging::Severity::warning,
                               "Skipped a block of message type 99 (12 bytes), a type the peer never sends."));
    }
    EXPECT_LE(feeder.engine().payloadRoom(), StateEngine::initialPayloadRoom) << "cut " << cut;
  }
}

TEST(StateEngine, EveryMessageOfTheServerUpToItsBoundIsTaken) {
  // A block of each type the data server sends: the catalogue's replies at the longest their kind
  // can be (listings only announced: a quarter of a gigabyte is not sent here), node data at a full event.
  const std::vector<uint16_t> shortReplies = {1, 6, 10, 12, 14, 16, 18, 23, 25, 27, 32, 38, 39, 51};
  Feeder feeder;
  feeder.engine().boundBlocks(&binmsg::longestServerBlock);
  for (uint16_t type : shortReplies) {
    const Bytes block = type == 18 || type == 27 || type == 39
                            ? test::pathBlock(type, 1, "", test::patternBytes(binmsg::longestShortReply - 14, type))
                            : test::plainBlock(type, 1, test::patternBytes(binmsg::longestShortReply - 12, type));
    feeder.feedSplit(block, {5, 1000});
    ASSERT_FALSE(feeder.engine().corrupted()) << "type " << type;
  }
  const Bytes longest =
      test::plainBlock(15, 0, test::nodeDataPayload(7, 1, std::string(255, 'p'), test::patternBytes(0x400000, 2)));
  feeder.feedSplit(longest, {100, 0x100000});
  ASSERT_FALSE(feeder.engine().corrupted());
  ASSERT_EQ(feeder.messages().size(), shortReplies.size() + 1);
  for (uint16_t type : {3, 36}) {
    Feeder listings;
    listings.engine().boundBlocks(&binmsg::longestServerBlock);
    Bytes listing;
    test::putHeader(listing, type, binmsg::longestListing, 1);
    listing.resize(listing.size() + 100, 'a');
    listings.feed(listing.data(), listing.size());
    EXPECT_FALSE(listings.engine().corrupted()) << "type " << type;
    EXPECT_EQ(listings.engine().state(), StateEngine::State::Payload) << "type " << type;
  }
}

/// Keeps the references of a set, and counts what it was asked.
class KeepReferences : public session_protocol::MessageFilter {
 public:
  explicit KeepReferences(std::set<uint16_t> kept) : kept_(std::move(kept)) {}
  bool keep(MessageType, uint16_t reference) override {
    ++asked;
    return kept_.count(reference) != 0;
  }
  int asked = 0;

 private:
  std::set<uint16_t> kept_;
};

TEST(StateEngine, RefusedRepliesAreSkippedWholeAtEverySplitOffset) {
  Bytes stream;
  test::putBytes(stream, test::plainBlock(27, 500, {}));                          // bare reply to no request
  test::putBytes(stream, test::plainBlock(6, 7, {1, 0, 0, 0}));                   // the awaited reply
  test::putBytes(stream, test::plainBlock(3, 501, test::patternBytes(3000, 1)));  // long, refused
  test::putBytes(stream, test::pathBlock(4, 502, "/dev1/a", {}));                 // path-bearing, refused
  test::putBytes(stream, test::plainBlock(15, 0, test::nodeDataPayload(1, 1, "/dev1/a", test::patternBytes(8, 2))));
  test::putBytes(stream, test::plainBlock(15, 7, test::nodeDataPayload(1, 1, "/dev1/a", test::patternBytes(8, 3))));
  for (size_t cut = 0; cut < stream.size(); cut += (cut < 100 ? 1 : 97)) {
    KeepReferences filter({7});
    Feeder feeder;
    feeder.engine().setFilter(&filter);
    feeder.feedCutAt(stream, cut);
    const auto messages = feeder.messages();
    ASSERT_EQ(messages.size(), 3u) << "cut " << cut;
    EXPECT_EQ(messages[0].reference, 7);
    EXPECT_EQ(messages[1].reference, 0);
    EXPECT_EQ(messages[2].payload, test::nodeDataPayload(1, 1, "/dev1/a", test::patternBytes(8, 3)));
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].sequence, i) << "cut " << cut;
    EXPECT_EQ(feeder.engine().droppedMessages(), 3u);
    // Data the server sends on its own (reference 0) is not even asked about.
    EXPECT_EQ(filter.asked, 5);
    // Skipping keeps no bytes of the refused blocks.
    EXPECT_LT(feeder.engine().payloadRoom(), 3000u);
  }
}

/// Gives room for records from a store of its own (or none), and notes every head it was shown.
class RoomSink : public session_protocol::RecordSink {
 public:
  explicit RoomSink(bool give) : give(give) {}
  unsigned char* recordRoom(const session_protocol::RecordsHead& head) override {
    heads.push_back({head.valueType, head.count, std::string(head.path), head.recordBytes, head.firstBytes});
    firsts.emplace_back(head.first, head.first + head.firstBytes);
    if (!give) return nullptr;
    rooms.emplace_back(head.recordBytes, 0);
    return rooms.back().data();
  }
  struct Head {
    uint16_t valueType;
    uint32_t count;
    std::string path;
    uint64_t recordBytes;
    uint64_t firstBytes;
  };
  std::vector<Head> heads;
  std::vector<Bytes> firsts;
  std::deque<Bytes> rooms;
  bool give;
};

/// Feeds the stream as the receive pool does: receives into stores of `piece` bytes, and whatever room
/// the engine offers for the rest of a payload filled straight from the stream, `piece` bytes at most.
/// Feeds the bytes [from, stopAt).
void feedWithDirectReads(Feeder& feeder, const Bytes& stream, size_t piece, size_t from, size_t stopAt) {
  size_t at = from;
  while (at < stopAt) {
    const auto [room, size] = feeder.engine().directRoom(piece);
    if (size > 0) {
      const size_t n = std::min<size_t>(size, stopAt - at);
      std::memcpy(room, stream.data() + at, n);
      feeder.engine().receivedDirect(n, feeder.queue());
      at += n;
      continue;
    }
    const size_t n = std::min(piece, stopAt - at);
    feeder.feed(stream.data() + at, n);
    at += n;
  }
}

/// Two large node-data messages between small ones: 20,000 and 3,000 records of 64 bytes.
struct LargeNodeData {
  std::string path = "/dev1234/demods/0/sample";
  Bytes records = test::patternBytes(20000 * 64, 5);
  Bytes second = test::patternBytes(3000 * 64, 6);
  Bytes small = test::nodeDataPayload(3, 1, path, test::patternBytes(64, 7));
  Bytes stream;
  LargeNodeData() {
    test::putBytes(stream, test::plainBlock(15, 0, small));
    test::putBytes(stream, test::plainBlock(15, 0, test::nodeDataPayload(3, 20000, path, records)));
    test::putBytes(stream, test::plainBlock(6, 9, {1, 0, 0, 0}));
    test::putBytes(stream, test::plainBlock(15, 0, test::nodeDataPayload(3, 3000, path, second)));
    test::putBytes(stream, test::plainBlock(15, 0, small));
  }
  /// Bytes of the head before the records: value type, count, path length and path.
  size_t headBytes() const { return 8 + path.size(); }
};

TEST(StateEngine, RecordsOfLargeNodeDataGoToTheSinksRoomWhereverTheReceivesCut) {
  const LargeNodeData data;
  // Receives cutting inside the first message's head, into its records, and in large pieces.
  for (const size_t piece : {size_t{50}, size_t{4096}, size_t{100000}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    RoomSink sink(true);
    Feeder feeder;
    feeder.engine().setRecordSink(&sink);
    feedWithDirectReads(feeder, data.stream, piece, 0, data.stream.size());
    const auto& queue = feeder.queue();
    ASSERT_EQ(queue.size(), 5u);
    // Only the first large message was offered before its room was taken; the second one too,
    // unless it arrived whole in one receive.
    ASSERT_GE(sink.heads.size(), 1u);
    EXPECT_EQ(sink.heads[0].valueType, 3);
    EXPECT_EQ(sink.heads[0].count, 20000u);
    EXPECT_EQ(sink.heads[0].path, data.path);
    EXPECT_EQ(sink.heads[0].recordBytes, data.records.size());
    EXPECT_EQ(sink.firsts[0], Bytes(data.records.begin(), data.records.begin() + sink.heads[0].firstBytes));
    const SessionRawSequence& large = queue[1];
    ASSERT_NE(large.records, nullptr);
    EXPECT_EQ(Bytes(large.records, large.records + large.recordBytes), data.records);
    EXPECT_EQ(Bytes(large.data, large.data + large.length),
              Bytes(data.stream.begin() + 12 + 12 + data.small.size(),
                    data.stream.begin() + 12 + 12 + data.small.size() + data.headBytes()));
    if (queue[3].records != nullptr)
      EXPECT_EQ(Bytes(queue[3].records, queue[3].records + queue[3].recordBytes), data.second);
    else
      EXPECT_EQ(Bytes(queue[3].data + data.headBytes(), queue[3].data + queue[3].length), data.second);
    // Small messages and replies are never offered and stay where they were received.
    for (const size_t i : {size_t{0}, size_t{2}, size_t{4}}) EXPECT_EQ(queue[i].records, nullptr) << i;
    EXPECT_EQ(Bytes(queue[4].data, queue[4].data + queue[4].length), data.small);
    for (size_t i = 0; i < queue.size(); ++i) EXPECT_EQ(queue[i].sequence, i);
  }
}

TEST(StateEngine, RecordsStayWithTheirMessageWithoutRoom) {
  const LargeNodeData data;
  // A sink without room, none at all, and a payload that is not node data.
  Bytes listing = test::plainBlock(3, 4, test::patternBytes(300000, 8));
  for (const bool withSink : {true, false}) {
    RoomSink sink(false);
    Feeder feeder;
    if (withSink) feeder.engine().setRecordSink(&sink);
    Bytes stream = data.stream;
    test::putBytes(stream, listing);
    feedWithDirectReads(feeder, stream, 4096, 0, stream.size());
    const auto messages = feeder.messages();
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[1].payload, test::nodeDataPayload(3, 20000, data.path, data.records));
    EXPECT_EQ(messages[5].payload, Bytes(listing.begin() + 12, listing.end()));
    for (const auto& message : feeder.queue()) EXPECT_EQ(message.records, nullptr);
    EXPECT_EQ(sink.heads.size(), withSink ? 2u : 0u);
  }
}

TEST(StateEngine, NodeDataThatIsNoWellFormedStreamIsNotOffered) {
  // A path longer than any node's, a head that claims more path than the payload holds, and node
  // data that answers a request (its reader wants the payload in one place).
  auto head = [](uint16_t pathLength) {
    Bytes payload;
    test::putU16(payload, 3);
    test::putU32(payload, 2000);
    test::putU16(payload, pathLength);
    test::putBytes(payload, test::patternBytes(std::min<size_t>(pathLength, 200000), 3));
    return payload;
  };
  const struct {
    uint16_t reference;
    Bytes payload;
  } cases[] = {{0, head(256)},
               {0, head(0xFFFF)},
               {7, test::nodeDataPayload(3, 2000, "/dev1/demods/0/sample", test::patternBytes(128000, 4))}};
  for (const auto& c : cases) {
    RoomSink sink(true);
    Feeder feeder;
    feeder.engine().setRecordSink(&sink);
    const Bytes stream = test::plainBlock(15, c.reference, c.payload);
    feedWithDirectReads(feeder, stream, 1000, 0, stream.size());
    EXPECT_TRUE(sink.heads.empty()) << c.reference;
    ASSERT_EQ(feeder.messages().size(), 1u);
    EXPECT_EQ(feeder.messages()[0].payload, c.payload);
    EXPECT_EQ(feeder.engine().nextRecordsHead(), 0u);
  }
}

TEST(StateEngine, SinkThatGoesMidMessageLeavesItWholeAndTheNextSinkGetsTheRest) {
  const LargeNodeData data;
  const size_t payloadAt = 12 + data.small.size() + 12;  // where the first large message's payload begins
  for (const size_t cut : {payloadAt + data.headBytes() + 100000, payloadAt + 5000}) {
    SCOPED_TRACE(cut);
    RoomSink first(true);
    Feeder feeder;
    feeder.engine().setRecordSink(&first);
    feedWithDirectReads(feeder, data.stream, 4096, 0, cut);
    ASSERT_EQ(first.heads.size(), 1u);
    // Gone: what arrived of the records moves back, and the rest comes into the next sink's room.
    feeder.engine().setRecordSink(nullptr);
    std::fill(first.rooms[0].begin(), first.rooms[0].end(), 0);
    RoomSink next(true);
    feeder.engine().setRecordSink(&next);
    feedWithDirectReads(feeder, data.stream, 4096, cut, data.stream.size());
    ASSERT_EQ(next.heads.size(), 2u);
    EXPECT_EQ(next.heads[0].firstBytes, cut - payloadAt - data.headBytes());
    const auto& queue = feeder.queue();
    ASSERT_EQ(queue.size(), 5u);
    ASSERT_NE(queue[1].records, nullptr);
    EXPECT_EQ(queue[1].records, next.rooms[0].data());
    EXPECT_EQ(Bytes(queue[1].records, queue[1].records + queue[1].recordBytes), data.records);
  }
}

TEST(StateEngine, PayloadCutWhereverItsSinksEndArrivesWholeAndInOrderEachRecordInItsRoom) {
  // One message of 300 records spans many polls: each poll has a sink of its own, and when it ends the
  // records that arrived are cut. The first poll ends at every record boundary and in the middle of
  // every record; the later ones every 37 records.
  constexpr uint32_t count = 300;
  constexpr size_t record = 64;
  const std::string path = "/dev1234/demods/0/sample";
  const Bytes records = test::patternBytes(count * record, 9);
  const Bytes block = test::plainBlock(15, 0, test::nodeDataPayload(3, count, path, records));
  const size_t recordsAt = 12 + 8 + path.size();
  for (size_t first = 0; first <= count * record; first += record / 2) {
    SCOPED_TRACE(first);
    Feeder feeder;
    std::deque<RoomSink> sinks;
    std::vector<size_t> cutAfter;  // per poll: the messages queued when it ended
    for (size_t at = 0, end = recordsAt + first; at < block.size(); end = std::min(end + 37 * record, block.size())) {
      sinks.emplace_back(true);
      feeder.engine().setRecordSink(&sinks.back());
      feedWithDirectReads(feeder, block, 1 << 20, at, end);
      feeder.engine().cutRecords(feeder.queue());
      feeder.engine().setRecordSink(nullptr);
      cutAfter.push_back(feeder.queue().size());
      at = end;
    }
    // Every message is node data of the path, counting the records it holds; together they are the
    // records sent, in order.
    Bytes joined;
    uint64_t counted = 0;
    size_t poll = 0;
    for (size_t i = 0; i < feeder.queue().size(); ++i) {
      const SessionRawSequence& message = feeder.queue()[i];
      ASSERT_GE(message.length, 8 + path.size());
      const Bytes head(message.data, message.data + 8 + path.size());
      const uint32_t messageCount = head[2] | head[3] << 8 | head[4] << 16 | uint32_t{head[5]} << 24;
      Bytes held = message.records != nullptr ? Bytes(message.records, message.records + message.recordBytes)
                                              : Bytes(message.data + head.size(), message.data + message.length);
      EXPECT_EQ(held.size(), messageCount * record) << i;
      EXPECT_EQ(Bytes(head.begin() + 6, head.end()), Bytes(block.begin() + 12 + 6, block.begin() + recordsAt)) << i;
      while (cutAfter[poll] <= i) ++poll;
      // Records cut at the end of a poll lie where they were received: in that poll's room.
      if (message.records != nullptr) {
        ASSERT_FALSE(sinks[poll].rooms.empty()) << i;
        EXPECT_EQ(message.records, sinks[poll].rooms.back().data()) << i;
      }
      test::putBytes(joined, held);
      counted += messageCount;
    }
    EXPECT_EQ(counted, count);
    EXPECT_TRUE(joined == records);
    // A first poll that received whole records beyond the two held back has them as its own message;
    // one that received them all, the whole message.
    const size_t wholeFirst = first / record;
    if (wholeFirst == count) {
      ASSERT_EQ(cutAfter[0], 1u);
      EXPECT_EQ(feeder.queue()[0].length, 8 + path.size() + count * record);
    } else if (count * record - first >= StateEngine::recordsMinimum && wholeFirst > 2) {
      ASSERT_GE(cutAfter[0], 1u);
      EXPECT_EQ(feeder.queue()[0].recordBytes, (wholeFirst - 2) * record);
    } else {
      EXPECT_EQ(cutAfter[0], 0u);
    }
  }
}

TEST(StateEngine, MessageWhoseRecordsLieInARoomGetsThemIntoAStoreOfItsOwn) {
  const LargeNodeData data;
  RoomSink sink(true);
  Feeder feeder;
  feeder.engine().setRecordSink(&sink);
  feedWithDirectReads(feeder, data.stream, 4096, 0, data.stream.size());
  SessionRawSequence& message = feeder.queue()[1];
  ASSERT_NE(message.records, nullptr);
  feeder.engine().keepRecords(message);
  std::fill(sink.rooms[0].begin(), sink.rooms[0].end(), 0);
  EXPECT_EQ(message.records, nullptr);
  EXPECT_EQ(Bytes(message.data, message.data + message.length),
            test::nodeDataPayload(3, 20000, data.path, data.records));
  EXPECT_EQ(message.data, feeder.engine().temporaryBuffers().get(message.bufferId));
}

TEST(StateEngine, NextHeadOfAStreamWhoseRecordsGoToRoomsIsReceivedWithItsFirstTwoRecords) {
  const std::string path = "/dev1234/demods/0/sample";
  const Bytes block = test::plainBlock(15, 0, test::nodeDataPayload(3, 1000, path, test::patternBytes(64000, 1)));
  const uint64_t head = 12 + 8 + path.size() + 2 * 64;
  const Bytes small = test::plainBlock(15, 0, test::nodeDataPayload(3, 10, path, test::patternBytes(640, 1)));
  RoomSink sink(true);
  Feeder feeder;
  // Without a sink nothing is expected; with one, a whole block with records enough sets the size.
  feeder.feed(block.data(), block.size());
  EXPECT_EQ(feeder.engine().nextRecordsHead(), 0u);
  feeder.engine().setRecordSink(&sink);
  feeder.feed(small.data(), small.size());
  EXPECT_EQ(feeder.engine().nextRecordsHead(), 0u);
  feeder.feed(block.data(), block.size());
  EXPECT_EQ(feeder.engine().nextRecordsHead(), head);
  // Received that way, the records go to a room; in the middle of a block nothing is expected.
  feeder.feed(block.data(), head);
  EXPECT_EQ(feeder.engine().nextRecordsHead(), 0u);
  ASSERT_EQ(sink.heads.size(), 1u);
  EXPECT_EQ(sink.heads[0].firstBytes, 128u);
  feedWithDirectReads(feeder, block, 1 << 20, head, block.size());
  EXPECT_EQ(feeder.queue().back().records, sink.rooms[0].data());
  EXPECT_EQ(feeder.engine().roomMessages(), 1u);
  EXPECT_EQ(feeder.engine().nextRecordsHead(), head);
  // One refusal keeps the expectation, a second one ends it.
  sink.give = false;
  for (const uint64_t expected : {head, uint64_t{0}}) {
    feeder.feed(block.data(), head);
    feedWithDirectReads(feeder, block, 1 << 20, head, block.size());
    EXPECT_EQ(feeder.engine().nextRecordsHead(), expected);
  }
  EXPECT_EQ(feeder.engine().roomMessages(), 1u);
  ASSERT_EQ(feeder.messages().size(), 6u);
  EXPECT_EQ(feeder.messages()[5].payload, Bytes(block.begin() + 12, block.end()));
}

// A block of another kind between blocks of a stream ends the expectation of a head: a backlog of
// small blocks is then taken in a store at a time, not a head's bytes at a time.
TEST(StateEngine, BlockOfAnotherKindEndsTheExpectedHead) {
  const std::string path = "/dev1234/demods/0/sample";
  const Bytes block = test::plainBlock(15, 0, test::nodeDataPayload(3, 1000, path, test::patternBytes(64000, 1)));
  const struct {
    const char* name;
    Bytes between;
  } cases[] = {
      {"node data with records too few for a room",
       test::plainBlock(15, 0, test::nodeDataPayload(3, 10, path, test::patternBytes(640, 1)))},
      {"a reply of node data",
       test::plainBlock(15, 7, test::nodeDataPayload(3, 1000, path, test::patternBytes(64000, 1)))},
      {"a block without payload", test::plainBlock(12, 3, {})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RoomSink sink(true);
    Feeder feeder;
    feeder.engine().setRecordSink(&sink);
    feeder.feed(block.data(), block.size());
    ASSERT_EQ(feeder.engine().nextRecordsHead(), 12 + 8 + path.size() + 2 * 64);
    feeder.feed(c.between.data(), c.between.size());
    EXPECT_EQ(feeder.engine().nextRecordsHead(), 0u);
    EXPECT_EQ(feeder.messages().size(), 2u);
  }
}

/// A store holding the one byte `value`.
GrowingBytes oneByte(unsigned char value) {
  GrowingBytes bytes;
  bytes.resize(1);
  bytes.data()[0] = value;
  return bytes;
}

TEST(TemporaryBuffers, ReusesTheLowestFreeSlotAndShrinksToFour) {
  session_protocol::TemporaryBuffers buffers(0x8000);
  std::vector<uint16_t> ids;
  for (int i = 0; i < 6; ++i) {
    GrowingBytes bytes = oneByte(static_cast<unsigned char>(i));
    ids.push_back(buffers.swapIn(bytes));
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_EQ(ids.front(), 0x8000);
  EXPECT_EQ(ids.back(), 0x8005);
  EXPECT_EQ(*buffers.get(0x8003), 3);
  buffers.release(0x8001);
  GrowingBytes again = oneByte(9);
  EXPECT_EQ(buffers.swapIn(again), 0x8001);
  buffers.release(0x8005);
  buffers.release(0x8004);
  EXPECT_EQ(buffers.slotCount(), 4u);
}

TEST(TemporaryBuffers, RefusesIdsBeyond16Bits) {
  session_protocol::TemporaryBuffers buffers(0xFFFE);
  GrowingBytes a = oneByte(1), b = oneByte(2), c = oneByte(3);
  EXPECT_EQ(buffers.swapIn(a), 0xFFFE);
  EXPECT_EQ(buffers.swapIn(b), 0xFFFF);
  try {
    buffers.swapIn(c);
    FAIL() << "no exception";
  } catch (const QVIOInternalException& e) {
    EXPECT_STREQ(e.what(), "Temporary buffer id is too large.");
  }
}

TEST(SequenceCursor, FollowsItsMessageWhileTheFrontLeaves) {
  SessionRawQueue queue;
  for (uint64_t i = 0; i < 20; ++i) {
    SessionRawSequence message;
    message.sequence = i;
    queue.push_back(message);
  }
  SequenceCursor cursor;
  cursor.update(queue);
  for (int i = 0; i < 5; ++i) cursor.advance();
  for (int i = 0; i < 3; ++i) queue.pop_front();
  cursor.update(queue);
  EXPECT_EQ(cursor.index(), 2u);
  for (int i = 0; i < 7; ++i) queue.pop_front();
  cursor.update(queue);
  EXPECT_EQ(cursor.index(), 0u);
  queue.clear();
  cursor.update(queue);
  EXPECT_EQ(cursor.index(), 0u);
}

/// Gives each room at the start of a region of its own, with the rest of the region behind it, as a
/// node gives the free end of its storage: the records of the blocks that follow go there too.
class RegionSink : public session_protocol::RecordSink {
 public:
  static constexpr size_t regionBytes = 4 * 80 * 64 + 100;
  unsigned char* recordRoom(const session_protocol::RecordsHead& head) override {
    if (head.recordBytes > regionBytes) return nullptr;
    regions.emplace_back(regionBytes, 0);
    return regions.back().data();
  }
  bool roomBehind(const unsigned char* end, uint64_t bytes) override {
    for (const Bytes& region : regions)
      if (end >= region.data() && end <= region.data() + region.size())
        return bytes <= static_cast<uint64_t>(region.data() + region.size() - end);
    return false;
  }
  std::deque<Bytes> regions;
};

/// Blocks of a stream of 80 records each, with blocks of another path, of another count and a reply
/// among them.
Bytes followingStream(const std::string& path) {
  Bytes stream;
  uint8_t seed = 10;
  auto add = [&](const std::string& blockPath, uint32_t count) {
    test::putBytes(
        stream,
        test::plainBlock(15, 0, test::nodeDataPayload(3, count, blockPath, test::patternBytes(count * 64, seed++))));
  };
  for (int i = 0; i < 7; ++i) add(path, 80);
  add("/dev1234/demods/1/sample", 80);
  add(path, 80);
  add(path, 50);
  add(path, 80);
  test::putBytes(stream, test::plainBlock(6, 9, {1, 0, 0, 0}));
  for (int i = 0; i < 3; ++i) add(path, 80);
  return stream;
}

/// Feeds the stream as the receive pool does with a sink that has room behind: where the engine places
/// the blocks that follow a room, one receive fills the room and those places in turn; the first such
/// receive takes only `firstStop` bytes beyond the room (every later one all it asks), as a socket that
/// ran dry there. The next block's head comes last in such a receive, into the store that takes the
/// bytes which turn out to belong elsewhere.
/// Bytes that belong elsewhere are fed as a receive of their own.
void feedWithFollowing(Feeder& feeder, const Bytes& stream, size_t firstStop) {
  const size_t piece = 300;
  bool first = true;
  size_t at = 0;
  Bytes rest(1 << 20);
  while (at < stream.size()) {
    const auto [room, size] = feeder.engine().directRoom(1 << 20);
    if (size == 0) {
      const size_t n = std::min(piece, stream.size() - at);
      feeder.feed(stream.data() + at, n);
      at += n;
      continue;
    }
    const uint64_t headBytes = feeder.engine().headAfterRoom(size);
    const uint32_t following = feeder.engine().placeFollowing(size, StateEngine::maxFollowing, rest.size() - headBytes);
    std::vector<std::pair<unsigned char*, size_t>> places = {{room, size}};
    size_t placed = 0;
    for (uint32_t i = 0; i < following; ++i) {
      places.emplace_back(feeder.engine().followingHead(i), feeder.engine().followingHeadBytes());
      places.emplace_back(feeder.engine().followingRecords(i), feeder.engine().followingRecordBytes());
      placed += feeder.engine().followingHeadBytes() + feeder.engine().followingRecordBytes();
    }
    // The next block's head last, at the start of the store where misplaced bytes go too.
    if (following > 0) places.emplace_back(rest.data(), headBytes);
    size_t limit = stream.size() - at;
    if (following > 0 && first) {
      limit = std::min(limit, firstStop > limit - size ? limit : size + firstStop);
      first = false;
    }
    size_t got = 0;
    for (const auto& [place, bytes] : places) {
      const size_t n = std::min(bytes, limit - got);
      std::memcpy(place, stream.data() + at + got, n);
      got += n;
    }
    const size_t intoRoom = std::min(got, size);
    feeder.engine().receivedDirect(intoRoom, feeder.queue());
    if (following == 0) {
      at += got;
      continue;
    }
    const size_t behind = std::min(got - intoRoom, placed);
    const uint64_t stored =
        feeder.engine().receivedFollowing(behind, feeder.queue(), rest.data(), got - intoRoom - behind);
    at += got;
    if (stored > 0) feeder.feed(rest.data(), stored);
  }
}

/// Each message's payload with its records, wherever they were received.
std::vector<Bytes> wholePayloads(const SessionRawQueue& queue) {
  std::vector<Bytes> out;
  for (const auto& m : queue) {
    Bytes payload = m.data ? Bytes(m.data, m.data + m.length) : Bytes();
    if (m.records != nullptr) payload.insert(payload.end(), m.records, m.records + m.recordBytes);
    out.push_back(payload);
  }
  return out;
}

TEST(StateEngine, BlocksThatFollowARoomComeInOneReceiveWholeAndInOrderWhereverItStops) {
  const std::string path = "/dev1234/demods/0/sample";
  const Bytes stream = followingStream(path);
  Feeder plain;
  plain.feed(stream.data(), stream.size());
  const std::vector<Bytes> expected = wholePayloads(plain.queue());
  ASSERT_EQ(expected.size(), 15u);
  // The first receive that brings following blocks stops anywhere: in each head (another path's too),
  // in each one's records and in the next head after them.
  const size_t head = 12 + 8 + path.size();
  const size_t each = head + 80 * 64;
  std::vector<size_t> stops = {SIZE_MAX};
  for (size_t block = 0; block < 4; ++block)
    for (size_t offset = 0; offset <= head + 2; ++offset) stops.push_back(block * each + offset);
  for (size_t block = 0; block < 4; ++block)
    for (const size_t offset : {size_t{64}, size_t{65}, size_t{2560}, each - 1})
      stops.push_back(block * each + head + offset);
  for (const size_t stop : stops) {
    SCOPED_TRACE(stop);
    RegionSink sink;
    Feeder feeder;
    feeder.engine().setRecordSink(&sink);
    feedWithFollowing(feeder, stream, stop);
    ASSERT_EQ(wholePayloads(feeder.queue()), expected);
    for (size_t i = 0; i < feeder.queue().size(); ++i) {
      EXPECT_EQ(feeder.queue()[i].sequence, i);
      EXPECT_EQ(feeder.queue()[i].type, plain.queue()[i].type);
    }
    if (stop != SIZE_MAX) continue;
    // Where nothing stops them, the blocks of the stream follow each other in the room behind the
    // first one's, as far as it reaches (four blocks), each asking no room of its own.
    const auto& queue = feeder.queue();
    ASSERT_NE(queue[0].records, nullptr);
    for (size_t i = 1; i < 4; ++i) {
      ASSERT_NE(queue[i].records, nullptr) << i;
      EXPECT_EQ(queue[i].records, queue[i - 1].records + queue[i - 1].recordBytes) << i;
    }
    EXPECT_LT(sink.regions.size(), 7u);
  }
}

}  // namespace
}  // namespace vexal
