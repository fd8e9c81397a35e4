// Receive state machine that cuts the binary-protocol byte stream into messages.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection/binmsg/framing/BlockHeader.h"
#include "connection/binmsg/framing/MessageFilter.h"
#include "connection/binmsg/framing/ReceivedMessage.h"
#include "connection/binmsg/framing/RecordSink.h"
#include "connection/binmsg/framing/TemporaryBuffers.h"
#include "connection/transport/ReadBuffer.h"

namespace vexal::session_protocol {

/// The longest block of a type that the peer sends, header included; 0 for a type it never sends.
using BlockBounds = uint32_t (*)(MessageType type);

/// Parses received buffers block by block; its state carries over between receives, so a
/// block may be split anywhere. Payloads that lie whole in one buffer are not copied. Memory for a
/// payload grows with the bytes that arrived, never with the length a header claims; a block that
/// cannot be what its header says corrupts the stream for good (`Corrupted`), since nothing after
/// it can be trusted to start where a block starts.
class StateEngine {
 public:
  enum class State { Header, HeaderBytes, PathLengthLow, PathLengthHigh, Path, Payload, SkipBlock, Corrupted };

  /// Longest node-data block (type 15) that the connection can decode: value type, count, a path of
  /// 255 characters and a value of a whole event's data area. Longer ones are corrupted data.
  static constexpr uint64_t maxNodeDataBlock = headerSize + 2 + 4 + 2 + 255 + 0x400000;
  /// Room first given to a payload that spans receives; it then doubles as bytes arrive.
  static constexpr uint64_t initialPayloadRoom = 0x10000;

  explicit StateEngine(uint16_t firstTemporaryId);
  StateEngine(const StateEngine&) = delete;
  StateEngine& operator=(const StateEngine&) = delete;

