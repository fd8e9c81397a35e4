// Test helpers: chunks and nodes of recorded data made to order.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nodes/qvData.h"

namespace vexal::test {

/// A chunk holding `samples`; `rows` x `cols` go into its header's grid.
template <typename T>
qvDataChunk<T> chunkOf(std::vector<T> samples, uint32_t rows = 0, uint32_t cols = 0) {
  qvDataChunk<T> chunk;
  chunk.samples.assign(samples.begin(), samples.end());
  chunk.header->grid_rows = rows;
  chunk.header->grid_columns = cols;
  return chunk;
}

/// A node with one chunk per entry of `chunks`, oldest first.
template <typename T>
std::shared_ptr<qvData<T>> nodeOf(std::vector<std::vector<T>> chunks, bool multiChunk = false, bool streaming = true) {
  auto node = std::make_shared<qvData<T>>(streaming);
  node->setMultiChunk(multiChunk);
  for (auto& samples : chunks) {
    node->growBy(1);
    node->chunks().back()->samples.assign(samples.begin(), samples.end());
  }
  return node;
}

/// Demodulator samples whose fields are derived from the index: x = i, y = -i, timestamp = 1000 + i.
inline std::vector<CoreDemodSample> demodSamples(std::size_t n) {
  std::vector<CoreDemodSample> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& s = samples[i];
    s.timestamp = 1000 + i;
    s.x = static_cast<double>(i);
    s.y = -static_cast<double>(i);
    s.frequency = 1e3 + i;
    s.phase = 0.5 * i;
    s.dio = static_cast<uint32_t>(i);
    s.auxin0 = 0.25 * i;
    s.auxin1 = -0.25 * i;
  }
  return samples;
}

}  // namespace vexal::test
