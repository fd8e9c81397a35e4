// Member bodies of qvData<T> that hand chunk objects to other nodes without copying samples.
// Included only by the files that instantiate qvData<T>.
#pragma once

#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"

namespace vexal {

template <typename T>
qvData<T>* qvData<T>::transferTarget(qvNode& target) const {
  auto* typed = dynamic_cast<qvData<T>*>(&target);
  if (!typed) VEXAL_THROW(QVAPIException("Nodes of different types cannot be transferred."));
  return typed;
}

template <typename T>
void qvData<T>::transfer(qvNode& target, uint64_t count) {
  qvData* typed = transferTarget(target);
  uint64_t moved = 0;
  if (typed != this) {
    while (moved < count && !chunks_.empty()) {
      typed->chunks_.splice(typed->chunks_.end(), chunks_, chunks_.begin());
      ++moved;
    }
    typed->lastValue_ = lastValue_;
  } else {
    // Onto itself: the oldest chunks go to the back, which leaves the same chunks in the list.
    while (moved < count && moved < chunks_.size()) {
      chunks_.splice(chunks_.end(), chunks_, chunks_.begin());
      ++moved;
    }
  }
  if (moved != count) VEXAL_THROW(QVAPIException("Not enough chunks available to transfer."));
}

template <typename T>
uint64_t qvData<T>::handOverEmptied(qvData& target, uint64_t count) {
  uint64_t moved = 0;
  const uint64_t available = chunks_.size();
  while (moved < count && moved < available && !chunks_.empty()) {
    std::shared_ptr<Chunk> chunk = std::move(chunks_.front());
    chunks_.pop_front();
    chunk->clear();
    if (!target.chunks_.empty()) chunk->inheritFrom(*target.chunks_.back());
    target.chunks_.push_back(std::move(chunk));
    ++moved;
  }
  return moved;
}

template <typename T>
void qvData<T>::transferRecycle(qvNode& target, uint64_t count) {
  qvData* typed = transferTarget(target);
  const uint64_t moved = handOverEmptied(*typed, count);
  typed->growBy(count - moved);
}

template <typename T>
void qvData<T>::transferAndClear(qvNode& target, uint64_t count) {
  qvData* typed = transferTarget(target);
  if (handOverEmptied(*typed, count) != count) VEXAL_THROW(QVAPIException("Not enough chunks available to transfer."));
}

template <typename T>
MovedNode qvData<T>::moveToNewNode() {
  ChunkList detached;
  detached.swap(chunks_);
  auto moved = std::make_unique<qvData<T>>(*this);
  moved->chunks_.swap(detached);
  // A vector node that is assembling a value keeps it, so the session must not drop it; any other goes
  // (a node of every path a server sent a vector on would stay for good).
  return MovedNode{std::move(moved), !hasOpenValue()};
}

}  // namespace vexal