  /// Parses every unparsed byte of `buffer`, appending finished messages to `queue`. A buffer
  /// that no emitted message refers to is reset afterwards (its data length becomes 0).
  void process(ReadBuffer& buffer, SessionRawQueue& queue, uint16_t bufferId);
  void releaseTemporary(uint16_t id) { temporaryBuffers_.release(id); }
  /// Messages with a reference that `filter` refuses are skipped; none (the default) keeps all.
  /// The filter must outlive the engine or be replaced first.
  void setFilter(MessageFilter* filter) { filter_ = filter; }
  /// Blocks longer than `bytes` corrupt the stream (0: no limit beyond the node-data one), for
  /// stretches where only short replies are possible, such as the answer to the handshake.
  void limitBlockLength(uint32_t bytes) { blockLimit_ = bytes; }
  /// Blocks longer than any of their type can be corrupt the stream (none, the default: every type is
  /// taken, up to the node-data bound, as the framing serves both directions). A block of a type the
  /// peer never sends is skipped with a warning when it is a whole header and at most `foreignLimit`
  /// bytes long: it is framed as every block is, so the stream goes on after it. A longer (or shorter)
  /// one corrupts the stream. Random bytes read as a header then fail at once, instead of being gathered
  /// as a payload that the rest of the stream never completes.
  void boundBlocks(BlockBounds bounds, uint32_t foreignLimit = 0) {
    bounds_ = bounds;
    foreignLimit_ = foreignLimit;
  }
  /// Blocks of a type the peer never sends that were skipped so far.
  uint64_t foreignBlocks() const { return foreignBlocks_; }
  /// A block announced more than its type can hold; every later byte is discarded.
  bool corrupted() const { return state_ == State::Corrupted; }
  /// Messages refused by the filter so far.
  uint64_t droppedMessages() const { return droppedMessages_; }
  /// Blocks of node data the server sent on its own whose path the filter refused, so far.
  uint64_t refusedData() const { return refusedData_; }
  /// Inside a block: its header, path or payload has begun to arrive and not ended.
  bool withinBlock() const { return state_ != State::Header && state_ != State::Corrupted; }
  /// The block being received, a number of its own from the end of its header (its length is announced
  /// then) to its last byte; 0 between blocks and while a header arrives, which announces nothing yet.
  uint64_t blockInProgress() const { return withinBlock() && state_ != State::HeaderBytes ? blockSerial_ : 0; }
  /// The reference of the block being received (`blockInProgress`); 0 when there is none.
  uint16_t referenceInProgress() const { return blockInProgress() != 0 ? header_.reference : 0; }
  /// Bytes of the stream the engine has taken in so far, wherever they went.
  uint64_t framedBytes() const { return framedBytes_; }
  /// The rest of the block being received will not come as a block should (it fell behind the slowest
  /// link its sender may be on for longer than anyone waits): nothing after it can be told to start where a
  /// block starts, so the stream is corrupted for good.
  void abandonBlock();
  /// Bytes the engine holds for what it received: the payloads gathered over several receives (of
  /// emitted messages and of the payload still arriving) and the queue's entries of the messages it
  /// emitted that have not left the queue (`dequeued`), whatever their payload.
  uint64_t heldBytes() const { return temporaryBuffers_.heldBytes() + blockBuffer_.size() + entryBytes_; }
  /// What one queued message costs beyond its payload: its entry and its path.
  static uint64_t entryBytes(const SessionRawSequence& message);
  /// An emitted message left the queue.
  void dequeued(const SessionRawSequence& message) { entryBytes_ -= std::min(entryBytes_, entryBytes(message)); }
  /// Room for up to `limit` more bytes of a payload that spans receives, for a receive straight
  /// into it instead of copying them together afterwards; empty unless at least `directMinimum`
  /// bytes of the payload are missing, or a sink is set. `receivedDirect` must
  /// follow before anything else.
  std::pair<unsigned char*, uint64_t> directRoom(uint64_t limit);
  /// The records of node data that spans receives are offered to `sink` (none: they stay with the
  /// payload). Records already received into the room of a sink that goes are moved back.
  void setRecordSink(RecordSink* sink);
  /// A message whose records lie in a sink's room gets them into a store of its own.
  void keepRecords(SessionRawSequence& message);
  /// The records that arrived so far in the room of node data still arriving, up to the last whole
  /// record but two, become node data of their own, emitted to `queue` with its records in that
  /// room; the payload goes on as node data of the remaining records (the two held back and any part
  /// of a record among them), which the next sink's room takes. Where that would cut nothing, the
  /// records received move back into the payload's store. Used by a sink whose room must stop being
  /// written: the records of a message outliving it are received once, into their final place.
  void cutRecords(SessionRawQueue& queue);
  /// Accounts `count` bytes received into the room; emits the message once it is whole.
  void receivedDirect(uint64_t count, SessionRawQueue& queue);
  /// Most messages that follow a room in one receive.
  static constexpr uint32_t maxFollowing = 16;
  /// While records are received into a sink's room and `bytes` more complete the payload: places for
  /// up to `most` whole messages with the same head that follow it, no more than `limit` bytes in all,
  /// each one's head (block header and node data head) in the engine and its records in the room the
  /// sink has behind that room; their count (0: none). The receive that completes the payload then
  /// brings them too, into `followingHead(i)` and `followingRecords(i)` of each in turn, and
  /// `receivedFollowing` must follow `receivedDirect` before anything else.
  uint32_t placeFollowing(uint64_t bytes, uint32_t most, uint64_t limit);
  uint64_t followingHeadBytes() const { return headerSize + recordsAt_; }
  unsigned char* followingHead(uint32_t index) { return followingHeads_.data() + index * followingHeadBytes(); }
  uint64_t followingRecordBytes() const { return followingRecords_; }
  unsigned char* followingRecords(uint32_t index) { return followingRoom_ + index * followingRecords_; }
  /// Accounts `count` bytes received into the places of the following messages, and `tail` bytes that
  /// came after them into `rest` (the next block's head): each one whose head is the expected one becomes
  /// a message with its records in place, the last perhaps still arriving in its room. From the first
  /// that has another head (or an incomplete one) on, the bytes are not where they belong: they are
  /// copied to `rest`, before the tail, in the order they came. Returns the bytes at `rest` then, to be
  /// parsed as received there (at most the `limit` given to `placeFollowing` and the tail).
  uint64_t receivedFollowing(uint64_t count, SessionRawQueue& queue, unsigned char* rest, uint64_t tail);
  /// Between blocks, while a sink is set and the stream's last block had its records in a room: places
  /// for up to `most` whole blocks like that one, no more than `limit` bytes in all, as `placeFollowing`
  /// does behind a room, the records of the first in a room the sink gives for the head expected (its
  /// first records shown by those of the last block) and those of the others behind it; their count (0:
  /// none). The receive of the next bytes then brings them into `followingHead(i)` and
  /// `followingRecords(i)` of each in turn, and `receivedFollowing` must follow before anything else.
  uint32_t placeExpected(uint32_t most, uint64_t limit);
  static constexpr uint64_t directMinimum = 0x10000;
  /// Records are offered to a sink when at least this many of their bytes are still missing.
  static constexpr uint64_t recordsMinimum = 0x1000;
  /// Messages emitted so far whose records lie in a sink's room.
  uint64_t roomMessages() const { return roomMessages_; }
  /// Node data of a stream (not a reply) emitted so far while a sink was set.
  uint64_t streamMessages() const { return streamMessages_; }
  /// Between blocks, while a sink is set, the bytes to receive first of the next block of a stream
  /// whose records go to rooms: as many as the last such node data had of head (block header, value
  /// type, count and path) and first two records; else 0.
  uint64_t nextRecordsHead() const { return state_ == State::Header && sink_ != nullptr ? lastRecordsHead_ : 0; }
  /// While records are received into a sink's room: when `bytes` more complete the payload, the bytes
  /// to receive first of the next block, which can come in the same receive; else 0.
  uint64_t headAfterRoom(uint64_t bytes) const {
    return state_ == State::Payload && records_ != nullptr && sink_ != nullptr &&
                   payloadReceived_ + bytes == payloadSize()
               ? lastRecordsHead_
               : 0;
  }
  const TemporaryBuffers& temporaryBuffers() const { return temporaryBuffers_; }
  /// Memory held for the payload being gathered.
  uint64_t payloadRoom() const { return blockBuffer_.capacity(); }
  State state() const { return state_; }

