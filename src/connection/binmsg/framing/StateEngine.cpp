#include "connection/binmsg/framing/StateEngine.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "connection/binmsg/framing/LittleEndian.h"

#include "foundation/logging/Logging.h"

namespace vexal::session_protocol {

namespace {
/// Node data: the one message type whose length the framing can bound (by the event's data area).
constexpr MessageType nodeDataType = 15;
/// Node data begins with its value type, count and path length, then the path; the records follow.
constexpr uint64_t nodeDataHeadBytes = 2 + 4 + 2;
/// Where node data holds its count of records.
constexpr uint64_t countAt = 2;
constexpr uint16_t maxNodeDataPath = 255;
/// Largest first records kept to show the rate of the block expected next.
constexpr uint64_t maxAlikeFirstBytes = 0x1000;
}  // namespace

StateEngine::StateEngine(uint16_t firstTemporaryId) : temporaryBuffers_(firstTemporaryId) {}

void StateEngine::process(ReadBuffer& buffer, SessionRawQueue& queue, uint16_t bufferId) {
  currentBufferId_ = bufferId;
  // Every byte of the buffer is taken in below.
  framedBytes_ += buffer.remaining();
  while (buffer.hasData()) {
    switch (state_) {
    case State::Header:
      payloadReceived_ = 0;
      ++blockSerial_;
      if (buffer.remaining() < headerSize) {
        headerBuffer_ = buffer.takeRemaining();
        state_ = State::HeaderBytes;
      } else {
        startHeader(buffer.cursor());
        buffer.advance(headerSize);
        evaluateHeader(queue);
      }
      break;
    case State::HeaderBytes:
      while (buffer.hasData() && headerBuffer_.size() < headerSize) headerBuffer_.push_back(buffer.takeByte());
      if (headerBuffer_.size() == headerSize) {
        startHeader(headerBuffer_.data());
        headerBuffer_.clear();
        evaluateHeader(queue);
      }
      break;
    case State::PathLengthLow:
      pathLength_ = buffer.takeByte();
      state_ = State::PathLengthHigh;
      break;
    case State::PathLengthHigh: readPathLengthHigh(buffer.takeByte(), queue); break;
    case State::Path: readPathByte(buffer, queue); break;
    case State::Payload: readPayload(buffer, queue); break;
    case State::SkipBlock: {
      const uint64_t skipped = std::min(skipRemaining_, buffer.remaining());
      buffer.advance(skipped);
      skipRemaining_ -= skipped;
      if (skipRemaining_ == 0) state_ = State::Header;
      break;
    }
    case State::Corrupted: buffer.advance(buffer.remaining()); break;
    }
  }
  if (!referenced_) buffer.reset();
  referenced_ = false;
}

uint64_t StateEngine::entryBytes(const SessionRawSequence& message) {
  // A path short enough lies within its string; a longer one has memory of its own.
  static const uint64_t inPlacePath = std::string().capacity();
  const uint64_t path = message.path.capacity() > inPlacePath ? message.path.capacity() + 1 : 0;
  return sizeof(SessionRawSequence) + path;
}

void StateEngine::startHeader(const unsigned char* bytes) {
  header_ = BlockHeader::decode(bytes);
  path_.clear();
  pathLength_ = 0;
  pathBytesToRead_ = 0;
  pathBearing_ = false;
  sinkAsked_ = false;
  dataChecked_ = false;
}

bool StateEngine::admitBlock() {
  const uint64_t length = header_.blockLength;
  if (blockLimit_ != 0 && length > blockLimit_) {
    corrupt("Block of type " + std::to_string(header_.type) + " announces " + std::to_string(length) +
            " bytes where at most " + std::to_string(blockLimit_) + " can come. Serious protocol error.");
    return false;
  }
  if (header_.type == nodeDataType && length > maxNodeDataBlock) {
    corrupt("Node data block announces " + std::to_string(length) + " bytes, more than any value can hold (" +
            std::to_string(maxNodeDataBlock) + "). Serious protocol error.");
    return false;
  }
  if (bounds_ != nullptr) {
    const uint32_t bound = bounds_(header_.type);
    if (bound == 0 && length >= headerSize && length <= foreignLimit_) {
      // Well framed, of a kind nobody here waits for: the blocks after it are read as ever.
      VEXAL_LOG_THROTTLED(warning, 5) << "Skipped a block of message type " << header_.type << " (" << length
                                      << " bytes), a type the peer never sends.";
      ++foreignBlocks_;
      skipRemaining_ = length - headerSize;
      state_ = skipRemaining_ > 0 ? State::SkipBlock : State::Header;
      return false;
    }
    if (bound == 0) {
      corrupt("Block of type " + std::to_string(header_.type) +
              ", a type the peer never sends. Serious protocol error.");
      return false;
    }
    if (length > bound) {
      corrupt("Block of type " + std::to_string(header_.type) + " announces " + std::to_string(length) +
              " bytes, more than such a message can hold (" + std::to_string(bound) + "). Serious protocol error.");
      return false;
    }
  }
  if (filter_ == nullptr || length < headerSize) return true;
  // Node data of reference 0 is what the server sends on its own; any other message of reference 0 is
  // a reply to no request, which the filter decides on as on the replies to requests given up.
  if (header_.reference == 0 && header_.type == nodeDataType) return true;
  if (filter_->keep(header_.type, header_.reference)) return true;
  ++droppedMessages_;
  skipRemaining_ = length - headerSize;
  state_ = skipRemaining_ > 0 ? State::SkipBlock : State::Header;
  return false;
}

bool StateEngine::refuseData(const unsigned char* bytes, uint64_t received, uint64_t consumed) {
  if (dataChecked_ || filter_ == nullptr || !streamedNodeData() || received < nodeDataHeadBytes) return false;
  const uint16_t pathLength = loadLittleEndian<uint16_t>(bytes + 6);
  if (received < nodeDataHeadBytes + pathLength) return false;
  dataChecked_ = true;
  const std::string_view path(reinterpret_cast<const char*>(bytes + nodeDataHeadBytes), pathLength);
  if (filter_->keepData(path)) return false;
  VEXAL_LOG_THROTTLED(warning, 5) << "Skipped node data of '" << path.substr(0, maxNodeDataPath)
                                  << "', a path the session has not subscribed.";
  ++refusedData_;
  skipRemaining_ = payloadSize() - consumed;
  blockBuffer_.clear();
  payloadReceived_ = 0;
  state_ = skipRemaining_ > 0 ? State::SkipBlock : State::Header;
  return true;
}

void StateEngine::abandonBlock() {
  if (!withinBlock()) return;
  corrupt("Block of type " + std::to_string(header_.type) + " announced " + std::to_string(header_.blockLength) +
          " bytes, and the rest of it fell behind the slowest link by the time-out of a reply. Serious protocol "
          "error.");
}

void StateEngine::corrupt(const std::string& text) {
  VEXAL_LOG(error) << text;
  state_ = State::Corrupted;
}

void StateEngine::evaluateHeader(SessionRawQueue& queue) {
  if (!admitBlock()) return;
  if (header_.blockLength == headerSize) {
    emitEmpty(queue);
    state_ = State::Header;
    return;
  }
  pathBearing_ = isPathBearing(header_.type, header_.blockLength);
  if (pathBearing_) {
    if (header_.blockLength < headerSize + pathLengthSize) {
      protocolError("Illegal path length detected. Serious protocol error.", headerSize);
      return;
    }
    state_ = State::PathLengthLow;
    return;
  }
  if (header_.blockLength < headerSize) {
    // The payload length would wrap to about 4 GiB; nothing of such a block can be trusted.
    protocolError("Block length too short. Serious protocol error.", headerSize);
    return;
  }
  enterPayload();
}

void StateEngine::readPathLengthHigh(unsigned char high, SessionRawQueue& queue) {
  pathLength_ = static_cast<uint16_t>(pathLength_ | (high << 8));
  if (header_.blockLength < static_cast<uint64_t>(headerSize) + pathLength_ + pathLengthSize) {
    protocolError("Block length too short. Serious protocol error.", headerSize + pathLengthSize);
    return;
  }
  if (pathLength_ > 0) {
    pathBytesToRead_ = pathLength_;
    state_ = State::Path;
  } else if (header_.blockLength == headerSize + pathLengthSize) {
    emitEmpty(queue);
    state_ = State::Header;
  } else {
    enterPayload();
  }
}

void StateEngine::readPathByte(ReadBuffer& buffer, SessionRawQueue& queue) {
  if (pathBytesToRead_ == 0) {
    enterPayload();
    return;
  }
  path_.push_back(static_cast<char>(buffer.takeByte()));
  --pathBytesToRead_;
  if (pathBytesToRead_ == 0) {
    if (header_.blockLength == static_cast<uint64_t>(headerSize) + pathLengthSize + pathLength_) {
      emitEmpty(queue);
      state_ = State::Header;
    } else {
      enterPayload();
    }
  }
}

void StateEngine::enterPayload() {
  payloadSize_ = header_.blockLength - headerSize;
  if (pathBearing_) payloadSize_ -= pathLength_ + pathLengthSize;
  state_ = State::Payload;
}

void StateEngine::readPayload(ReadBuffer& buffer, SessionRawQueue& queue) {
  const uint64_t size = payloadSize();
  const uint64_t available = buffer.remaining();
  uint64_t taken = 0;
  if (size == 0) {
    emitEmpty(queue);
  } else if (payloadReceived_ > 0) {
    if (records_ != nullptr) {
      taken = std::min(available, size - payloadReceived_);
      std::memcpy(records_ + (payloadReceived_ - recordsAt_), buffer.cursor(), taken);
      buffer.advance(taken);
    } else {
      growPayloadRoom(payloadReceived_ + std::min(available, size - payloadReceived_));
      taken = buffer.appendTo(blockBuffer_, size - payloadReceived_);
      if (refuseData(blockBuffer_.data(), payloadReceived_ + taken, payloadReceived_ + taken)) return;
    }
    if (payloadReceived_ + taken == size) emitBlock(queue);
  } else if (refuseData(buffer.cursor(), std::min(available, size), 0)) {
    return;
  } else if (available < size) {
    if (sink_ != nullptr && size - available >= recordsMinimum && offerRecords(buffer.cursor(), available)) {
      buffer.advance(available);
      taken = available;
    } else {
      // The payload comes together here. Its room grows with what arrived, doubling as it fills, so
      // that it moves only a few times, and a header that announces gigabytes which never come costs
      // no more than the bytes that did.
      blockBuffer_.clear();
      blockBuffer_.reserve(std::min(size, std::max(initialPayloadRoom, 2 * available)));
      taken = buffer.appendTo(blockBuffer_, available);
    }
  } else {
    if (sink_ != nullptr) expectRecordsHead(buffer.cursor(), size);
    emit(queue, static_cast<uint32_t>(size), buffer.cursor(), currentBufferId_);
    buffer.advance(size);
    taken = size;
  }
  payloadReceived_ += taken;
  if (payloadReceived_ == size) {
    payloadReceived_ = 0;
    state_ = State::Header;
  }
}

void StateEngine::emitBlock(SessionRawQueue& queue) {
  SessionRawSequence& message = emitStore(queue, blockBuffer_);
  blockBuffer_.clear();
  if (records_ != nullptr) {
    message.records = records_;
    message.recordBytes = payloadSize() - static_cast<uint32_t>(recordsAt_);
    expectAlike(message);
    records_ = nullptr;
    ++roomMessages_;
  }
}

void StateEngine::expectAlike(const SessionRawSequence& message) {
  // A whole block (not the records cut off one still arriving), its head kept with it, of records of one
  // size; the first two show the stream's rate.
  if (!streamedNodeData() || recordSize_ == 0 || recordsAt_ > alikeHead_.size() || message.length != recordsAt_ ||
      uint64_t{header_.blockLength} != headerSize + payloadSize() || message.recordBytes < 2 * recordSize_ ||
      2 * recordSize_ > maxAlikeFirstBytes)
    return;
  alikeBlock_ = header_.blockLength;
  alikeRecordsAt_ = recordsAt_;
  alikeRecordSize_ = recordSize_;
  std::memcpy(alikeHead_.data(), message.data, recordsAt_);
  alikeFirst_.assign(message.records, message.records + 2 * recordSize_);
}

SessionRawSequence& StateEngine::emitStore(SessionRawQueue& queue, GrowingBytes& bytes) {
  const uint32_t size = static_cast<uint32_t>(bytes.size());
  const uint16_t id = temporaryBuffers_.swapIn(bytes);
  // The message lives in a temporary store: whether a receive buffer is referenced stays as it was.
  const bool wasReferenced = referenced_;
  emit(queue, size, temporaryBuffers_.get(id), id);
  referenced_ = wasReferenced;
  return queue.back();
}

void StateEngine::cutRecords(SessionRawQueue& queue) {
  if (records_ == nullptr) return;
  const uint64_t received = payloadReceived_ - recordsAt_;
  const uint64_t whole = recordSize_ > 0 ? received - received % recordSize_ : 0;
  // Two whole records stay with the rest, as with any head: they show the stream's rate to whoever
  // makes room for it.
  const uint64_t cut = whole - std::min(whole, 2 * recordSize_);
  if (cut == 0) {
    takeBackRecords();
    return;
  }
  // The records cut off become node data of their own: the same head, counting only them.
  const uint32_t count = loadLittleEndian<uint32_t>(blockBuffer_.data() + countAt);
  const auto cutCount = static_cast<uint32_t>(cut / recordSize_);
  GrowingBytes head;
  head.resize(recordsAt_);
  std::memcpy(head.data(), blockBuffer_.data(), recordsAt_);
  storeLittleEndian<uint32_t>(head.data() + countAt, cutCount);
  SessionRawSequence& message = emitStore(queue, head);
  message.records = records_;
  message.recordBytes = static_cast<uint32_t>(cut);
  ++roomMessages_;
  // The rest is a payload of the remaining records, of which the bytes after the cut have arrived.
  try {
    blockBuffer_.resize(recordsAt_ + received - cut);
  } catch (const std::bad_alloc&) {
    records_ = nullptr;
    corrupt("No memory to keep a node data message of " + std::to_string(payloadSize()) + " bytes.");
    return;
  }
  storeLittleEndian<uint32_t>(blockBuffer_.data() + countAt, count - cutCount);
  std::memcpy(blockBuffer_.data() + recordsAt_, records_ + cut, received - cut);
  records_ = nullptr;
  payloadSize_ -= static_cast<uint32_t>(cut);
  payloadReceived_ -= cut;
}

void StateEngine::emitEmpty(SessionRawQueue& queue) {
  // A block without payload is no node data of a stream either: it ends the expectation of a head.
  lastRecordsHead_ = 0;
  emit(queue, 0, nullptr, currentBufferId_);
}

void StateEngine::setRecordSink(RecordSink* sink) {
  if (sink == sink_) return;
  if (records_ != nullptr) takeBackRecords();
  sink_ = sink;
  // A payload still coming is offered to the new sink.
  sinkAsked_ = false;
}

void StateEngine::expectRecordsHead(const unsigned char* payload, uint64_t size) {
  const uint64_t at =
      streamedNodeData() && size >= nodeDataHeadBytes ? nodeDataHeadBytes + loadLittleEndian<uint16_t>(payload + 6) : 0;
  if (at == 0 || size < at + recordsMinimum) {
    // Another kind of block in between: the blocks after it are received a store at a time again, not a
    // head's bytes at a time, which would take a backlog of small blocks in as many receives.
    lastRecordsHead_ = 0;
  } else if (lastRecordsHead_ == 0) {
    lastRecordsHead_ = headOfNext(at, loadLittleEndian<uint32_t>(payload + 2), size - at);
  }
}

uint64_t StateEngine::headOfNext(uint64_t recordsAt, uint32_t count, uint64_t recordBytes) {
  // The first two records come with the head: they show the stream's rate to whoever makes room.
  const uint64_t firstRecords = count > 0 ? std::min(recordBytes, 2 * (recordBytes / count)) : 0;
  return headerSize + recordsAt + firstRecords;
}

bool StateEngine::streamedNodeData() const {
  // Node data with a reference answers a request, whose reader wants the whole payload in one place.
  return header_.type == nodeDataType && header_.reference == 0;
}

bool StateEngine::offerRecords(const unsigned char* bytes, uint64_t received) {
  if (!streamedNodeData()) {
    sinkAsked_ = true;
    return false;
  }
  if (received < nodeDataHeadBytes) return false;
  RecordsHead head;
  head.valueType = loadLittleEndian<uint16_t>(bytes);
  head.count = loadLittleEndian<uint32_t>(bytes + countAt);
  const uint16_t pathLength = loadLittleEndian<uint16_t>(bytes + 6);
  const uint64_t at = nodeDataHeadBytes + pathLength;
  if (received < at && pathLength <= maxNodeDataPath) return false;
  sinkAsked_ = true;
  // The head must be well-formed; anything else takes the ordinary way and meets its errors there.
  if (pathLength > maxNodeDataPath || payloadSize() <= at) return false;
  head.path = std::string_view(reinterpret_cast<const char*>(bytes + nodeDataHeadBytes), pathLength);
  head.recordBytes = payloadSize() - at;
  head.first = bytes + at;
  head.firstBytes = received - at;
  unsigned char* room = sink_->recordRoom(head);
  // The next head is expected alike while rooms are given; a refusal after a refusal ends that.
  if (room != nullptr)
    lastRecordsHead_ = headOfNext(at, head.count, head.recordBytes);
  else if (refusedLast_)
    lastRecordsHead_ = 0;
  refusedLast_ = room == nullptr;
  if (room == nullptr) return false;
  if (bytes != blockBuffer_.data()) {
    blockBuffer_.clear();
    blockBuffer_.resize(at);
    std::memcpy(blockBuffer_.data(), bytes, at);
  } else {
    blockBuffer_.resize(at);
  }
  if (head.firstBytes > 0) std::memcpy(room, head.first, head.firstBytes);
  records_ = room;
  recordsAt_ = at;
  // Records of one size can be cut between any two of them.
  recordSize_ = head.count > 0 && head.recordBytes % head.count == 0 ? head.recordBytes / head.count : 0;
  return true;
}

void StateEngine::takeBackRecords() {
  unsigned char* records = records_;
  records_ = nullptr;
  try {
    growPayloadRoom(payloadReceived_);
    blockBuffer_.resize(payloadReceived_);
  } catch (const std::bad_alloc&) {
    corrupt("No memory to keep a node data message of " + std::to_string(payloadSize()) + " bytes.");
    return;
  }
  std::memcpy(blockBuffer_.data() + recordsAt_, records, payloadReceived_ - recordsAt_);
}

void StateEngine::keepRecords(SessionRawSequence& message) {
  if (message.records == nullptr) return;
  GrowingBytes whole;
  whole.resize(uint64_t{message.length} + message.recordBytes);
  if (message.length > 0) std::memcpy(whole.data(), message.data, message.length);
  std::memcpy(whole.data() + message.length, message.records, message.recordBytes);
  temporaryBuffers_.release(message.bufferId);
  message.bufferId = temporaryBuffers_.swapIn(whole);
  message.data = temporaryBuffers_.get(message.bufferId);
  message.length += message.recordBytes;
  message.records = nullptr;
  message.recordBytes = 0;
}

std::pair<unsigned char*, uint64_t> StateEngine::directRoom(uint64_t limit) {
  if (state_ != State::Payload || payloadReceived_ == 0) return {nullptr, 0};
  const uint64_t missing = payloadSize() - payloadReceived_;
  if (sink_ != nullptr && !sinkAsked_ && missing >= recordsMinimum) offerRecords(blockBuffer_.data(), payloadReceived_);
  if (records_ != nullptr) return {records_ + (payloadReceived_ - recordsAt_), std::min(missing, limit)};
  // While rooms are offered, the last bytes of a payload come alone too: a store would bring the next
  // block's head with them, whose records then find no room while this message waits to be polled.
  if (missing < directMinimum && sink_ == nullptr) return {nullptr, 0};
  const uint64_t room = std::min(missing, limit);
  growPayloadRoom(payloadReceived_ + room);
  blockBuffer_.resize(payloadReceived_ + room);
  return {blockBuffer_.data() + payloadReceived_, room};
}

void StateEngine::growPayloadRoom(uint64_t needed) {
  // Doubling, but never beyond the payload: the last growth of a large payload lands on its size, so
  // a store that is reused for payloads of that size never grows again and holds no more than one.
  if (blockBuffer_.capacity() < needed)
    blockBuffer_.reserve(std::min<uint64_t>(payloadSize(), std::max<uint64_t>(needed, 2 * blockBuffer_.capacity())));
}

void StateEngine::receivedDirect(uint64_t count, SessionRawQueue& queue) {
  framedBytes_ += count;
  payloadReceived_ += count;
  if (records_ == nullptr) {
    blockBuffer_.resize(payloadReceived_);
    if (refuseData(blockBuffer_.data(), payloadReceived_, payloadReceived_)) return;
  }
  if (payloadReceived_ == payloadSize()) {
    emitBlock(queue);
    payloadReceived_ = 0;
    state_ = State::Header;
  }
}

uint32_t StateEngine::placeFollowing(uint64_t bytes, uint32_t most, uint64_t limit) {
  following_ = 0;
  if (headAfterRoom(bytes) == 0 || recordSize_ == 0 || !streamedNodeData() || blockBuffer_.size() != recordsAt_)
    return 0;
  // After a cut the payload is shorter; the messages that follow are whole ones, of the block's length.
  if (header_.blockLength <= headerSize + recordsAt_) return 0;
  const uint64_t wholeRecords = uint64_t{header_.blockLength} - headerSize - recordsAt_;
  if (wholeRecords % recordSize_ != 0) return 0;
  const uint64_t each = followingHeadBytes() + wholeRecords;
  unsigned char* end = records_ + (payloadSize() - recordsAt_);
  const uint64_t count = placesBehind(end, wholeRecords, std::min<uint64_t>({most, maxFollowing, limit / each}));
  if (count == 0) return 0;
  std::memcpy(expectedHead_.data(), blockBuffer_.data(), recordsAt_);
  storeLittleEndian<uint32_t>(expectedHead_.data() + countAt, static_cast<uint32_t>(wholeRecords / recordSize_));
  following_ = static_cast<uint32_t>(count);
  followingRecords_ = wholeRecords;
  followingRoom_ = end;
  followingBlock_ = header_.blockLength;
  return following_;
}

uint64_t StateEngine::placesBehind(const unsigned char* end, uint64_t bytes, uint64_t most) {
  if (most == 0 || sink_->roomBehind(end, most * bytes)) return most;
  uint64_t count = 0;
  uint64_t refused = most;
  while (refused - count > 1) {
    const uint64_t middle = count + (refused - count) / 2;
    (sink_->roomBehind(end, middle * bytes) ? count : refused) = middle;
  }
  return count;
}

uint32_t StateEngine::placeExpected(uint32_t most, uint64_t limit) {
  following_ = 0;
  if (state_ != State::Header || sink_ == nullptr || alikeBlock_ == 0 || lastRecordsHead_ == 0) return 0;
  const uint64_t wholeRecords = uint64_t{alikeBlock_} - headerSize - alikeRecordsAt_;
  const uint64_t fits = std::min<uint64_t>({most, maxFollowing, limit / alikeBlock_});
  if (fits == 0) return 0;
  // The head the next block is expected to have; its first records are not here yet, the last block's
  // show the rate they come at.
  RecordsHead head;
  head.valueType = loadLittleEndian<uint16_t>(alikeHead_.data());
  head.count = loadLittleEndian<uint32_t>(alikeHead_.data() + countAt);
  head.path = std::string_view(reinterpret_cast<const char*>(alikeHead_.data() + nodeDataHeadBytes),
                               alikeRecordsAt_ - nodeDataHeadBytes);
  head.recordBytes = wholeRecords;
  head.first = alikeFirst_.data();
  head.firstBytes = alikeFirst_.size();
  unsigned char* room = sink_->recordRoom(head);
  if (room == nullptr) return 0;
  recordsAt_ = alikeRecordsAt_;
  recordSize_ = alikeRecordSize_;
  std::memcpy(expectedHead_.data(), alikeHead_.data(), recordsAt_);
  following_ = static_cast<uint32_t>(1 + placesBehind(room + wholeRecords, wholeRecords, fits - 1));
  followingRecords_ = wholeRecords;
  followingRoom_ = room;
  followingBlock_ = alikeBlock_;
  return following_;
}

uint64_t StateEngine::receivedFollowing(uint64_t count, SessionRawQueue& queue, unsigned char* rest, uint64_t tail) {
  // The bytes handed back are taken in when they are parsed where they were received.
  const uint64_t handedBack = receiveFollowing(count, queue, rest, tail);
  framedBytes_ += count + tail - handedBack;
  return handedBack;
}

uint64_t StateEngine::receiveFollowing(uint64_t count, SessionRawQueue& queue, unsigned char* rest, uint64_t tail) {
  const uint64_t headBytes = followingHeadBytes();
  const uint32_t following = std::exchange(following_, 0);
  uint64_t left = count;
  uint32_t index = 0;
  for (; index < following && left > 0; ++index) {
    const unsigned char* head = followingHead(index);
    if (left < headBytes) break;
    const BlockHeader block = BlockHeader::decode(head);
    if (block.type != nodeDataType || block.reference != 0 || block.blockLength != followingBlock_ ||
        std::memcmp(head + headerSize, expectedHead_.data(), recordsAt_) != 0)
      break;
    left -= headBytes;
    const uint64_t arrived = std::min(left, followingRecords_);
    left -= arrived;
    // The message behind is the one being received now, its records where they were placed.
    ++blockSerial_;
    startHeader(head);
    blockBuffer_.resize(recordsAt_);
    std::memcpy(blockBuffer_.data(), head + headerSize, recordsAt_);
    records_ = followingRecords(index);
    payloadSize_ = static_cast<uint32_t>(recordsAt_ + followingRecords_);
    payloadReceived_ = recordsAt_ + arrived;
    sinkAsked_ = true;
    state_ = State::Payload;
    if (arrived < followingRecords_) return tail;
    emitBlock(queue);
    payloadReceived_ = 0;
    state_ = State::Header;
  }
  // From here on the bytes are another block's (or an incomplete head): in the order they came, the tail
  // after them.
  if (left > 0 && tail > 0) std::memmove(rest + left, rest, tail);
  uint64_t copied = 0;
  for (; left > 0 && index < following; ++index) {
    const uint64_t fromHead = std::min(left, headBytes);
    std::memcpy(rest + copied, followingHead(index), fromHead);
    copied += fromHead;
    left -= fromHead;
    const uint64_t fromRecords = std::min(left, followingRecords_);
    if (fromRecords > 0) std::memcpy(rest + copied, followingRecords(index), fromRecords);
    copied += fromRecords;
    left -= fromRecords;
  }
  return copied + tail;
}

void StateEngine::protocolError(const char* text, uint64_t bytesOfBlockRead) {
  VEXAL_LOG(error) << text;
  skipRemaining_ = header_.blockLength > bytesOfBlockRead ? header_.blockLength - bytesOfBlockRead : 0;
  state_ = skipRemaining_ > 0 ? State::SkipBlock : State::Header;
}

void StateEngine::emit(SessionRawQueue& queue, uint32_t length, const unsigned char* data, uint16_t bufferId) {
  // Whatever comes between blocks of the stream ends the expectation of one alike; a block with its
  // records in a room sets it again.
  alikeBlock_ = 0;
  SessionRawSequence message;
  message.type = header_.type;
  message.length = length;
  message.reference = header_.reference;
  message.data = length > 0 ? data : nullptr;
  message.path = path_;
  message.sequence = messageCounter_++;
  message.bufferId = bufferId;
  if (sink_ != nullptr && streamedNodeData()) ++streamMessages_;
  queue.push_back(std::move(message));
  entryBytes_ += entryBytes(queue.back());
  referenced_ = true;
}

}  // namespace vexal::session_protocol
