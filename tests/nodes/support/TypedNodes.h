// Test helper: every container type, with samples made from time stamps, for typed tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "nodes/NodeTraits.h"
#include "nodes/qvData.h"

namespace vexal::testing {

using AllNodeTypes =
    ::testing::Types<qvData<CoreDouble>, qvData<CoreInteger>, qvData<CoreComplex>, qvData<CoreDemodSample>,
                     qvData<CoreAuxInSample>, qvData<CoreDioSample>, qvData<CoreCounterSample>,
                     qvData<CoreTriggerSample>, qvData<CoreImpedanceSample>, qvData<CoreAsyncReply>,
                     qvData<CorePwaWave>, qvData<CoreScopeWave>, qvData<CoreAdvisorWave>, qvData<CoreSpectrumWave>,
                     qvData<CoreSweeperWave>, qvData<CoreString>, qvData<CoreTreeChange>, qvData<std::string>,
                     qvData<CoreVectorData>, qvData<FenwyDemodulatorVectorData>, qvData<FenwyResultLoggerVectorData>,
                     qvData<FenwyScopeVectorData>, qvData<FenwyWaveformVectorData>>;

template <typename Node>
using SampleOf = typename decltype(std::declval<typename Node::Chunk&>().samples)::value_type;

template <typename Node>
using ChunkOf = typename Node::Chunk;

/// A sample standing for time stamp `ts` (strings hold its decimal text).
template <typename S>
S sampleAt(uint64_t ts) {
  if constexpr (std::is_same_v<S, std::string>) {
    return std::to_string(ts);
  } else {
    S s{};
    detail::SampleTraits<S>::setTimestamp(s, ts);
    return s;
  }
}

template <typename S>
uint64_t stampOf(const S& s) {
  if constexpr (std::is_same_v<S, std::string>)
    return std::stoull(s);
  else
    return detail::SampleTraits<S>::timestamp(s);
}

/// A node of type `Node` with one chunk per list of time stamps; chunk i is created at time i + 1.
template <typename Node>
std::shared_ptr<Node> typedNode(std::initializer_list<std::vector<uint64_t>> chunks, bool streaming = true) {
  auto node = std::make_shared<Node>(streaming);
  uint64_t created = 1;
  for (const auto& stamps : chunks) {
    node->growBy(1);
    auto& chunk = *node->chunks().back();
    chunk.header->created_timestamp = created++;
    for (uint64_t ts : stamps) chunk.samples.push_back(sampleAt<SampleOf<Node>>(ts));
  }
  return node;
}

template <typename Node>
std::vector<uint64_t> stampsOf(const ChunkOf<Node>& chunk) {
  std::vector<uint64_t> out;
  for (const auto& s : chunk.samples) out.push_back(stampOf(s));
  return out;
}

/// A node of some other container type than `Node`.
template <typename Node>
std::shared_ptr<qvNode> otherTypeNode() {
  if constexpr (std::is_same_v<Node, qvData<CoreDouble>>)
    return std::make_shared<qvData<CoreInteger>>(true);
  else
    return std::make_shared<qvData<CoreDouble>>(true);
}

}  // namespace vexal::testing
