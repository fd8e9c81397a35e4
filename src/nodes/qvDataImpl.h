// Member bodies of qvData<T> for construction, visiting, cloning, copying, accessors and chunk making.
// Included only by the files that instantiate qvData<T>.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>

#include "foundation/Exceptions.h"
#include "nodes/CoreNodeVisitor.h"
#include "nodes/NodeErrors.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"

namespace vexal {

template <typename T>
qvData<T>::qvData(bool streaming) : qvNode(streaming) {}

// Copies the chunk, so the new node holds a Chunk object of its own and not the caller's.
template <typename T>
qvData<T>::qvData(bool streaming, const Chunk& chunk) : qvNode(streaming) {
  chunks_.push_back(std::make_shared<Chunk>(chunk));
}

template <typename T>
qvData<T>::qvData(bool streaming, const T& sample) : qvNode(streaming) {
  auto chunk = std::make_shared<Chunk>();
  chunk->samples.push_back(sample);
  chunks_.push_back(std::move(chunk));
}

// Copies the list of shared pointers, not the chunks behind them. Both nodes then refer to the
// same Chunk objects, and a sample changed through one shows in the other. Use copyTo where the
// chunks must be separate.
template <typename T>
qvData<T>::qvData(const qvData& other) : qvNode(other),
                                         lastValue_(other.lastValue_),
                                         chunks_(other.chunks_) {}

template <typename T>
qvData<T>::~qvData() = default;

template <typename T>
void qvData<T>::accept(CoreNodeVisitor& visitor) const {
  visitor.visit(*this);
}

template <typename T>
std::shared_ptr<qvNode> qvData<T>::cloneEmpty() const {
  // Streaming can only be given at construction; the other three settings follow through setters.
  // The path is not carried over, so the clone accepts data from any origin until it gets one.
  auto clone = std::make_shared<qvData<T>>(streaming());
  clone->setTimeBase(timeBase());
  clone->setMultiChunk(multiChunk());
  clone->setEquisampled(equisampled());
  return clone;
}

template <typename T>
std::shared_ptr<qvNode> qvData<T>::cloneFromLastChunk() const {
  // Without this check, chunks_.back() below would be undefined on a node without chunks.
  if (empty()) return cloneEmpty();
  auto clone = std::make_shared<qvData<T>>(streaming(), *chunks_.back());
  clone->setMultiChunk(multiChunk());
  clone->setTimeBase(timeBase());
  clone->setEquisampled(equisampled());
  return clone;
}

// Walks from the newest chunk backwards and stops at the first one not created after the limit, so
// it relies on chunks being stored in order of creation. With creation times 10, 20, 30 and a
// limit of 15 it takes 30, then 20, and stops at 10; push_front restores the order 20, 30. A chunk
// without a header counts as 0 and therefore ends the walk for every limit.
template <typename T>
typename qvData<T>::ChunkList qvData<T>::newestChunksAfter(uint64_t createdAfter) const {
  ChunkList taken;
  for (auto it = chunks_.rbegin(); it != chunks_.rend(); ++it) {
    const uint64_t created = (*it)->header ? (*it)->header->created_timestamp : 0;
    if (created <= createdAfter) break;
    taken.push_front(std::make_shared<Chunk>(**it));
  }
  return taken;
}

template <typename T>
std::shared_ptr<qvNode> qvData<T>::extractFrom(uint64_t createdAfter) const {
  ChunkList taken = newestChunksAfter(createdAfter);
  // When nothing is newer, the caller gets a non-streaming null node, not a qvData without chunks.
  if (taken.empty()) return std::make_shared<qvNodeNone>(false);
  auto result = std::make_shared<qvData<T>>(streaming());
  result->chunks_ = std::move(taken);
  result->setMultiChunk(multiChunk());
  result->setTimeBase(timeBase());
  result->setEquisampled(equisampled());
  return result;
}

template <typename T>
bool qvData<T>::empty() const {
  return chunks_.empty();
}

// True for a node without chunks as well, since all_of holds on an empty range.
template <typename T>
bool qvData<T>::allChunksEmpty() const {
  return std::all_of(chunks_.begin(), chunks_.end(), [](const auto& c) { return c->samples.empty(); });
}

template <typename T>
uint64_t qvData<T>::lastChunkSamples() const {
  if constexpr (requires { T::kEventStride; }) {
    return chunks_.empty() ? 0 : chunks_.back()->samples.size();
  } else {
    return 0;
  }
}

template <typename T>
bool qvData<T>::hasRoomFor(uint64_t count) const {
  if constexpr (requires { T::kEventStride; }) {
    if (chunks_.empty()) return true;  // appending raises the missing-chunk error; nothing to size
    const auto& samples = chunks_.back()->samples;
    // Capacity is never below size, so the subtraction cannot wrap. With capacity 100 and 90
    // samples stored, a count of 10 fits and 11 does not.
    return samples.capacity() - samples.size() >= count;
  } else {
    (void)count;
    return true;
  }
}

template <typename T>
void qvData<T>::growBy(uint64_t count) {
  // Taken once, before the loop changes which chunk is last, so all new chunks start from the same
  // state. A node without chunks hands on a default-constructed one.
  ContinuousTime inherited;
  if (!chunks_.empty()) inherited.inheritFrom(*chunks_.back());
  for (uint64_t i = 0; i < count; ++i) {
    auto chunk = std::make_shared<Chunk>();
    chunk->inheritFrom(inherited);
    chunks_.push_back(std::move(chunk));
  }
}

// The switch is held by the chunks, not by the node, so the call changes nothing on a node without
// chunks.
template <typename T>
void qvData<T>::setDetectLoss(bool value) {
  for (auto& chunk : chunks_) chunk->setDetectLoss(value);
}

template <typename T>
void qvData<T>::setFillHoles(bool value) {
  for (auto& chunk : chunks_) chunk->setFillHoles(value);
}

template <typename T>
uint64_t qvData<T>::lastChunkMinDelta() const {
  return lastDataChunk().minDelta();
}

template <typename T>
std::shared_ptr<ChunkHeader> qvData<T>::chunkHeaderAt(uint64_t index) const {
  // Checked first because advancing the iterator past the end of the list would be undefined.
  if (index >= chunks_.size())
    VEXAL_THROW(QVAPIException("Chunk header index " + std::to_string(index) + " is out of range for " +
                               std::to_string(chunks_.size()) + " chunks."));
  return (*std::next(chunks_.begin(), static_cast<std::ptrdiff_t>(index)))->header;
}

template <typename T>
std::shared_ptr<ChunkHeader> qvData<T>::lastChunkHeader() const {
  return lastDataChunk().header;
}

template <typename T>
uint64_t qvData<T>::lastChunkTimestamp() const {
  return lastDataChunk().lastTimestamp();
}

// Common gate of copyTo and copySelectedTo. All checks come before the first setter, so a refused
// copy leaves the target unchanged. expectedChunks must equal this node's full chunk count, even
// when copySelectedTo goes on to copy fewer. Time base and path of the target stay as they are.
template <typename T>
qvData<T>* qvData<T>::copyTarget(qvNode& target, uint64_t expectedChunks) const {
  auto* typed = dynamic_cast<qvData<T>*>(&target);
  if (expectedChunks != chunks_.size()) VEXAL_THROW(QVAPIException("Not enough or too many chunks available to copy."));
  if (!typed) VEXAL_THROW(QVAPIException("Nodes of different types cannot be transferred."));
  // Appending a node's own chunks to itself while walking them never ends.
  if (typed == this) VEXAL_THROW(QVAPIException("A node cannot be copied onto itself."));
  typed->setMultiChunk(multiChunk());
  typed->setEquisampled(equisampled());
  return typed;
}

template <typename T>
void qvData<T>::copyTo(qvNode& target, uint64_t expectedChunks) const {
  qvData* typed = copyTarget(target, expectedChunks);
  for (const auto& chunk : chunks_) typed->chunks_.push_back(std::make_shared<Chunk>(*chunk));
}

template <typename T>
void qvData<T>::copySelectedTo(qvNode& target, uint64_t expectedChunks) const {
  qvData* typed = copyTarget(target, expectedChunks);
  // Only chunks with a header whose lowest history_status bit is set are copied: a status of 3
  // passes, 2 is skipped.
  for (const auto& chunk : chunks_)
    if (chunk->header && (chunk->header->history_status & 0x1) != 0) typed->appendChunkCopy(*chunk);
}

template <typename T>
bool qvData<T>::makeDataChunk(const qvNode* source, uint64_t startTimestamp, uint64_t endTimestamp,
                              uint64_t triggerTimestamp, bool extendByOne) {
  using Traits = detail::SampleTraits<T>;
  if constexpr (!Traits::kHasTimestamp) {
    return false;
  } else {
    const auto* typed = dynamic_cast<const qvData<T>*>(source);
    // The cast also yields null for a null source, which therefore ends in this same exception.
    if (!typed) VEXAL_THROW(QVAPIException("A data chunk can only be made from a node of the same type."));
    // The new chunk joins chunks_ before the loop, so a node reading from itself would insert a
    // chunk's samples into that same chunk.
    if (typed == this) VEXAL_THROW(QVAPIException("A node cannot make a data chunk out of itself."));

    auto chunk = std::make_shared<Chunk>();
    chunk->setTrigger(triggerTimestamp);
    // Added before any sample is found, so a window that matches nothing still leaves an empty
    // chunk with its trigger set, and the result is still true.
    chunks_.push_back(chunk);

    auto before = [](const T& sample, uint64_t ts) { return detail::timestampBefore(Traits::timestamp(sample), ts); };
    for (const auto& sourceChunk : typed->chunks_) {
      const auto& samples = sourceChunk->samples;
      // The binary searches need each chunk's samples sorted by timestamp. The window includes its
      // start and excludes its end: for samples at 10, 20, 30, 40 and a window of 20 to 40, 20 and
      // 30 are copied. Starting the second search at first keeps last from falling before it.
      auto first = std::lower_bound(samples.begin(), samples.end(), startTimestamp, before);
      auto last = std::lower_bound(first, samples.end(), endTimestamp, before);
      if (extendByOne) {
        // Widens the range by one neighbour on each side, so the window 20 to 40 above yields 10,
        // 20, 30, 40. The guards keep both iterators inside the chunk, and a chunk lying wholly
        // before or after the window still contributes nothing.
        if (first != samples.begin() && first != samples.end()) --first;
        if (last != samples.begin() && last != samples.end()) ++last;
      }
      chunk->samples.reserve(chunk->samples.size() + static_cast<std::size_t>(last - first));
      chunk->samples.insert(chunk->samples.end(), first, last);
    }
    return true;
  }
}

template <typename T>
void qvData<T>::hook() {
  if constexpr (std::is_same_v<T, FenwyScopeVectorData>) {
    if (lastValue_.isValid()) lastValue_.convertSamples();
  }
}

template <typename T>
bool qvData<T>::isEmptySample(const T& sample) const {
  return detail::SampleTraits<T>::isEmptySample(sample);
}

// Looks only at the last chunk: if that is empty, the stored lastValue_ is returned even when
// earlier chunks hold samples. The reference may point into the chunk's sample storage, so do not
// keep it across an append.
template <typename T>
T& qvData<T>::lastValue() {
  if (!chunks_.empty() && !chunks_.back()->samples.empty()) return chunks_.back()->samples.back();
  return lastValue_;
}

template <typename T>
const T& qvData<T>::lastValue() const {
  if (!chunks_.empty() && !chunks_.back()->samples.empty()) return chunks_.back()->samples.back();
  return lastValue_;
}

template <typename T>
typename qvData<T>::Chunk& qvData<T>::lastDataChunk() {
  if (chunks_.empty()) throwLastDataChunkNotFound();
  return *chunks_.back();
}

template <typename T>
const typename qvData<T>::Chunk& qvData<T>::lastDataChunk() const {
  if (chunks_.empty()) throwLastDataChunkNotFound();
  return *chunks_.back();
}

}  // namespace vexal
