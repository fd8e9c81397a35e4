// Member bodies of qvData<T> that cut the first chunk at streaming transitions into new nodes.
// Included only by the files that instantiate qvData<T>.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"
#include "nodes/tree/StreamingTransition.h"

namespace vexal {

// The new piece holds one chunk with the continuity state of `meta`, but neither its samples nor
// its header. The returned chunk is the one the piece in `out` owns, so filling it afterwards
// fills the piece.
template <typename T>
std::shared_ptr<typename qvData<T>::Chunk> qvData<T>::addSplitNode(const Chunk& meta,
                                                                   std::vector<std::shared_ptr<qvNode>>& out) const {
  auto chunk = std::make_shared<Chunk>();
  static_cast<ContinuousTime&>(*chunk) = meta;
  auto piece = std::make_shared<qvData<T>>(streaming());
  piece->chunks_.push_back(chunk);
  piece->lastValue_ = lastValue_;
  piece->setTimeBase(timeBase());
  out.push_back(std::move(piece));
  return chunk;
}

template <typename T>
void qvData<T>::addSplitNodeWithSamples(typename SampleVector<T>::const_iterator first,
                                        typename SampleVector<T>::const_iterator last, const Chunk& meta,
                                        std::vector<std::shared_ptr<qvNode>>& out) const {
  std::shared_ptr<Chunk> chunk = addSplitNode(meta, out);
  chunk->samples.assign(first, last);
}

// A start transition opens a segment and any other closes it and emits a piece. With samples at
// 10, 20, 30 and 40, a start at 15 and a stop at 35 give one piece holding 20 and 30.
template <typename T>
void qvData<T>::split(std::vector<std::shared_ptr<qvNode>>& pieces, const std::vector<StreamingTransition>& transitions,
                      const std::string& device) const {
  if constexpr (std::is_same_v<T, std::string>) {
    (void)device;
    if (transitions.empty()) return;
    if (chunks_.empty()) VEXAL_THROW(QVAPIException("No chunk available to split."));
    // Strings are not cut by time: each start/stop pair gets a copy of the whole first chunk, and
    // an unpaired transition counts as a pair, so three transitions give two pieces.
    for (std::size_t i = 0; i < (transitions.size() + 1) / 2; ++i) {
      auto piece = std::make_shared<qvData<T>>(streaming());
      piece->chunks_.push_back(std::make_shared<Chunk>(*chunks_.front()));
      piece->lastValue_ = lastValue_;
      pieces.push_back(std::move(piece));
    }
  } else {
    using Traits = detail::SampleTraits<T>;
    if (chunks_.empty() || transitions.empty()) VEXAL_THROW(QVAPIException("No chunk available to split."));
    const Chunk& chunk = *chunks_.front();
    const SampleVector<T>& samples = chunk.samples;
    if (!streaming()) {
      // Without streaming there is nothing to cut: the last transition alone decides between one
      // piece with all the samples and no piece.
      if (!transitions.back().saveWhole) addSplitNodeWithSamples(samples.begin(), samples.end(), chunk, pieces);
      return;
    }
    auto position = samples.begin();
    auto segmentStart = samples.begin();
    for (const StreamingTransition& transition : transitions) {
      const uint64_t cut = transition.timestampFor(device);
      // The position only moves forward: a transition before it cuts at it.
      position = std::lower_bound(position, samples.end(), cut, [](const T& sample, uint64_t ts) {
        // The search finds the first sample not before the cut, so a sample exactly at a stop is
        // left out and one exactly at a start is included.
        return detail::timestampBefore(Traits::timestamp(sample), ts);
      });
      if (transition.start)
        segmentStart = position;
      else
        addSplitNodeWithSamples(segmentStart, position, chunk, pieces);
    }
    // A start without a later stop keeps its segment open to the end of the chunk.
    if (transitions.back().start) addSplitNodeWithSamples(segmentStart, samples.end(), chunk, pieces);
  }
}

}  // namespace vexal
