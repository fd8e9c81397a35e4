/*
 * Keeps a fixed number of socket receives outstanding and feeds their bytes to the framing engine
 * in stream order. Refilling starts receives, collecting moves finished ones from the pending to
 * the ready queue, and parsing turns ready buffers into queued messages. Those messages name their
 * buffer by its pool index, so a buffer holding data is reused only after releaseBuffers finds
 * them consumed.
 */
#include "connection/binmsg/socket/ReceiveBufferPool.h"

namespace vexal {

ScatterBufferReleasing::ScatterBufferReleasing(std::shared_ptr<HandleTcpIp> handle) : handle_(std::move(handle)) {}

void ScatterBufferReleasing::release(uint16_t id, session_protocol::StateEngine& engine) {
  // Ids below the pool size are pool indices; the others belong to the engine's temporary buffers.
  if (id < pool_.size()) {
    pool_[id]->reset();
    states_[id] = BufferState::Free;
  } else {
    engine.releaseTemporary(id);
  }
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
    // A consumed group behind an unconsumed message stays queued over several calls; without the
    // released mark its buffer would be reset again, perhaps with a new receive running in it.
    if (allConsumed && !anyReleased) {
      release(id, engine);
      for (size_t i = groupStart; i < groupEnd; ++i)
        queue[i].flags |= SessionRawSequence::released;
    }
    groupStart = groupEnd;
  }
  while (!queue.empty() && queue.front().isReleased())
    queue.pop_front();
}

void ScatterBufferReleasing::start(size_t index) {
  // The queue must keep the order in which reads start, because collect takes buffers from its
  // front only.
  pendingQueue_.push_back(index);
  pool_[index]->readAsync();
  states_[index] = BufferState::Pending;
}

void ScatterBufferReleasing::refill() {
  for (size_t index = 0; index < pool_.size() && pendingQueue_.size() < outstandingReceives; ++index)
    if (states_[index] == BufferState::Idle || states_[index] == BufferState::Free)
      start(index);
  while (pendingQueue_.size() < outstandingReceives) {
    pool_.push_back(std::make_shared<ReadBufferTcpIp>(handle_, readSize));
    states_.push_back(BufferState::Idle);
    start(pool_.size() - 1);
  }
}

void ScatterBufferReleasing::collect() {
  handle_->poll();
  for (size_t index : pendingQueue_) {
    if (!pool_[index]->finished())
      break;
    handle_->poll();
  }
  while (!pendingQueue_.empty() && pool_[pendingQueue_.front()]->finished()) {
    const size_t index = pendingQueue_.front();
    // Data received before a failed receive (typically the last words of a peer that then
    // closed) is parsed first; the failure is thrown by the next call.
    if (pool_[index]->event().error != 0 && !readyQueue_.empty())
      break;
    pool_[index]->waitAsync();
    states_[index] = BufferState::Ready;
    pendingQueue_.pop_front();
    readyQueue_.push_back(index);
  }
}

void ScatterBufferReleasing::shrink() {
  // Only the last buffer can go: removing another would shift the indices that queued messages
  // carry as ids.
  if (pool_.size() >= shrinkThreshold &&
      (states_.back() == BufferState::Idle || states_.back() == BufferState::Free)) {
    pool_.pop_back();
    states_.pop_back();
  }
}

void ScatterBufferReleasing::parse(SessionRawQueue& queue, session_protocol::StateEngine& engine) {
  while (!readyQueue_.empty()) {
    const size_t index = readyQueue_.front();
    engine.process(*pool_[index], queue, static_cast<uint16_t>(index));
    // A buffer left without data backs no message, so refill may start it again at once.
    states_[index] = pool_[index]->dataLength() != 0 ? BufferState::Held : BufferState::Free;
    readyQueue_.pop_front();
  }
}

}  // namespace vexal
