// Fuzz entry: arbitrary server bytes through the framing state engine, the timer that gives up a block
// under way too long, the event decoder and the scope block assembler, as the poll of the binary message
// connection walks them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/binmsg/NodeDataDecoder.h"
#include "connection/binmsg/ScopeBlockAssembler.h"
#include "connection/binmsg/ServerBlockBounds.h"
#include "connection/binmsg/framing/BlockTimer.h"
#include "connection/binmsg/framing/MessageFilter.h"
#include "connection/binmsg/framing/PayloadReader.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "foundation/Exceptions.h"

namespace {

/// Stores that stay until the input is done, left unwritten: a room is as large as the records its block
/// announces, of which an input brings a few bytes, and a poll that ends asks for the rest again, so
/// filling each store would cost a fuzz run seconds and gigabytes for bytes that never come.
class Stores {
 public:
  unsigned char* add(uint64_t bytes) {
    stores_.emplace_back(std::make_unique_for_overwrite<unsigned char[]>(bytes), bytes);
    return stores_.back().first.get();
  }
  /// Whether `bytes` fit between `end` and the end of the store it lies in.
  bool fitBehind(const unsigned char* end, uint64_t bytes) const {
    for (const auto& [store, size] : stores_)
      if (end >= store.get() && end <= store.get() + size)
        return bytes <= static_cast<uint64_t>(store.get() + size - end);
    return false;
  }

 private:
  std::deque<std::pair<std::unique_ptr<unsigned char[]>, uint64_t>> stores_;
};

/// Gives every room for records asked for.
class Rooms : public vexal::session_protocol::RecordSink {
 public:
  unsigned char* recordRoom(const vexal::session_protocol::RecordsHead& head) override {
    return rooms_.add(head.recordBytes);
  }

 private:
  Stores rooms_;
};

/// Gives every room asked for at the start of a region with more room behind it, as a node's storage
/// has: the records of the blocks that follow go there too.
class RoomsWithRoomBehind : public vexal::session_protocol::RecordSink {
 public:
  unsigned char* recordRoom(const vexal::session_protocol::RecordsHead& head) override {
    return regions_.add(head.recordBytes + std::min<uint64_t>(3 * head.recordBytes, 0x10000));
  }
  bool roomBehind(const unsigned char* end, uint64_t bytes) override { return regions_.fitBehind(end, bytes); }

 private:
  Stores regions_;
};

/// The bytes of a message's payload, its records wherever they were received.
std::vector<unsigned char> payloadOf(const vexal::SessionRawSequence& message) {
  std::vector<unsigned char> bytes(message.data, message.data + message.length);
  if (message.records != nullptr) bytes.insert(bytes.end(), message.records, message.records + message.recordBytes);
  return bytes;
}

/// Whether the two queues hold the same messages, byte for byte.
bool sameMessages(const vexal::SessionRawQueue& queue, const vexal::SessionRawQueue& expected) {
  if (queue.size() != expected.size()) return false;
  for (size_t i = 0; i < queue.size(); ++i)
    if (queue[i].type != expected[i].type || queue[i].reference != expected[i].reference ||
        queue[i].path != expected[i].path || payloadOf(queue[i]) != payloadOf(expected[i]))
      return false;
  return true;
}

/// How the framing is set up: taking only the data server's messages (`bounded`), and skipping the node
/// data of paths nobody asked for (`filtered`: here those of an odd length) as the connection does.
struct Framing {
  bool bounded;
  bool filtered;
};

/// Refuses the node data of every path of an odd length, as soon as its head names it.
class OddPathsRefused final : public vexal::session_protocol::MessageFilter {
 public:
  bool keep(vexal::MessageType, uint16_t) override { return true; }
  bool keepData(std::string_view path) override { return path.size() % 2 == 0; }
};

/// The framing as the connection sets it up, with the messages it queued and the stores they point into:
/// every receive has a store of its own, as the receive pool gives them. The sink, if any, must outlive it.
class Receiver {
  /// First: the engine asks it until the engine goes.
  OddPathsRefused filter_;

