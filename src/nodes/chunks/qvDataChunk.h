// One contiguous run of samples of one type with its continuity state and its header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/logging/Logging.h"
#include "nodes/NodeTraits.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/chunks/ContinuousTime.h"
#include "nodes/chunks/SampleStorage.h"

namespace vexal {

/// A chunk of samples; nodes hold chunks through shared pointers, and copies of a node share them.
template <typename T>
class qvDataChunk : public ContinuousTime {
 public:
  qvDataChunk() : header(std::make_shared<ChunkHeader>()) {}

  /// Own samples, the same continuity state, and an own copy of the header (a default one when there is none).
  qvDataChunk(const qvDataChunk& other)
      : ContinuousTime(other),
        samples(other.samples),
        header(other.header ? std::make_shared<ChunkHeader>(*other.header) : std::make_shared<ChunkHeader>()) {}
  qvDataChunk& operator=(const qvDataChunk&) = delete;

  /// No samples (storage kept), a default continuity state and a new header of its own; holders that
  /// share the old header keep it.
  void clear() {
    samples.clear();
    static_cast<ContinuousTime&>(*this) = ContinuousTime();
    header = std::make_shared<ChunkHeader>();
  }

  /// Appends a copy of `sample`; the continuity state and the header stay as they are.
  void push_back(const T& sample) { samples.push_back(sample); }

  /// Stamps the last sample (when there is one) and, for the types that keep it there, the header's
  /// `changed_timestamp`; `last_timestamp` stays as it is.
  void setTimestamp(uint64_t timestamp) {
    using Traits = detail::SampleTraits<T>;
    if (!samples.empty()) Traits::setTimestamp(samples.back(), timestamp);
    if constexpr (Traits::kStampsHeader) {
      if (header) header->changed_timestamp = timestamp;
    }
  }

  /// Gives back storage more than twice the need `n` (for n above 20), keeping the samples, then reserves n.
  void shrinkBuffer(uint64_t n) {
    const uint64_t capacity = samples.capacity();
    if (n <= 20 || capacity <= n || capacity - n <= n) return;
    VEXAL_LOG(debug) << "Buffer shrinking from " << capacity << " to " << n;
    SampleVector<T>(samples.begin(), samples.end()).swap(samples);
    if (samples.capacity() < n) samples.reserve(n);
  }

  SampleVector<T> samples;
  std::shared_ptr<ChunkHeader> header;
};

}  // namespace vexal