 private:
  /// `receivedFollowing` but for the count of the bytes taken in.
  uint64_t receiveFollowing(uint64_t count, SessionRawQueue& queue, unsigned char* rest, uint64_t tail);
  void startHeader(const unsigned char* bytes);
  void evaluateHeader(SessionRawQueue& queue);
  void readPathLengthHigh(unsigned char high, SessionRawQueue& queue);
  void readPathByte(ReadBuffer& buffer, SessionRawQueue& queue);
  void readPayload(ReadBuffer& buffer, SessionRawQueue& queue);
  /// Checks a header's length against its type and the limit, and asks the filter; false when the
  /// block was refused (its bytes are then skipped) or the stream is corrupted.
  bool admitBlock();
  /// Node data the server sends on its own whose first `received` payload bytes are `bytes`: once they
  /// hold its path, the filter is asked about it (once per block). True when it refuses the path; the
  /// rest of the block, after the `consumed` bytes of its payload already taken in, is then skipped.
  bool refuseData(const unsigned char* bytes, uint64_t received, uint64_t consumed);
  /// Logs why the stream cannot be parsed any further and discards every later byte.
  void corrupt(const std::string& text);
  /// The payload is what remains of the block after the header and path; after a cut, its remaining records.
  uint32_t payloadSize() const { return payloadSize_; }
  void enterPayload();
  /// Makes room for `needed` bytes of the payload being gathered.
  void growPayloadRoom(uint64_t needed);
  /// The payload gathered in the block buffer is whole: it becomes a message of its own store.
  void emitBlock(SessionRawQueue& queue);
  /// Emits a message whose payload is `bytes`, moved into a temporary store; the message in `queue`.
  SessionRawSequence& emitStore(SessionRawQueue& queue, GrowingBytes& bytes);
  /// Asks the sink for room for the records of the node data being gathered, whose first `received`
  /// bytes are `bytes`; once it gives room, the records received so far go there and the head to
  /// the payload's store. False while the head is incomplete or when there is no room.
  bool offerRecords(const unsigned char* bytes, uint64_t received);
  /// Node data the server sends on its own (not a reply): the only kind whose records go to a sink.
  bool streamedNodeData() const;
  /// A whole payload of `size` bytes: node data with records enough for a room makes the next block
  /// expected to begin with a head of its size, unless one is expected already; any other ends the
  /// expectation.
  void expectRecordsHead(const unsigned char* payload, uint64_t size);
  /// The bytes to receive first of a block like the one whose records begin at `recordsAt`.
  static uint64_t headOfNext(uint64_t recordsAt, uint32_t count, uint64_t recordBytes);
  /// The records received into the sink's room move back into the payload's store.
  void takeBackRecords();
  /// The message just emitted with its records in a room: when it is a whole block of the stream, the
  /// blocks after it are expected alike (`placeExpected`).
  void expectAlike(const SessionRawSequence& message);
  /// Up to `most` of the places behind `end`, each of `bytes`, that the sink has room for: the most it
  /// takes, between one it takes and one it does not.
  uint64_t placesBehind(const unsigned char* end, uint64_t bytes, uint64_t most);
  /// Logs a malformed block and skips what is left of it, so that its bytes are not read as headers.
  void protocolError(const char* text, uint64_t bytesOfBlockRead);
  void emit(SessionRawQueue& queue, uint32_t length, const unsigned char* data, uint16_t bufferId);
  /// Emits the block just read, which has no payload.
  void emitEmpty(SessionRawQueue& queue);

