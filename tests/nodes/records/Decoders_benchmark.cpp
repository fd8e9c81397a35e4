// Throughput of the event decoders against plain memory copies of the same bytes, and of node paths.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "nodes/NodePath.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/records/VectorBlock.h"
#include "nodes/support/EventBuilder.h"

namespace {

using namespace vexal;

// A 16-bit scope shot of one channel with the given sample count.
testing::EventBuilder scopeEvent(uint32_t samples) {
  // The sample count is stored at byte 84 and the samples follow from byte 88, two bytes each:
  // 1024 samples make an event of 2136 bytes.
  testing::EventBuilder b(35);
  b.put<uint64_t>(0, 1000000).put(16, 1e-6).put<uint8_t>(24, 1).put<uint8_t>(83, 0).put<uint32_t>(84, samples);
  b.size(88 + 2 * std::size_t{samples});
  return b;
}

// The event is built before the loop, so only the conversion is timed. DoNotOptimize keeps the
// unused result from being removed.
void BM_ScopeDecodeCopy(benchmark::State& state) {
  auto event = scopeEvent(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(convertScopeEventV2(event.payload(), 1e-8, true));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ScopeDecodeCopy)->Arg(1 << 10)->Arg(1 << 20);

// Differs from the copy benchmark only in the last argument, so the two rates can be compared
// directly at 1 << 20 samples.
void BM_ScopeDecodeView(benchmark::State& state) {
  auto event = scopeEvent(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(convertScopeEventV2(event.payload(), 1e-8, false));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ScopeDecodeView)->Arg(1 << 20);

void BM_MemcpyReference(benchmark::State& state) {
  std::vector<uint8_t> source(static_cast<std::size_t>(state.range(0))), target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    // Makes the compiler treat the copied bytes as read, so the memcpy is not dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 2 MiB is the size of 1 << 20 samples of 16 bits, the large case above.
BENCHMARK(BM_MemcpyReference)->Arg(2 << 20);

// A vector of `blocks` blocks of 64 KiB each, reassembled from the first block to the last.
void BM_VectorReassembly(benchmark::State& state) {
  const uint32_t blockBytes = 64 << 10;
  const auto blocks = static_cast<uint32_t>(state.range(0));
  testing::EventBuilder event(67);
  // One buffer serves for all blocks: the loop rewrites the header fields and leaves the 64 KiB of
  // data alone.
  event.size(VectorBlock::kBytesOffset + blockBytes);
  for (auto _ : state) {
    // A new value in each iteration, so every reassembly starts from nothing.
    CoreVectorData value;
    for (uint32_t i = 0; i < blocks; ++i) {
      // The total and the offset are widened to 64 bits before multiplying, as 65536 blocks of
      // this size would already overflow 32 bits. The byte at 36 is 1 only for the last block.
      event.put<uint32_t>(12, i)
          .put<uint64_t>(16, uint64_t{blocks} * blockBytes)
          .put<uint64_t>(24, uint64_t{i} * blockBytes)
          .put<uint32_t>(32, blockBytes)
          .put<uint8_t>(36, i + 1 == blocks ? 1 : 0);
      benchmark::DoNotOptimize(value.feedTransfer(VectorBlock::fromEvent(event.payload(), 0)));
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * blockBytes);
}
// 1024 blocks of 64 KiB make 64 MiB per iteration.
BENCHMARK(BM_VectorReassembly)->Arg(1024);

void BM_DemodRecords(benchmark::State& state) {
  const uint32_t n = 4096;
  testing::EventBuilder event(3, n);
  event.size(std::size_t{n} * CoreDemodSample::kEventStride);
  std::vector<CoreDemodSample> samples;
  samples.reserve(n);
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so the loop measures decoding and not allocation.
    samples.clear();
    const EventPayload payload = event.payload();
    for (uint32_t i = 0; i < n; ++i) samples.emplace_back(payload, i);
    benchmark::DoNotOptimize(samples.data());
  }
  // Counts records and not bytes, so this rate is not comparable with the byte rates above.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DemodRecords);

void BM_NodePath(benchmark::State& state) {
  // Each iteration builds and destroys a path from the same literal.
  for (auto _ : state) benchmark::DoNotOptimize(NodePath("/dev1234/demods/0/sample.x"));
}
BENCHMARK(BM_NodePath);

}  // namespace
