// Throughput of appending demodulator events to a node, in samples/s, next to memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nodes/qvData.h"
#include "nodes/support/EventBuilder.h"

namespace {

using namespace vexal;

constexpr std::size_t kStride = CoreDemodSample::kEventStride;

// A regular event of `count` demodulator samples 10 ticks apart, starting at `first`.
testing::EventBuilder demodEvent(std::size_t count, uint64_t first) {
  testing::EventBuilder b(QV_VALUE_TYPE_DEMOD_SAMPLE, static_cast<uint32_t>(count), "/dev1/demods/0/sample");
  for (std::size_t i = 0; i < count; ++i) b.put(i * kStride, first + 10 * i).put(i * kStride + 8, 1.0 * i);
  b.size(count * kStride);
  return b;
}

// Arguments: samples per event, and whether loss detection and hole filling are on.
void BM_AppendDemod(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto event = demodEvent(count, 1000);
  qvData<CoreDemodSample> node(true);
  node.resizeChunks(1);
  node.setDetectLoss(state.range(1) != 0);
  node.setFillHoles(state.range(1) != 0);
  auto& chunk = node.lastDataChunk();
  chunk.samples.reserve(count * 8);
  uint64_t next = 1000;
  for (auto _ : state) {
    // Keeps the chunk bounded; the next event continues the time line without a hole.
    if (chunk.samples.size() + count > chunk.samples.capacity()) chunk.samples.clear();
    for (std::size_t i = 0; i < count; ++i) event.put(i * kStride, next + 10 * i);
    next += 10 * count;
    node.appendData(event.payload());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kStride));
}
BENCHMARK(BM_AppendDemod)->Args({1000, 0})->Args({1000, 1})->Args({50000, 1});

// The same bytes, copied into a buffer of the same bounded size, with the same time stamp rewrite.
void BM_MemcpyDemod(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto event = demodEvent(count, 1000);
  std::vector<uint8_t> buffer(count * kStride * 8);
  std::size_t offset = 0;
  uint64_t next = 1000;
  for (auto _ : state) {
    if (offset + count * kStride > buffer.size()) offset = 0;
    for (std::size_t i = 0; i < count; ++i) event.put(i * kStride, next + 10 * i);
    next += 10 * count;
    std::memcpy(buffer.data() + offset, event.payload().data(), count * kStride);
    offset += count * kStride;
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * kStride));
}
BENCHMARK(BM_MemcpyDemod)->Arg(1000)->Arg(50000);

}  // namespace


