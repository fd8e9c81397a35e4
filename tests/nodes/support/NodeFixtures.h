// Test helper: nodes of doubles with chunks made to order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "nodes/qvData.h"

namespace vexal::testing {

/// A chunk's creation time stamp and the time stamps of its samples (value = time stamp / 10).
struct ChunkSpec {
  uint64_t created = 0;
  std::vector<uint64_t> samples;
  uint32_t historyStatus = 0;
};

inline std::shared_ptr<qvData<CoreDouble>> doubleNode(std::initializer_list<ChunkSpec> chunks, bool streaming = true) {
  auto node = std::make_shared<qvData<CoreDouble>>(streaming);
  for (const ChunkSpec& layout : chunks) {
    node->growBy(1);
    auto& chunk = *node->chunks().back();
    chunk.header->created_timestamp = layout.created;
    chunk.header->history_status = layout.historyStatus;
    for (uint64_t ts : layout.samples) chunk.samples.push_back(CoreDouble(ts, static_cast<double>(ts) / 10));
  }
  return node;
}

inline std::vector<uint64_t> timestamps(const qvDataChunk<CoreDouble>& chunk) {
  std::vector<uint64_t> result;
  for (const auto& s : chunk.samples) result.push_back(s.timestamp);
  return result;
}

inline std::vector<uint64_t> createdStamps(const qvNode& node) {
  std::vector<uint64_t> result;
  for (uint64_t i = 0; i < node.chunkCount(); ++i) result.push_back(node.chunkHeaderAt(i)->created_timestamp);
  return result;
}

}  // namespace vexal::testing