  State state_ = State::Header;
  uint64_t payloadReceived_ = 0;
  uint32_t payloadSize_ = 0;
  uint64_t skipRemaining_ = 0;
  // Payloads split over receives come together here; the direct reads fill the room they are given,
  // so it is not zeroed first, and a large payload's growth moves no bytes.
  GrowingBytes blockBuffer_;
  std::vector<unsigned char> headerBuffer_;
  BlockHeader header_;
  bool pathBearing_ = false;
  std::string path_;
  uint16_t pathLength_ = 0;
  uint16_t pathBytesToRead_ = 0;
  TemporaryBuffers temporaryBuffers_;
  uint16_t currentBufferId_ = 0;
  bool referenced_ = false;
  uint64_t messageCounter_ = 0;
  MessageFilter* filter_ = nullptr;
  uint32_t blockLimit_ = 0;
  BlockBounds bounds_ = nullptr;
  uint32_t foreignLimit_ = 0;
  uint64_t foreignBlocks_ = 0;
  uint64_t droppedMessages_ = 0;
  uint64_t refusedData_ = 0;
  // The filter was asked about the path of the node data being received.
  bool dataChecked_ = false;
  RecordSink* sink_ = nullptr;
  // The sink's room for the records of the payload being gathered, which begin at `recordsAt_` of it.
  unsigned char* records_ = nullptr;
  uint64_t recordsAt_ = 0;
  // The size of each record in the room (0: not one size, then they are not cut).
  uint64_t recordSize_ = 0;
  bool sinkAsked_ = false;
  uint64_t lastRecordsHead_ = 0;
  uint64_t blockSerial_ = 0;
  uint64_t framedBytes_ = 0;
  // What the entries of the emitted messages still in the queue cost.
  uint64_t entryBytes_ = 0;
  bool refusedLast_ = false;
  uint64_t roomMessages_ = 0;
  uint64_t streamMessages_ = 0;
  // Messages expected behind the room, each of `followingRecords_` record bytes, their records from
  // `followingRoom_` on; the node data head they are expected to have (the count that of a whole one).
  uint32_t following_ = 0;
  uint64_t followingRecords_ = 0;
  unsigned char* followingRoom_ = nullptr;
  uint32_t followingBlock_ = 0;
  std::array<unsigned char, 8 + 255> expectedHead_{};
  // The last whole block of the stream with its records in a room, which the next is expected to be
  // like: its length (0: none expected), where its records begin, their size and its first two records.
  uint32_t alikeBlock_ = 0;
  uint64_t alikeRecordsAt_ = 0;
  uint64_t alikeRecordSize_ = 0;
  std::array<unsigned char, 8 + 255> alikeHead_{};
  std::vector<unsigned char> alikeFirst_;
  std::array<unsigned char, maxFollowing*(headerSize + 8 + 255)> followingHeads_{};
};

}  // namespace vexal::session_protocol
