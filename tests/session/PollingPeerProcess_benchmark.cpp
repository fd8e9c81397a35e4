// Streaming from a peer in a process of its own, as a data server always is: demodulator samples
// polled by the session into node trees, next to a plain socket read of the same stream. Each side
// counts what its whole process used while it read (the peer is no part of it): processor time and
// page faults per sample.
//
// Streams (the second argument): 1, a backlog sent as fast as the reader takes it (the rate ratio
// is the figure); 2, real time (1 MSa/s), which both readers keep up with (the processor time ratio
// is the figure); 3, real time after the reader paused for two seconds once subscribed: it drains
// what piled up meanwhile, then keeps up. Each repetition reads one whole stream from a peer started
// for it.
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

/// Runs `read(port)` against a peer process of `stream` in every iteration, timed from the end of the
/// pause where the shape has one; `read` returns the samples that arrived.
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
    const bool done = read(peer, [&](auto&& reading) {
      if (shapeOf(state) == Shape::pauseThenDrain) std::this_thread::sleep_for(pause);
      const test::ProcessUsage before = test::ProcessUsage::now();
      const auto start = Clock::now();
      arrived = reading();
      elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      used = test::ProcessUsage::now() - before;
    });
    if (!done) {
      state.SkipWithError("connect failed");
      break;
    }
    state.SetIterationTime(elapsed);
    totals.add(arrived, elapsed, used);
    if (arrived != stream.samples()) state.SkipWithError("samples missing");
  }
  totals.report(state, stream);
}

void BM_SessionPollsStreamOfPeerProcess(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  timeReads(state, stream, [&stream](test::PeerProcess& peer, auto&& measure) {
    auto session = test::subscribedSession(peer.port());
    peer.markConnected();
    measure([&] { return test::pollWholeStream(*session, stream); });
    session->disconnect();
    return true;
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
  timeReads(state, stream, [&](test::PeerProcess& peer, auto&& measure) {
    const int socket = test::DemodStream::connectPlain(peer.port());
    if (socket < 0) return false;
    peer.markConnected();
    measure([&] {
      return test::readPlainly(socket, stream, buffer).bytes / stream.messageBytes() * stream.samplesPerMessage();
    });
    ::close(socket);
    return true;
  });
}
BENCHMARK(BM_PlainSocketReadsStreamOfPeerProcess)
    ->ArgsProduct({{1000, 50000}, {1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
