// Demodulator samples per second through the trigger-and-grid pass of the data acquisition (every
// trigger's row resampled from 4 demodulator nodes onto 1,024 columns and written into the grid
// cells of two signals each), next to a plain loop that reads the same records and copies the same
// two fields into the same grid rows.
//
// Run: /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/acquisition/acquisition_grid_benchmark
//        BM_TriggerAndGridPass:BM_PlainRecordLoop
// It prints the medians of interleaved repetitions and their ratio with its spread; the pass should
// reach at least a quarter of the plain loop. A 200 Hz refresh of the four grids needs
// 200 × 4 × 1,024 = 819,200 samples per second; the counter "refresh_hz" says how many such grids
// per second the pass fills.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "acquisition/DataResampler.h"
#include "acquisition/GridCells.h"
#include "acquisition/NodeTrigMetaData.h"
#include "acquisition/SignalSelection.h"
#include "nodes/qvData.h"

namespace {

using namespace vexal;

constexpr uint64_t kNodes = 4;
constexpr uint64_t kCols = 1024;
constexpr uint64_t kTicks = 60000;         // 1 kSa/s at 60 MHz
constexpr uint64_t kTriggersPerPass = 64;  // one trigger per grid window, back to back
constexpr uint64_t kChunkSamples = kCols * kTriggersPerPass / 2;
constexpr uint64_t kFirst = 600000000;
constexpr int kIterations = 40;

// Four demodulator nodes with two buffered chunks each, as the acquisition keeps them.
std::vector<std::shared_ptr<qvData<CoreDemodSample>>> makeNodes() {
  std::vector<std::shared_ptr<qvData<CoreDemodSample>>> nodes;
  for (uint64_t n = 0; n < kNodes; ++n) {
    auto node = std::make_shared<qvData<CoreDemodSample>>(true);
    uint64_t ts = kFirst;
    for (int c = 0; c < 2; ++c) {
      auto chunk = std::make_shared<qvDataChunk<CoreDemodSample>>();
      for (uint64_t i = 0; i < kChunkSamples; ++i, ts += kTicks) {
        CoreDemodSample s;
        s.timestamp = ts;
        s.x = static_cast<double>(i % 97) * 1e-3 + static_cast<double>(n);
        s.y = static_cast<double>(i % 89) * 1e-3;
        s.frequency = 1e5;
        chunk->push_back(s);
      }
      chunk->setMinDelta(kTicks);
      chunk->setLastTimestamp(ts - kTicks);
      node->chunks().push_back(chunk);
    }
    nodes.push_back(node);
  }
  return nodes;
}

SignalSelection signal(uint64_t index) {
  SignalSelection s;
  s.fieldIndex = index;
  return s;
}

void BM_TriggerAndGridPass(benchmark::State& state) {
  const auto nodes = makeNodes();
  const std::vector<int64_t> indices{0, 1};
  const SignalSelection x = signal(0), y = signal(1);
  GridAccumulators accumulators;
  std::vector<SampleVector<CoreDouble>> outputs(kNodes * 2, SampleVector<CoreDouble>(kCols));
  double center = 0.0;
  for (auto _ : state) {
    for (uint64_t t = 0; t < kTriggersPerPass; ++t) {
      const uint64_t start = kFirst + t * kCols * kTicks;
      for (uint64_t n = 0; n < kNodes; ++n) {
        auto row = std::make_shared<NodeTrigMetaData>(indices.size(), kCols);
        DataResampler resampler;
        resampler.target = row;
        resampler.signalIndices = &indices;
        resampler.start = start;
        resampler.step = kTicks;
        resampler.cols = kCols;
        resampler.mode = 4;
        resampler.frequencyOut = &center;
        nodes[n]->accept(resampler);
        for (uint64_t s = 0; s < 2; ++s) {
          GridAccumulator& a = getGridAccumulator(accumulators, std::to_string(n * 2 + s), 1, kCols, false);
          SampleVector<CoreDouble>& out = outputs[n * 2 + s];
          writeGridRow(false, false, 0, 1, 0, out, a, *row, s == 0 ? x : y, 1, false, &row->values[s]);
        }
      }
    }
    benchmark::DoNotOptimize(outputs.data());
  }
  const double samples = static_cast<double>(state.iterations() * kTriggersPerPass * kNodes * kCols);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["refresh_hz"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTriggersPerPass), benchmark::Counter::kIsRate);
  state.counters["last_x"] = outputs[0][kCols - 1].value;
}
BENCHMARK(BM_TriggerAndGridPass)->Iterations(kIterations);

void BM_PlainRecordLoop(benchmark::State& state) {
  const auto nodes = makeNodes();
  std::vector<SampleVector<CoreDouble>> outputs(kNodes * 2, SampleVector<CoreDouble>(kCols));
  for (auto _ : state) {
    for (uint64_t t = 0; t < kTriggersPerPass; ++t) {
      const uint64_t chunk = t / (kTriggersPerPass / 2);
      const uint64_t first = (t % (kTriggersPerPass / 2)) * kCols;
      for (uint64_t n = 0; n < kNodes; ++n) {
        const auto& samples = (chunk == 0 ? nodes[n]->chunks().front() : nodes[n]->chunks().back())->samples;
        SampleVector<CoreDouble>& outX = outputs[n * 2];
        SampleVector<CoreDouble>& outY = outputs[n * 2 + 1];
        for (uint64_t i = 0; i < kCols; ++i) {
          const CoreDemodSample& s = samples[first + i];
          outX[i] = CoreDouble(s.timestamp, s.x);
          outY[i] = CoreDouble(s.timestamp, s.y);
        }
      }
    }
    benchmark::DoNotOptimize(outputs.data());
  }
  const double samples = static_cast<double>(state.iterations() * kTriggersPerPass * kNodes * kCols);
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.counters["refresh_hz"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTriggersPerPass), benchmark::Counter::kIsRate);
  state.counters["last_x"] = outputs[0][kCols - 1].value;
}
BENCHMARK(BM_PlainRecordLoop)->Iterations(kIterations);

}  // namespace
