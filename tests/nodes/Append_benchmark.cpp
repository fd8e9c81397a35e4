// Throughput of appending demodulator events to nodes as a poll fills them, next to memcpy of the same bytes.
//
// Both sides read the same prepared stream (time stamps written before any timing) and write into
// fresh memory for every poll window: the node is made as a poll makes it and dropped when the
// window is full, the memcpy side allocates a buffer of the window's size and frees it. The "Kept"
// pair polls again into a tree the caller keeps, next to memcpy into a buffer kept as well: both
// are filled once before the timing, so both write into memory they have touched. The "KeptFresh"
// pair fills a kept node and a kept buffer that are new for every window, made before the timing:
// both write into memory nobody has touched yet.
// Compare each Append figure with the Memcpy figure of the same argument (medians of interleaved
// repetitions: tests/support/benchmark_ratios.py).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "nodes/qvData.h"
#include "nodes/records/EventPayload.h"
#include "qvAPI.h"

namespace {

using namespace vexal;

constexpr std::size_t kStride = CoreDemodSample::kEventStride;
constexpr uint64_t kTicksPerSample = 10;
constexpr double kTimeBase = 1.0 / 210e6;

// Buffers of a mebibyte and more are mapped afresh by every allocation and given back when freed, on
// both sides alike: without this the allocator's adaptive threshold hands back heap memory a previous
// window touched, or not, depending on the order in which the benchmarks run.
[[maybe_unused]] const int kFreshLargeBuffers = mallopt(M_MMAP_THRESHOLD, 1 << 20);

/// A demodulator stream of `samples` records 10 ticks apart, cut into events of `perEvent` samples
/// that point into it one after the other, as the connection hands them over.
class PreparedStream {
 public:
  PreparedStream(std::size_t samples, std::size_t perEvent)
      : bytes_(samples * kStride),
        perEvent_(perEvent),
        event_(std::make_unique<QVEvent>()) {
    data_.reset(static_cast<uint8_t*>(std::malloc(bytes_)));
    for (std::size_t i = 0; i < samples; ++i) {
      const uint64_t ts = 1000 + kTicksPerSample * i;
      const double x = 1.0 * static_cast<double>(i);
      std::memset(data_.get() + i * kStride, 0, kStride);
      std::memcpy(data_.get() + i * kStride, &ts, sizeof ts);
      std::memcpy(data_.get() + i * kStride + 8, &x, sizeof x);
    }
    event_->valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event_->count = static_cast<uint32_t>(perEvent);
    std::memset(event_->path, 0, sizeof event_->path);
    std::strcpy(event_->path, "/dev1234/demods/0/sample");
  }

