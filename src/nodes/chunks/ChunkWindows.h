// Member bodies of qvData<T> that work on the last chunk for continuous recording: windowed
// continuation, clearing and time alignment. Included only by the files that instantiate qvData<T>.
#pragma once

#include <algorithm>

#include "foundation/Exceptions.h"
#include "nodes/NodeErrors.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"

namespace vexal {

// Extends the last chunk with source samples newer than its newest one and before `endTimestamp`.
// When there is no chunk to continue, or it ends before `startTimestamp`, the work goes to
// `makeDataChunk`, whose result is returned; an extension returns false.
template <typename T>
bool qvData<T>::appendToDataChunk(const qvNode* source, uint64_t startTimestamp, uint64_t endTimestamp,
                                  uint64_t triggerTimestamp, bool extendByOne) {
  using Traits = detail::SampleTraits<T>;
  if constexpr (!Traits::kHasTimestamp) {
    return false;
  } else {
    if (chunks_.empty()) return makeDataChunk(source, startTimestamp, endTimestamp, triggerTimestamp, extendByOne);
    const auto* typed = dynamic_cast<const qvData<T>*>(source);
    if (!typed) VEXAL_THROW(QVAPIException("A data chunk can only be made from a node of the same type."));
    // Inserting into the last chunk while reading from the same node would invalidate the
    // iterators in use.
    if (typed == this) VEXAL_THROW(QVAPIException("A node cannot make a data chunk out of itself."));
    Chunk& last = *chunks_.back();
    if (last.samples.empty() || Traits::timestamp(last.samples.back()) < startTimestamp)
      return makeDataChunk(source, startTimestamp, endTimestamp, triggerTimestamp, extendByOne);

    const uint64_t newest = Traits::timestamp(last.samples.back());
    auto before = [](const T& sample, uint64_t ts) { return detail::timestampBefore(Traits::timestamp(sample), ts); };
    auto notAfter = [](uint64_t ts, const T& sample) { return detail::timestampBefore(ts, Traits::timestamp(sample)); };
    for (const auto& sourceChunk : typed->chunks_) {
      const auto& samples = sourceChunk->samples;
      // With a newest sample at 50 and an end of 80, source samples at 50, 60, 70 and 80 add only
      // 60 and 70, so nothing already held is repeated.
      auto first = std::upper_bound(samples.begin(), samples.end(), newest, notAfter);
      auto end = std::lower_bound(first, samples.end(), endTimestamp, before);
      // The extra sample is the first one at or after the end, here 80; a chunk that has none adds
      // nothing more.
      if (extendByOne && end != samples.begin() && end != samples.end()) ++end;
      last.samples.insert(last.samples.end(), first, end);
    }
    return false;
  }
}

template <typename T>
void qvData<T>::clearLastBuffer() {
  Chunk& last = lastDataChunk();
  // Only the switches and the last time stamp are carried over the clear; step and loss indicators
  // are not part of `inheritFrom`.
  ContinuousTime kept;
  kept.inheritFrom(last);
  // Saved before the samples go, so the node can still report its last value.
  if (!last.samples.empty()) lastValue_ = last.samples.back();
  const uint64_t filled = last.samples.size();
  last.clear();
  last.shrinkBuffer(2 * filled);
  last.inheritFrom(kept);
}

// Drops the samples before `timestamp` and moves `timestamp` to the first one kept. False means
// nothing was dropped: the chunk is empty, ends too early, or starts later, in which case
// `timestamp` is raised to its first sample.
template <typename T>
bool qvData<T>::alignToTimestamp(uint64_t& timestamp) {
  if constexpr (!std::is_same_v<T, CoreDemodSample>) {
    (void)timestamp;
    return true;
  } else {
    Chunk& chunk = lastDataChunk();
    auto& samples = chunk.samples;
    if (samples.empty()) return false;
    const uint64_t first = samples.front().timestamp;
    if (timestamp < first) {
      timestamp = first;
      return false;
    }
    if (timestamp == first) return true;
    std::size_t keep;
    // Filled holes make the spacing even, so the index comes from a division that rounds down:
    // first 100, step 10 and time 125 give index 2, the sample at 120. The search below would pick
    // 130 instead.
    if (chunk.fillHoles() && chunk.minDelta() != 0 && !chunk.invalidDelta()) {
      const uint64_t index = (timestamp - first) / chunk.minDelta();
      if (index >= samples.size()) return false;
      keep = static_cast<std::size_t>(index);
    } else {
      auto found =
          std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.timestamp >= timestamp; });
      if (found == samples.end()) return false;
      keep = static_cast<std::size_t>(found - samples.begin());
    }
    // Read before the erase, which shifts the indices.
    timestamp = samples[keep].timestamp;
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(keep));
    return true;
  }
}

}  // namespace vexal