 public:
  Receiver(const Framing& framing, vexal::session_protocol::RecordSink* sink) : engine(0x8000) {
    if (framing.bounded) engine.boundBlocks(&vexal::binmsg::longestServerBlock, vexal::binmsg::longestForeignBlock);
    if (framing.filtered) engine.setFilter(&filter_);
    engine.setRecordSink(sink);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  void receive(const unsigned char* bytes, size_t n) {
    buffers_.push_back(std::make_unique<vexal::ReadBuffer>());
    buffers_.back()->assign(bytes, n);
    engine.process(*buffers_.back(), queue, static_cast<uint16_t>(buffers_.size() - 1));
  }
  /// Receives at `at` into a store of its own, as the pool does where no room is offered: up to `step`
  /// bytes, or the head the framing expects next if that is shorter. Returns how many.
  size_t receiveUpToHead(const uint8_t* data, size_t at, size_t size, size_t step) {
    const size_t head = engine.nextRecordsHead();
    const size_t n = std::min({head != 0 ? head : step, step, size - at});
    receive(data + at, n);
    return n;
  }

  vexal::session_protocol::StateEngine engine;
  vexal::SessionRawQueue queue;

 private:
  std::vector<std::unique_ptr<vexal::ReadBuffer>> buffers_;
};

/// The input again, received as the receive pool does with a sink for records: the rest of a payload
/// straight into the room it is offered, stores cut at the next head expected. The messages must be
/// the same, byte for byte.
void checkRecordRooms(const uint8_t* data, size_t size, size_t step, const Framing& framing,
                      const vexal::SessionRawQueue& expected) {
  Rooms rooms;
  Receiver receiver(framing, &rooms);
  auto& engine = receiver.engine;
  for (size_t at = 1; at < size;) {
    const auto [room, length] = engine.directRoom(step);
    if (length > 0) {
      const size_t n = std::min<size_t>(length, size - at);
      // The pool receives the next head together with a room's last records: it must be the head
      // expected once the block is whole.
      const uint64_t headAfter = engine.headAfterRoom(n);
      std::memcpy(room, data + at, n);
      engine.receivedDirect(n, receiver.queue);
      if (headAfter != 0 && engine.nextRecordsHead() != headAfter) __builtin_trap();
      at += n;
      continue;
    }
    at += receiver.receiveUpToHead(data, at, size, step);
  }
  if (!sameMessages(receiver.queue, expected) || engine.framedBytes() != size - 1) __builtin_trap();
}

/// The input again, received as the receive pool does with a sink that has room behind its rooms: the
/// receive that completes a room's records brings the blocks placed behind it and the next head, at most
/// `step` * 37 bytes, and so does a receive between blocks where blocks like the last are expected; bytes
/// that turn out to belong elsewhere are received again from the store they were copied to. The messages
/// must be the same, byte for byte.
void checkFollowing(const uint8_t* data, size_t size, size_t step, const Framing& framing,
                    const vexal::SessionRawQueue& expected) {
  RoomsWithRoomBehind rooms;
  Receiver receiver(framing, &rooms);
  auto& engine = receiver.engine;
  std::vector<unsigned char> rest(0x100000);
  for (size_t at = 1; at < size;) {
    const auto [room, length] = engine.directRoom(step);
    const uint64_t headBytes = length > 0 ? engine.headAfterRoom(length) : engine.nextRecordsHead();
    const uint32_t following =
        length > 0
            ? engine.placeFollowing(length, vexal::session_protocol::StateEngine::maxFollowing, rest.size() - headBytes)
        : headBytes > 0
            ? engine.placeExpected(vexal::session_protocol::StateEngine::maxFollowing, rest.size() - headBytes)
            : 0;
    if (length == 0 && following == 0) {
      at += receiver.receiveUpToHead(data, at, size, step);
      continue;
    }
    std::vector<std::pair<unsigned char*, size_t>> places;
    if (length > 0) places.emplace_back(room, length);
    size_t placed = 0;
    for (uint32_t i = 0; i < following; ++i) {
      places.emplace_back(engine.followingHead(i), engine.followingHeadBytes());
      places.emplace_back(engine.followingRecords(i), engine.followingRecordBytes());
      placed += engine.followingHeadBytes() + engine.followingRecordBytes();
    }
    if (following > 0) places.emplace_back(rest.data(), headBytes);
    const size_t limit = std::min(size - at, following > 0 ? step * 37 : length);
    size_t got = 0;
    for (const auto& [place, bytes] : places) {
      const size_t n = std::min(bytes, limit - got);
      std::memcpy(place, data + at + got, n);
      got += n;
    }
    at += got;
    const size_t intoRoom = std::min<size_t>(got, length);
    if (length > 0) engine.receivedDirect(intoRoom, receiver.queue);
    if (following == 0) continue;
    const size_t behind = std::min(got - intoRoom, placed);
    const uint64_t stored = engine.receivedFollowing(behind, receiver.queue, rest.data(), got - intoRoom - behind);
    if (stored > rest.size()) __builtin_trap();
    if (stored > 0) receiver.receive(rest.data(), stored);
  }
  // Bytes handed back from the places are taken in once, where they are parsed.
  if (!sameMessages(receiver.queue, expected) || engine.framedBytes() != size - 1) __builtin_trap();
}

uint32_t countOf(const std::vector<unsigned char>& payload) {
  uint32_t count;
  std::memcpy(&count, payload.data() + 2, sizeof count);
  return count;
}

/// Whether `queue` holds the messages of `expected`, where node data may have come as several messages of
/// consecutive records: each with the same head but for its count, the counts adding up. Node data that
/// the input cuts off may have left messages of its records that arrived.
bool sameWhenJoined(const vexal::SessionRawQueue& queue, const vexal::SessionRawQueue& expected) {
  size_t i = 0;
  for (const auto& want : expected) {
    if (i >= queue.size() || queue[i].type != want.type || queue[i].reference != want.reference ||
        queue[i].path != want.path)
      return false;
    const std::vector<unsigned char> whole = payloadOf(want);
    if (payloadOf(queue[i]) == whole) {
      ++i;
      continue;
    }
    if (want.type != 15 || whole.size() < 8) return false;
    const size_t head = 8 + (whole[6] | whole[7] << 8);
    if (whole.size() < head) return false;
    std::vector<unsigned char> joined(whole.begin(), whole.begin() + head);
    for (uint64_t counted = 0; counted < countOf(whole);) {
      if (i >= queue.size() || queue[i].type != want.type || queue[i].reference != want.reference) return false;
      const std::vector<unsigned char> part = payloadOf(queue[i++]);
      if (part.size() < head || countOf(part) == 0 || !std::equal(part.begin(), part.begin() + 2, whole.begin()) ||
          !std::equal(part.begin() + 6, part.begin() + head, whole.begin() + 6))
        return false;
      counted += countOf(part);
      joined.insert(joined.end(), part.begin() + head, part.end());
    }
    if (joined != whole) return false;
  }
  for (; i < queue.size(); ++i)
    if (queue[i].type != 15 || queue[i].records == nullptr) return false;
  return true;
}

/// The input again, received with a sink for records as the session's polls do: every `step` * 13 bytes
/// a poll ends, the records that arrived in a room are cut, and the next poll has a sink of its own.
/// The messages must be the same once the node data cut into several is joined.
void checkCutRecords(const uint8_t* data, size_t size, size_t step, const Framing& framing,
                     const vexal::SessionRawQueue& expected) {
  Rooms rooms;
  Receiver receiver(framing, &rooms);
  auto& engine = receiver.engine;
  const size_t pollBytes = step * 13;
  for (size_t at = 1, pollEnd = 1 + pollBytes; at < size;) {
    if (at >= pollEnd) {
      engine.cutRecords(receiver.queue);
      engine.setRecordSink(nullptr);
      engine.setRecordSink(&rooms);
      pollEnd = at + pollBytes;
    }
    const auto [room, length] = engine.directRoom(step);
    if (length > 0) {
      const size_t n = std::min<size_t>(length, size - at);
      std::memcpy(room, data + at, n);
      engine.receivedDirect(n, receiver.queue);
      at += n;
      continue;
    }
    at += receiver.receiveUpToHead(data, at, size, step);
  }
  if (!sameWhenJoined(receiver.queue, expected) || engine.framedBytes() != size - 1) __builtin_trap();
}

/// The input again, with the receiver's clock: before each receive the clock moves on by as much as the
/// first byte of the receive chooses (up to 2.54 s), with the time counting for the block or not (its lowest
/// bit: the socket held the sender back), and the timer looks at the framing after every receive, as the
/// connection does. The framing counts every byte it takes in, and announces a block from the end of its
/// header to its last byte. The oracle is the stream's own history, not the timer's bookkeeping: a block has
/// fallen behind a link of a byte a millisecond by the limit when, between some earlier look at it and now,
/// the time that counts exceeds by the limit the time that link took for the bytes that came meanwhile. The
/// block ends the stream exactly then. So a header announcing more than the stream brings at that rate ends
/// it, a stream of blocks that keep that pace never ends, whatever deadline falls inside them, and no block
/// ends before the limit has passed by the wall clock since the look that first found it.
void checkBlockTimes(const uint8_t* data, size_t size, size_t step, const Framing& framing) {
  constexpr int64_t limit = 1'000'000'000;
  constexpr int64_t perByte = 1'000'000;
  Receiver receiver(framing, nullptr);
  auto& engine = receiver.engine;
  vexal::session_protocol::BlockTimer timer(limit, 1000);
  int64_t now = 0;
  uint64_t block = 0;
  uint64_t taken = 0;
  int64_t firstSeen = 0;
  // Since the look that first found the block: the time that counted less the link's time for the bytes
  // that came, and the least that balance was at any look. The most that any stretch between an earlier
  // look and now fell behind is the difference.
  int64_t balance = 0;
  int64_t lowest = 0;
  for (size_t at = 1; at < size && !engine.corrupted(); at += step) {
    const int64_t elapsed = int64_t{data[at] >> 1} * 20'000'000;
    const bool counts = (data[at] & 1) != 0;
    now += elapsed;
    const size_t n = std::min(step, size - at);
    receiver.receive(data + at, n);
    taken += n;
    if (engine.framedBytes() != taken) __builtin_trap();
    const uint64_t current = engine.blockInProgress();
    // A block has a number of its own once its header is whole, and a later block a larger one.
    const bool announced =
        engine.withinBlock() && engine.state() != vexal::session_protocol::StateEngine::State::HeaderBytes;
    if ((current != 0) != announced || (current != 0 && current < block)) __builtin_trap();
    if (current == 0 || current != block) {
      firstSeen = now;
      balance = 0;
      lowest = 0;
    } else {
      balance += (counts ? elapsed : 0) - static_cast<int64_t>(n) * perByte;
      lowest = std::min(lowest, balance);
    }
    block = current;
    const bool overdue = timer.overdue(current, engine.framedBytes(), now, counts);
    if (overdue && now - firstSeen < limit) __builtin_trap();
    if (overdue != (current != 0 && balance - lowest >= limit)) __builtin_trap();
    if (!overdue) continue;
    // Given up, the block corrupts the stream for good: nothing received after it becomes a message.
    engine.abandonBlock();
    if (!engine.corrupted()) __builtin_trap();
    const size_t messages = receiver.queue.size();
    if (at + step < size) receiver.receive(data + at + step, size - at - step);
    if (receiver.queue.size() != messages || engine.blockInProgress() != 0) __builtin_trap();
  }
}

// The first byte chooses where the input is cut into receives, so that split headers, paths and
// payloads are exercised as well as whole blocks; its top bit makes the framing take only the data
// server's messages, as the client's socket does, and the bit below it skip the node data of paths
// nobody asked for, as the client's connection does.
void runFraming(const uint8_t* data, size_t size) {
  if (size == 0) return;
  const size_t step = 1 + data[0] % 64;
  const Framing framing{(data[0] & 0x80) != 0, (data[0] & 0x40) != 0};
  Receiver receiver(framing, nullptr);
  for (size_t at = 1; at < size; at += step) receiver.receive(data + at, std::min(step, size - at));
  vexal::SessionRawQueue& queue = receiver.queue;
  // Node data of a refused path never reaches the queue, however its head was received.
  if (framing.filtered)
    for (const auto& message : queue)
      if (message.type == 15 && message.reference == 0 && message.path.size() % 2 != 0) __builtin_trap();
  // The input may end inside a block, as a stream does whose server stops there while a reply is awaited:
  // given up, the block corrupts the stream for good, and nothing received after it becomes a message.
  {
    Receiver cut(framing, nullptr);
    for (size_t at = 1; at < size; at += step) cut.receive(data + at, std::min(step, size - at));
    const bool within = cut.engine.withinBlock();
    const bool corrupted = cut.engine.corrupted();
    cut.engine.abandonBlock();
    if (cut.engine.corrupted() != (within || corrupted)) __builtin_trap();
    if (within) {
      const size_t before = cut.queue.size();
      static const unsigned char bare[12] = {27, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0};
      cut.receive(bare, sizeof bare);
      if (cut.queue.size() != before || cut.engine.withinBlock()) __builtin_trap();
    }
  }
  checkBlockTimes(data, size, step, framing);
  checkRecordRooms(data, size, step, framing, queue);
  checkCutRecords(data, size, step, framing, queue);
  checkFollowing(data, size, step, framing, queue);
  // Touch every payload byte so that a dangling pointer shows up under AddressSanitizer, then
  // walk the queue as the poll does: scope blocks to their assembler, other node data decoded.
  static auto event = std::make_unique<QVEvent>();
  volatile unsigned sum = 0;
  for (const auto& message : queue)
    for (uint32_t i = 0; i < message.length; ++i) sum = sum + message.data[i];

  // Each clock reading moves a second on, so that continuation time-outs fire within one input.
  int64_t now = 0;
  auto tracker = std::make_shared<vexal::TimeTracker>([&now] { return now += 1'000'000'000; });
  const auto level = static_cast<QVAPIVersion_enum>(std::vector<int>{1, 4, 5, 6}[data[0] % 4]);
  std::map<std::string, std::unique_ptr<vexal::ScopeBlockAssembler>> assemblers;
  vexal::SequenceCursor cursor;
  cursor.update(queue);
  // A shot whose announced length lies far beyond its frames is padded one full event at a time, as
  // many events as the length asks; the guard keeps one input from zero-filling gigabytes.
  for (int guard = 0; cursor.hasMore(queue.size()) && guard < 5000; ++guard, cursor.advance()) {
    vexal::SessionRawSequence& message = queue[cursor.index()];
    if (message.isConsumed()) continue;
    try {
      vexal::PayloadCursor at = message.data;
      const vexal::PayloadCursor end = message.data + message.length;
      const uint16_t valueType = vexal::readUInt16(at, end);
      vexal::readUInt32(at, end);
      const std::string path(vexal::readShortString(at, end));
      if (message.type != 15 || valueType != QV_VALUE_TYPE_SCOPE_WAVE) {
        message.markConsumed();
        vexal::ApiDeserializer::fillEvent(message, *event);
        continue;
      }
      auto& assembler = assemblers[path];
      if (!assembler) assembler = std::make_unique<vexal::ScopeBlockAssembler>(queue, tracker, path, level);
      assembler->processPacket(*event, cursor);
    } catch (const vexal::QVException&) {
      // Malformed payloads are reported as exceptions; that is the expected outcome.
      message.markConsumed();
    }
  }
  for (auto& [path, assembler] : assemblers) {
    tracker->update();
    assembler->checkTimeout(*event);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  runFraming(data, size);
  return 0;
}
