// Samples per second through an edge detector over full events of demodulator records, next to a
// plain loop that reads the same bytes and finds the same rising crossings.
//
// Run: /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/trigger/trigger_benchmark
//        BM_EdgeDetector/0:BM_PlainCrossingLoop BM_EdgeDetector/1:BM_PlainCrossingLoop
// It prints the medians of interleaved repetitions and their ratio (the detector's throughput over
// the plain loop's) with its spread; the detector should reach at least half of the plain loop.
// Argument 0: the trigger signal unfiltered (the default); 1: low-passed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "nodes/records/EventPayload.h"
#include "qvAPI.h"
#include "trigger/LevelTriggers.h"

namespace {

using namespace vexal;

constexpr std::uint32_t kSamples = QV_MAX_EVENT_SIZE / sizeof(QVDemodSample);
constexpr double kTimeBase = 1.0 / 60e6;
constexpr std::uint64_t kInterval = 3750;  // 16 kSa/s
constexpr int kIterations = 400;

// A full event of demodulator samples: a 50 Hz sine with noise, as a poll delivers it; successive
// calls continue the time stamps, so the detector sees one stream.
class DemodStream {
 public:
  DemodStream() : event_(std::make_unique<QVEvent>()) {
    event_->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event_->count = kSamples;
    event_->value = event_->data;
    std::mt19937_64 random(1);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
      QVDemodSample s{};
      s.x = std::sin(2 * 3.141592653589793 * 50.0 * i * kInterval * kTimeBase) + noise(random);
      s.y = noise(random);
      s.frequency = 1e5;
      std::memcpy(event_->data + i * sizeof s, &s, sizeof s);
    }
  }

  // Stamps the event as the next block of the stream.
  const QVEvent& next() {
    for (std::uint32_t i = 0; i < kSamples; ++i) {
      const std::uint64_t t = time_ + i * kInterval;
      std::memcpy(event_->data + i * sizeof(QVDemodSample), &t, sizeof t);
    }
    time_ += kSamples * kInterval;
    return *event_;
  }

 private:
  std::unique_ptr<QVEvent> event_;
  std::uint64_t time_ = 1000000;
};

void BM_EdgeDetector(benchmark::State& state) {
  DemodStream stream;
  TriggerSettings settings(0);
  settings.source = 0;
  settings.holdoffTime = 0.0;
  settings.bandwidth = state.range(0) == 0 ? 0.0 : 200.0;
  qvAnalogTrigger<CoreDemodSample> detector(kTimeBase, &settings);
  TriggerList triggers;
  SampleVector<CoreDouble> signal;
  std::uint64_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const EventPayload event(stream.next(), QV_MAX_EVENT_SIZE);
    triggers.clear();
    signal.clear();
    state.ResumeTiming();
    detector.process(event, triggers, 1000000, 0);
    detector.takeTriggerSignal(signal);
    found += triggers.size();
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
  state.counters["triggers"] = static_cast<double>(found);
}
BENCHMARK(BM_EdgeDetector)->Arg(0)->Arg(1)->Iterations(kIterations);

void BM_PlainCrossingLoop(benchmark::State& state) {
  DemodStream stream;
  std::vector<std::uint64_t> crossings;
  std::uint64_t found = 0;
  double previous = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const QVEvent& event = stream.next();
    crossings.clear();
    state.ResumeTiming();
    for (std::uint32_t i = 0; i < kSamples; ++i) {
      QVDemodSample s;
      std::memcpy(&s, event.data + i * sizeof s, sizeof s);
      if (previous <= 0.0 && s.x > 0.0) crossings.push_back(s.timeStamp);
      previous = s.x;
    }
    found += crossings.size();
    benchmark::DoNotOptimize(crossings.data());
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
  state.counters["triggers"] = static_cast<double>(found);
}
BENCHMARK(BM_PlainCrossingLoop)->Iterations(kIterations);

}  // namespace
