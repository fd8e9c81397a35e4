// Samples per second through a sweep point's statistics, against a bare pass over the same samples.
//
// Run: build/tests/modules/sweeper/sweeper_statistics_benchmark --benchmark_repetitions=5
//      --benchmark_report_aggregates_only=true
// Compare the medians' items_per_second of BM_DemodStatistics and BM_DemodSumsReference: the
// statistics add the running mean, deviation, r and the phase angle per sample; the reference only
// sums x, y, x² and y². The statistics should stay far above the few million samples per second
// that a demodulator stream brings, so that polling, not averaging, limits a sweep.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "modules/sweeper/EventStatistics.h"
#include "qvAPITypes.h"

namespace {

using namespace vexal;

constexpr std::uint32_t kSamples = QV_MAX_EVENT_SIZE / sizeof(QVDemodSample);

// A full event of demodulator samples with noise, as a poll delivers it.
std::unique_ptr<QVEvent> demodEvent() {
  auto event = std::make_unique<QVEvent>();
  event->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
  event->count = kSamples;
  event->value = event->data;
  std::mt19937_64 random(1);
  std::normal_distribution<double> noise(1e-3, 1e-4);
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    QVDemodSample s{};
    s.timeStamp = 1000 + i;
    s.x = noise(random);
    s.y = noise(random);
    s.frequency = 1e5;
    std::memcpy(event->data + i * sizeof s, &s, sizeof s);
  }
  return event;
}

void BM_DemodStatistics(benchmark::State& state) {
  const auto event = demodEvent();
  auto stats = makeEventStatistics(QV_VALUE_TYPE_DEMOD_SAMPLE, 0, 0, true);
  for (auto _ : state) {
    stats->reset();
    stats->setSampleIndex(0);
    benchmark::DoNotOptimize(stats->update(*event, 0, UINT64_MAX));
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DemodStatistics)->MinTime(1.0);

void BM_DemodSumsReference(benchmark::State& state) {
  const auto event = demodEvent();
  for (auto _ : state) {
    double sums[4] = {0, 0, 0, 0};
    for (std::uint32_t i = 0; i < kSamples; ++i) {
      QVDemodSample s;
      std::memcpy(&s, event->data + i * sizeof s, sizeof s);
      sums[0] += s.x;
      sums[1] += s.y;
      sums[2] += s.x * s.x;
      sums[3] += s.y * s.y;
    }
    benchmark::DoNotOptimize(sums);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_DemodSumsReference)->MinTime(1.0);

}  // namespace
