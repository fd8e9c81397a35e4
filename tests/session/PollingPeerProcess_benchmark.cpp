// Streaming from a peer in a process of its own, as a data server always is: demodulator samples
// polled by the session into node trees, next to a plain socket read of the same stream. Each side
// counts what its whole process used while it read (the peer is no part of it): processor time and
// page faults per sample.
//
// Streams (the second argument): 1, a backlog sent as fast as the reader takes it (the rate ratio
// is the figure); 2, real time (1 MSa/s), which both readers keep up with (the processor time ratio
// is the figure); 3, real time after the reader paused for two seconds: it drains what piled up
// meanwhile, then keeps up. Each repetition reads one whole stream from a peer started for it; the
// stream's first samples are read before the timing starts (and before the pause), as by a client that
// has been streaming for a while: what its first poll sets up once is no figure of streaming.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "connection/support/DemodStreamPeer.h"
#include "session/ClientSession.h"
#include "session/PeerProcess.h"
#include "session/PollingBenchmarkSupport.h"

namespace {

using namespace vexal;
using Clock = std::chrono::steady_clock;

constexpr uint64_t backlogBytes = uint64_t{512} << 20;
constexpr uint64_t realTimeBytes = uint64_t{64} << 20;
constexpr auto pause = std::chrono::seconds(2);
// Three seconds of the stream: two of them pile up during the pause.
constexpr uint64_t pausedStreamBytes = uint64_t{192} << 20;

// Samples read before the timing starts: a fifth of a second at real time.
constexpr uint64_t warmUpSamples = 200000;

enum class Shape { backlog = 1, realTime = 2, pauseThenDrain = 3 };

Shape shapeOf(const benchmark::State& state) { return static_cast<Shape>(state.range(1)); }

test::DemodStream streamOf(const benchmark::State& state) {
  const auto samplesPerMessage = static_cast<uint32_t>(state.range(0));
  switch (shapeOf(state)) {
  case Shape::backlog:
    return test::DemodStream(samplesPerMessage, backlogBytes, false, test::StreamTiming::advancingStamps);
  case Shape::realTime: return test::DemodStream(samplesPerMessage, realTimeBytes, false, test::StreamTiming::realTime);
  case Shape::pauseThenDrain: break;
  }
  return test::DemodStream(samplesPerMessage, pausedStreamBytes, false, test::StreamTiming::realTime);
}

/// What the reads of one benchmark added up to.
struct Totals {
  uint64_t samples = 0;
  double seconds = 0;
  test::ProcessUsage used;

  void add(uint64_t arrived, double elapsed, const test::ProcessUsage& usage) {
    samples += arrived;
    seconds += elapsed;
    used.cpuSeconds += usage.cpuSeconds;
    used.pageFaults += usage.pageFaults;
  }
  void report(benchmark::State& state, const test::DemodStream& stream) const {
    test::setRates(state, samples, seconds, used.cpuSeconds, stream);
    state.counters["faults/Msample"] =
        benchmark::Counter(samples ? static_cast<double>(used.pageFaults) * 1e6 / static_cast<double>(samples) : 0);
    state.SetBytesProcessed(static_cast<int64_t>(samples / stream.samplesPerMessage() * stream.messageBytes()));
  }
};

/// Runs `read(peer, measure)` against a peer process of `stream` in every iteration; `read` takes the
/// warm-up samples, then hands `measure` the reading of the rest, which returns the samples it read and
/// is timed from the end of the pause where the shape has one. `read` returns the samples it read before.
template <typename Read>
void timeReads(benchmark::State& state, const test::DemodStream& stream, Read&& read) {
  Totals totals;
  for (auto _ : state) {
    test::PeerProcess peer(VEXAL_DEMOD_STREAM_PEER, stream);
    if (peer.port() == 0) {
      state.SkipWithError("the peer did not start");
      break;
    }
    uint64_t arrived = 0;
    double elapsed = 0;
    test::ProcessUsage used;
    const int64_t before = read(peer, [&](auto&& reading) {
      if (shapeOf(state) == Shape::pauseThenDrain) std::this_thread::sleep_for(pause);
      const test::ProcessUsage start = test::ProcessUsage::now();
      const auto startTime = Clock::now();
      arrived = reading();
      elapsed = std::chrono::duration<double>(Clock::now() - startTime).count();
      used = test::ProcessUsage::now() - start;
    });
    if (before < 0) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(elapsed);
    totals.add(arrived, elapsed, used);
    if (static_cast<uint64_t>(before) + arrived != stream.samples()) state.SkipWithError("samples missing");
  }
  totals.report(state, stream);
}

void BM_SessionPollsStreamOfPeerProcess(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  timeReads(state, stream, [&stream](test::PeerProcess& peer, auto&& measure) {
    auto session = test::subscribedSession(peer.port());
    peer.markConnected();
    const uint64_t before = test::pollSamples(*session, warmUpSamples);
    measure([&] { return test::pollSamples(*session, stream.samples() - before); });
    session->disconnect();
    return static_cast<int64_t>(before);
  });
}
BENCHMARK(BM_SessionPollsStreamOfPeerProcess)
    ->ArgsProduct({{1000, 50000}, {1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_PlainSocketReadsStreamOfPeerProcess(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  std::vector<char> buffer(test::plainReceiveBytes);
  // The warm-up in whole messages, as the session's polls take them.
  const uint64_t warmUpBytes =
      (warmUpSamples + stream.samplesPerMessage() - 1) / stream.samplesPerMessage() * stream.messageBytes();
  const auto samplesIn = [&stream](uint64_t bytes) {
    return bytes / stream.messageBytes() * stream.samplesPerMessage();
  };
  timeReads(state, stream, [&](test::PeerProcess& peer, auto&& measure) -> int64_t {
    const int socket = test::DemodStream::connectPlain(peer.port());
    if (socket < 0) return -1;
    peer.markConnected();
    const uint64_t before = test::readPlainly(socket, warmUpBytes, buffer).bytes;
    measure([&] { return samplesIn(test::readPlainly(socket, stream.streamBytes() - before, buffer).bytes); });
    ::close(socket);
    return static_cast<int64_t>(samplesIn(before));
  });
}
BENCHMARK(BM_PlainSocketReadsStreamOfPeerProcess)
    ->ArgsProduct({{1000, 50000}, {1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