  std::size_t events() const { return bytes_ / (perEvent_ * kStride); }
  std::size_t eventBytes() const { return perEvent_ * kStride; }
  std::size_t windowBytes() const { return events() * eventBytes(); }
  const uint8_t* eventData(std::size_t index) const { return data_.get() + index * eventBytes(); }
  /// The payload of event `index`: the shared event header with its value pointing into the stream.
  EventPayload payload(std::size_t index) {
    event_->value = const_cast<uint8_t*>(eventData(index));
    return EventPayload(*event_, eventBytes());
  }
  /// The recording time whose samples fill the stream once.
  double windowSeconds() const { return static_cast<double>(events() * perEvent_) * kTicksPerSample * kTimeBase; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::size_t bytes_;
  std::size_t perEvent_;
  std::unique_ptr<uint8_t, Free> data_;
  std::unique_ptr<QVEvent> event_;
};

/// A node as a poll makes it for a stream's first event: one chunk, the device's time base, the poll's
/// switches and the recording time.
std::unique_ptr<qvData<CoreDemodSample>> pollNode(double windowSeconds, bool detect) {
  auto node = std::make_unique<qvData<CoreDemodSample>>(true);
  node->resizeChunks(1);
  node->setTimeBase(kTimeBase);
  node->setDetectLoss(detect);
  node->setExpectedWindow(windowSeconds);
  return node;
}

// The window of the per-event benchmarks: 100,000 samples, or twenty events when they are larger.
std::size_t eventWindow(std::size_t perEvent) { return std::max<std::size_t>(100000, 20 * perEvent); }

void setCounters(benchmark::State& state, std::size_t samples) {
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.SetBytesProcessed(static_cast<int64_t>(samples * kStride));
}

// One event per iteration. Arguments: samples per event, loss detection on.
void BM_AppendEvent(benchmark::State& state) {
  const auto perEvent = static_cast<std::size_t>(state.range(0));
  PreparedStream stream(eventWindow(perEvent), perEvent);
  std::unique_ptr<qvData<CoreDemodSample>> node;
  std::size_t next = stream.events();
  std::size_t appended = 0;
  for (auto _ : state) {
    if (next == stream.events()) {
      node = pollNode(stream.windowSeconds(), state.range(1) != 0);
      next = 0;
    }
    node->appendData(stream.payload(next++));
    appended += perEvent;
  }
  if (node && node->lastDataChunk().samples.size() != next * perEvent) state.SkipWithError("the node lost samples");
  setCounters(state, appended);
}
BENCHMARK(BM_AppendEvent)->Args({100, 0})->Args({1000, 0})->Args({1000, 1})->Args({50000, 0});

// The same events copied into a fresh buffer per window.
void BM_MemcpyEvent(benchmark::State& state) {
  const auto perEvent = static_cast<std::size_t>(state.range(0));
  PreparedStream stream(eventWindow(perEvent), perEvent);
  std::unique_ptr<uint8_t, void (*)(void*)> buffer(nullptr, std::free);
  std::size_t next = stream.events();
  std::size_t appended = 0;
  for (auto _ : state) {
    if (next == stream.events()) {
      buffer.reset(static_cast<uint8_t*>(std::malloc(stream.windowBytes())));
      next = 0;
    }
    std::memcpy(buffer.get() + next * stream.eventBytes(), stream.eventData(next), stream.eventBytes());
    ++next;
    appended += perEvent;
    benchmark::DoNotOptimize(buffer.get());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_MemcpyEvent)->Arg(100)->Arg(1000)->Arg(50000);

// One whole poll window per iteration, in events of 1000 samples. Argument: samples in the window.
void BM_AppendWindow(benchmark::State& state) {
  PreparedStream stream(static_cast<std::size_t>(state.range(0)), 1000);
  std::size_t appended = 0;
  for (auto _ : state) {
    auto node = pollNode(stream.windowSeconds(), false);
    for (std::size_t i = 0; i < stream.events(); ++i) node->appendData(stream.payload(i));
    appended += node->lastDataChunk().samples.size();
    benchmark::DoNotOptimize(node->lastDataChunk().samples.data());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_AppendWindow)->Arg(100000)->Arg(1000000)->UseRealTime();

// The same window copied into a fresh buffer of the window's size.
void BM_MemcpyWindow(benchmark::State& state) {
  PreparedStream stream(static_cast<std::size_t>(state.range(0)), 1000);
  std::size_t appended = 0;
  for (auto _ : state) {
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(static_cast<uint8_t*>(std::malloc(stream.windowBytes())),
                                                     std::free);
    for (std::size_t i = 0; i < stream.events(); ++i)
      std::memcpy(buffer.get() + i * stream.eventBytes(), stream.eventData(i), stream.eventBytes());
    appended += stream.events() * 1000;
    benchmark::DoNotOptimize(buffer.get());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_MemcpyWindow)->Arg(100000)->Arg(1000000)->UseRealTime();

// A tree kept across polls: the node's last chunk is emptied, keeping its storage, and filled again.
void BM_AppendWindowKept(benchmark::State& state) {
  PreparedStream stream(static_cast<std::size_t>(state.range(0)), 1000);
  auto node = pollNode(stream.windowSeconds(), false);
  for (std::size_t i = 0; i < stream.events(); ++i) node->appendData(stream.payload(i));
  std::size_t appended = 0;
  for (auto _ : state) {
    node->clearLastBuffer();
    for (std::size_t i = 0; i < stream.events(); ++i) node->appendData(stream.payload(i));
    appended += node->lastDataChunk().samples.size();
    benchmark::DoNotOptimize(node->lastDataChunk().samples.data());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_AppendWindowKept)->Arg(100000)->Arg(1000000)->UseRealTime();

// The same window copied into a buffer kept across windows.
void BM_MemcpyWindowKept(benchmark::State& state) {
  PreparedStream stream(static_cast<std::size_t>(state.range(0)), 1000);
  std::vector<uint8_t> buffer(stream.windowBytes());
  std::size_t appended = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < stream.events(); ++i)
      std::memcpy(buffer.data() + i * stream.eventBytes(), stream.eventData(i), stream.eventBytes());
    appended += stream.events() * 1000;
    benchmark::DoNotOptimize(buffer.data());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_MemcpyWindowKept)->Arg(100000)->Arg(1000000)->UseRealTime();

using Clock = std::chrono::steady_clock;

// A kept tree's node made new for every window before the timing: the window fills storage nobody
// has touched.
void BM_AppendWindowKeptFresh(benchmark::State& state) {
  PreparedStream stream(static_cast<std::size_t>(state.range(0)), 1000);
  std::size_t appended = 0;
  for (auto _ : state) {
    auto node = pollNode(stream.windowSeconds(), false);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < stream.events(); ++i) node->appendData(stream.payload(i));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    appended += node->lastDataChunk().samples.size();
    benchmark::DoNotOptimize(node->lastDataChunk().samples.data());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_AppendWindowKeptFresh)->Arg(100000)->Arg(1000000)->UseManualTime();

// The same window copied into a buffer allocated for every window before the timing and not touched.
void BM_MemcpyWindowKeptFresh(benchmark::State& state) {
  PreparedStream stream(static_cast<std::size_t>(state.range(0)), 1000);
  std::size_t appended = 0;
  for (auto _ : state) {
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(static_cast<uint8_t*>(std::malloc(stream.windowBytes())),
                                                     std::free);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < stream.events(); ++i)
      std::memcpy(buffer.get() + i * stream.eventBytes(), stream.eventData(i), stream.eventBytes());
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    appended += stream.events() * 1000;
    benchmark::DoNotOptimize(buffer.get());
  }
  setCounters(state, appended);
}
BENCHMARK(BM_MemcpyWindowKeptFresh)->Arg(100000)->Arg(1000000)->UseManualTime();

}  // namespace
