#include "connection/binmsg/socket/ScatterBufferReleasing.h"

#include <algorithm>
#include <array>
#include <span>

#include <boost/asio/buffer.hpp>

#include "connection/transport/TransportErrors.h"

namespace vexal {

ScatterBufferReleasing::ScatterBufferReleasing(std::shared_ptr<HandleTcpIp> handle) : handle_(std::move(handle)) {}

void ScatterBufferReleasing::release(uint16_t id, session_protocol::StateEngine& engine) {
  if (id < pool_.size()) {
    makeFree(id);
  } else {
    engine.releaseTemporary(id);
  }
}

void ScatterBufferReleasing::makeFree(size_t index) {
  makeSpare(*pool_[index]);
  states_[index] = BufferState::Free;
}

void ScatterBufferReleasing::releaseBuffers(SessionRawQueue& queue, session_protocol::StateEngine& engine) {
  size_t groupStart = 0;
  while (groupStart < queue.size()) {
    const uint16_t id = queue[groupStart].bufferId;
    size_t groupEnd = groupStart;
    bool allConsumed = true;
    bool anyReleased = false;
    while (groupEnd < queue.size() && queue[groupEnd].bufferId == id) {
      allConsumed = allConsumed && queue[groupEnd].isConsumed();
      anyReleased = anyReleased || queue[groupEnd].isReleased();
      ++groupEnd;
    }
    if (allConsumed && !anyReleased) {
      release(id, engine);
      for (size_t i = groupStart; i < groupEnd; ++i) queue[i].flags |= SessionRawSequence::released;
    }
    groupStart = groupEnd;
  }
  while (!queue.empty() && queue.front().isReleased()) {
    engine.dequeued(queue.front());
    queue.pop_front();
  }
}

void ScatterBufferReleasing::start(size_t index) {
  pendingQueue_.push_back(index);
  pool_[index]->readAsync();
  states_[index] = BufferState::Pending;
}

void ScatterBufferReleasing::refill() {
  for (size_t index = 0; index < pool_.size() && pendingQueue_.size() < outstandingReceives; ++index)
    if (states_[index] == BufferState::Idle || states_[index] == BufferState::Free) start(index);
  while (pendingQueue_.size() < outstandingReceives) {
    pool_.push_back(std::make_shared<ReadBufferTcpIp>(handle_, readSize));
    states_.push_back(BufferState::Idle);
    start(pool_.size() - 1);
  }
}

bool ScatterBufferReleasing::adoptSpare(ReadBufferTcpIp& buffer) {
  if (buffer.hasStorage()) return true;
  if (spareStores_.empty()) return false;
  buffer.adoptStorage(std::move(spareStores_.back()));
  spareStores_.pop_back();
  return true;
}

bool ScatterBufferReleasing::read(ReadBufferTcpIp& buffer, uint64_t limit) {
  adoptSpare(buffer);
  return buffer.readAvailable(limit);
}

ReadBufferTcpIp* ScatterBufferReleasing::storeForNextHead(uint64_t headBytes,
                                                          std::pair<unsigned char*, uint64_t>& room) {
  // Only a kept store serves: a receive waiting for data holds no memory of its own.
  if (headBytes == 0 || pendingQueue_.empty()) return nullptr;
  ReadBufferTcpIp& next = *pool_[pendingQueue_.front()];
  if (!adoptSpare(next)) return nullptr;
  room = next.receiveRoom(headBytes);
  if (room.second > 0) return &next;
  makeSpare(next);
  return nullptr;
}

void ScatterBufferReleasing::makeSpare(ReadBufferTcpIp& buffer) {
  UnfilledBytes store = buffer.takeStorage();
  if (spareStores_.size() < keptStores && !store.empty()) spareStores_.push_back(std::move(store));
}

bool ScatterBufferReleasing::readDirect(SessionRawQueue& queue, session_protocol::StateEngine& engine) {
  if (!readyQueue_.empty() || (!pendingQueue_.empty() && pool_[pendingQueue_.front()]->finished())) return false;
  for (;;) {
    const auto [room, size] = engine.directRoom(readSize);
    if (size == 0) return false;
    // The last records of a room: the next block's head, where the socket holds it already, comes in
    // the same receive, into the store of the next outstanding receive. Where the sink has room for
    // the records of the blocks like it that follow, right behind, those come in that receive as well,
    // each into its place, so that a backlog of such blocks takes one receive for many of them.
    const uint64_t headBytes = engine.headAfterRoom(size);
    std::pair<unsigned char*, uint64_t> head{nullptr, 0};
    ReadBufferTcpIp* next = storeForNextHead(headBytes > 0 ? readSize : 0, head);
    const uint32_t following =
        next != nullptr && head.second > headBytes
            ? engine.placeFollowing(size, session_protocol::StateEngine::maxFollowing, head.second - headBytes)
            : 0;
    if (following > 0) {
      if (readFollowing(room, size, following, *next, {head.first, headBytes}, queue, engine)) return true;
      continue;
    }
    head.second = std::min(head.second, headBytes);
    std::size_t bytes = 0;
    int64_t error = 0;
    const bool done = next != nullptr ? handle_->readSome(room, size, head.first, head.second, bytes, error)
                                      : handle_->readSome(room, size, bytes, error);
    const uint64_t intoRoom = done ? std::min<uint64_t>(bytes, size) : 0;
    engine.receivedDirect(intoRoom, queue);
    if (next != nullptr) {
      const uint64_t headReceived = done && error == 0 ? bytes - intoRoom : 0;
      if (headReceived > 0) {
        next->completeWith(headReceived);
      } else {
        makeSpare(*next);
        // The records came and nothing after them: the socket was empty at the end of a block.
        drained_ = done && error == 0 && bytes == size;
      }
    }
    if (done && error != 0) detail::handleError(error, "Read");
    if (!done || bytes < size) return true;
  }
}

bool ScatterBufferReleasing::readFollowing(unsigned char* room, uint64_t size, uint32_t following,
                                           ReadBufferTcpIp& next, std::pair<unsigned char*, uint64_t> head,
                                           SessionRawQueue& queue, session_protocol::StateEngine& engine) {
  std::array<boost::asio::mutable_buffer, 2 + 2 * session_protocol::StateEngine::maxFollowing> buffers;
  std::size_t count = 0;
  uint64_t asked = size;
  if (size > 0) buffers[count++] = boost::asio::buffer(room, size);
  for (uint32_t i = 0; i < following; ++i) {
    buffers[count++] = boost::asio::buffer(engine.followingHead(i), engine.followingHeadBytes());
    buffers[count++] = boost::asio::buffer(engine.followingRecords(i), engine.followingRecordBytes());
    asked += engine.followingHeadBytes() + engine.followingRecordBytes();
  }
  const uint64_t placed = asked - size;
  // The next block's head comes last, at the start of the next receive's store.
  buffers[count++] = boost::asio::buffer(head.first, head.second);
  asked += head.second;
  std::size_t bytes = 0;
  int64_t error = 0;
  const bool done = handle_->readSome(std::span(buffers.data(), count), bytes, error);
  const uint64_t received = done && error == 0 ? bytes : 0;
  const uint64_t intoRoom = std::min<uint64_t>(received, size);
  if (size > 0) engine.receivedDirect(intoRoom, queue);
  const uint64_t behind = std::min(received - intoRoom, placed);
  const uint64_t stored = engine.receivedFollowing(behind, queue, head.first, received - intoRoom - behind);
  if (stored > 0)
    next.completeWith(stored);
  else
    makeSpare(next);
  // A receive that stopped at the end of a block found the socket empty there.
  drained_ =
      stored == 0 && received > 0 && received < asked && engine.state() == session_protocol::StateEngine::State::Header;
  if (done && error != 0) detail::handleError(error, "Read");
  return !done || received < asked;
}

bool ScatterBufferReleasing::readExpected(SessionRawQueue& queue, session_protocol::StateEngine& engine) {
  if (!readyQueue_.empty() || (!pendingQueue_.empty() && pool_[pendingQueue_.front()]->finished())) return false;
  const uint64_t headBytes = engine.nextRecordsHead();
  if (headBytes == 0) return false;
  std::pair<unsigned char*, uint64_t> head{nullptr, 0};
  ReadBufferTcpIp* next = storeForNextHead(readSize, head);
  if (next == nullptr) return false;
  const uint32_t expected = head.second > headBytes ? engine.placeExpected(session_protocol::StateEngine::maxFollowing,
                                                                           head.second - headBytes)
                                                    : 0;
  if (expected == 0) {
    makeSpare(*next);
    return false;
  }
  return readFollowing(nullptr, 0, expected, *next, {head.first, headBytes}, queue, engine);
}

uint64_t ScatterBufferReleasing::heldBytes() const {
  uint64_t bytes = 0;
  for (size_t index = 0; index < pool_.size(); ++index)
    if (states_[index] == BufferState::Held || states_[index] == BufferState::Ready)
      bytes += pool_[index]->dataLength();
  return bytes;
}

void ScatterBufferReleasing::receive(SessionRawQueue& queue, session_protocol::StateEngine& engine,
                                     uint64_t heldLimit) {
  // One store at a time, parsed at once: once a large payload has begun, the rest of it is received
  // straight into its room instead of filling further stores that are then copied out again. A
  // message whose records went to a room ends the receive: the next one's records can go to a room
  // only once it has been polled. Between blocks of a stream whose records go to rooms, a store
  // takes the next head alone, so that its records follow into their room too; where the socket
  // holds that head already, it comes in the receive of the records before it. Any node data of a
  // stream ends the receive too, while rooms are offered: a room is given only once the node data
  // before it is polled, and a backlog whose blocks were gathered in stores would stay there.
  const uint64_t roomMessages = engine.roomMessages();
  const uint64_t streamMessages = engine.streamMessages();
  drained_ = false;
  for (bool full = true; full;) {
    // A payload whose room the socket left unfilled waits for more: a store now would take only bytes
    // that came meanwhile, into the wrong place (and with them perhaps the next head).
    if (readDirect(queue, engine)) return;
    if (engine.roomMessages() != roomMessages || engine.streamMessages() != streamMessages) return;
    if (readExpected(queue, engine)) return;
    if (engine.roomMessages() != roomMessages || engine.streamMessages() != streamMessages) return;
    full = collectOne(engine.nextRecordsHead());
    parse(queue, engine);
    // A socket that never runs dry (a server sending faster than this loop parses) would otherwise
    // keep the receive, and everything it takes in, going for as long as it sends.
    if (heldLimit > 0 && heldBytes() + engine.heldBytes() >= heldLimit) return;
  }
}

bool ScatterBufferReleasing::collectOne(uint64_t limit) {
  // A receive already finished in front (a head that came with the records before it, or a failure
  // behind data still to parse) is collected first: the socket may hold more behind it.
  bool full = !pendingQueue_.empty() && pool_[pendingQueue_.front()]->finished();
  if (!full && !pendingQueue_.empty()) {
    ReadBufferTcpIp& buffer = *pool_[pendingQueue_.front()];
    // A receive that did not fill its buffer emptied the socket; the next one would find nothing.
    const uint64_t asked = limit > 0 && limit < buffer.readSize() ? limit : buffer.readSize();
    full = read(buffer, limit) && buffer.event().error == 0 && buffer.event().bytesTransferred == asked;
  }
  while (!pendingQueue_.empty() && pool_[pendingQueue_.front()]->finished()) {
    const size_t index = pendingQueue_.front();
    // Data received before a failed receive (typically the last words of a peer that then
    // closed) is parsed first; the failure is thrown by the next call.
    if (pool_[index]->event().error != 0 && !readyQueue_.empty()) break;
    pool_[index]->waitAsync();
    states_[index] = BufferState::Ready;
    pendingQueue_.pop_front();
    readyQueue_.push_back(index);
  }
  return full;
}

void ScatterBufferReleasing::shrink() {
  if (pool_.size() >= shrinkThreshold && (states_.back() == BufferState::Idle || states_.back() == BufferState::Free)) {
    pool_.pop_back();
    states_.pop_back();
  }
}

size_t ScatterBufferReleasing::storeCount() const {
  size_t count = spareStores_.size();
  for (const auto& buffer : pool_) count += buffer->hasStorage() ? 1 : 0;
  return count;
}

void ScatterBufferReleasing::parse(SessionRawQueue& queue, session_protocol::StateEngine& engine) {
  while (!readyQueue_.empty()) {
    const size_t index = readyQueue_.front();
    engine.process(*pool_[index], queue, static_cast<uint16_t>(index));
    if (pool_[index]->dataLength() != 0)
      states_[index] = BufferState::Held;
    else
      makeFree(index);
    readyQueue_.pop_front();
  }
}

}  // namespace vexal
