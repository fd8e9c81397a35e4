// Member bodies of qvData<T> that manage whole chunks: counting, resizing, trimming and stamping.
// Included only by the files that instantiate qvData<T>.
#pragma once

#include <algorithm>

#include "nodes/NodeErrors.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"

namespace vexal {

template <typename T>
double qvData<T>::lastValueAsDouble() const {
  return detail::SampleTraits<T>::asDouble(lastValue());
}

template <typename T>
uint64_t qvData<T>::chunkCount() const {
  return chunks_.size();
}

template <typename T>
void qvData<T>::resizeChunks(uint64_t count) {
  // Captured once, so that every chunk added here continues the same last chunk.
  ContinuousTime inherited;
  if (!chunks_.empty()) inherited.inheritFrom(*chunks_.back());
  while (chunks_.size() < count) {
    auto chunk = std::make_shared<Chunk>();
    chunk->inheritFrom(inherited);
    chunks_.push_back(std::move(chunk));
  }
  while (chunks_.size() > count) chunks_.pop_front();
}

template <typename T>
void qvData<T>::setThrowOnLoss(bool value) {
  for (auto& chunk : chunks_) chunk->setThrowOnLoss(value);
}

template <typename T>
void qvData<T>::setLastChunkHeader(const std::shared_ptr<ChunkHeader>& header) {
  lastDataChunk().header = header;
}

template <typename T>
void qvData<T>::setLastContinuousTime(const ContinuousTime& time) {
  static_cast<ContinuousTime&>(lastDataChunk()) = time;
}

template <typename T>
void qvData<T>::setLastTimestamp(uint64_t timestamp) {
  Chunk& chunk = lastDataChunk();
  chunk.setTimestamp(timestamp);
  chunk.setLastTimestamp(timestamp);
}

template <typename T>
void qvData<T>::setLastChunkTimestamp(uint64_t timestamp) {
  lastDataChunk().setLastTimestamp(timestamp);
}

template <typename T>
void qvData<T>::appendChunkCopy(const Chunk& chunk) {
  chunks_.push_back(std::make_shared<Chunk>(chunk));
}

template <typename T>
void qvData<T>::shiftBuffer() {
  // Checked before anything moves, so a node that cannot rotate keeps its only chunk intact.
  if (chunks_.size() < 2) throwLastDataChunkNotFound();
  std::shared_ptr<Chunk> recycled = std::move(chunks_.front());
  chunks_.pop_front();
  recycled->clear();
  const Chunk& newest = *chunks_.back();
  recycled->shrinkBuffer(newest.samples.size());
  recycled->inheritFrom(newest);
  chunks_.push_back(std::move(recycled));
}

template <typename T>
void qvData<T>::moveFirstChunkData(qvNode& target) {
  auto* typed = dynamic_cast<qvData<T>*>(&target);
  if (!typed || typed->chunks_.empty() || chunks_.empty()) return;
  Chunk& source = *chunks_.front();
  Chunk& destination = *typed->chunks_.back();
  if (&source != &destination) source.samples.swap(destination.samples);
  static_cast<ContinuousTime&>(destination) = source;

  // A colour or name the user gave the destination survives the header it takes over.
  const ChunkHeader kept = destination.header ? *destination.header : ChunkHeader();
  destination.header = source.header;
  if (!destination.header) destination.header = std::make_shared<ChunkHeader>();
  if (kept.history_status & 0x2) {
    destination.header->history_color = kept.history_color;
    destination.header->history_status |= 0x2;
  }
  if (kept.history_status & 0x4) {
    destination.header->history_name = kept.history_name;
    destination.header->history_status |= 0x4;
  }
  chunks_.pop_front();
}

template <typename T>
void qvData<T>::removeEmptyChunks() {
  ChunkList removed;
  for (auto it = chunks_.begin(); it != chunks_.end();) {
    auto next = std::next(it);
    if ((*it)->samples.empty()) removed.splice(removed.end(), chunks_, it);
    it = next;
  }
}

template <typename T>
void qvData<T>::removeUnfinishedChunks() {
  // A chunk without a header cannot say it is finished.
  if (!chunks_.empty() && !(chunks_.back()->header && chunks_.back()->header->isFinished())) chunks_.pop_back();
}

template <typename T>
bool qvData<T>::removeChunk(uint64_t createdTimestamp) {
  auto match = std::find_if(chunks_.begin(), chunks_.end(), [createdTimestamp](const auto& chunk) {
    return chunk->header && chunk->header->created_timestamp == createdTimestamp;
  });
  if (match == chunks_.end()) return false;
  const bool wasLast = std::next(match) == chunks_.end();
  const std::shared_ptr<Chunk> target = *match;
  chunks_.remove(target);
  return wasLast;
}

}  // namespace vexal
