// Streaming through the client session over loopback: demodulator samples polled into node trees,
// next to a plain socket read of the same stream from the same peer; and the processor time a
// polling client spends while nothing arrives, next to a blocking read with the same time-out.
//
// Streams (the second argument): 0, a backlog whose messages all repeat the same time stamps;
// 1, a backlog with consistently advancing time stamps; 2, advancing time stamps sent at real
// time (1 MSa/s), where both readers keep up and the figure to compare is the processor time per
// sample of the reading thread. Each repetition reads one whole stream. At real time a third side is a
// plain read that keeps what it reads, each receive behind the last over the span one poll's samples
// take, as a tree keeps them: what storing the samples costs at all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/support/DemodStreamPeer.h"
#include "connection/support/LoopbackPeer.h"
#include "session/ClientSession.h"
#include "session/PollingBenchmarkSupport.h"

namespace {

using namespace vexal;
using Clock = std::chrono::steady_clock;
using test::pollSeconds;
using test::setRates;

constexpr uint64_t streamBytes = uint64_t{512} << 20;
constexpr uint64_t realTimeBytes = uint64_t{64} << 20;
constexpr auto idleSpan = std::chrono::seconds(3);
constexpr int idleTimeoutMs = 100;

using test::threadCpuSeconds;

/// The stream of a benchmark's arguments: samples per message, then the stream's timing.
test::DemodStream streamOf(const benchmark::State& state) {
  const auto timing = static_cast<test::StreamTiming>(state.range(1));
  return test::DemodStream(static_cast<uint32_t>(state.range(0)),
                           timing == test::StreamTiming::realTime ? realTimeBytes : streamBytes, false, timing);
}

/// A session connected to `peer` and subscribed: the stream starts with the subscription's reply.
std::unique_ptr<ClientSession> subscribedSession(const test::LoopbackPeer& peer) {
  return test::subscribedSession(peer.port());
}

void BM_SessionPollsStreamIntoTrees(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  uint64_t arrived = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  for (auto _ : state) {
    test::LoopbackPeer peer([&stream](int socket) { stream.serve(socket); });
    auto session = subscribedSession(peer);
    const auto start = Clock::now();
    const double cpu = threadCpuSeconds();
    const uint64_t got = test::pollWholeStream(*session, stream);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    cpuSeconds += threadCpuSeconds() - cpu;
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    arrived += got;
    if (got != stream.samples()) state.SkipWithError("samples missing");
    session->disconnect();
  }
  setRates(state, arrived, seconds, cpuSeconds, stream);
  state.SetBytesProcessed(static_cast<int64_t>(arrived / stream.samplesPerMessage() * stream.messageBytes()));
}
BENCHMARK(BM_SessionPollsStreamIntoTrees)
    ->ArgsProduct({{1000, 50000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_PlainSocketReadsTheSameStream(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  const test::PlainReadTotals totals = test::timePlainReads(state, stream);
  setRates(state, totals.samples, totals.seconds, totals.cpuSeconds, stream);
  state.SetBytesProcessed(static_cast<int64_t>(totals.samples / stream.samplesPerMessage() * stream.messageBytes()));
}
BENCHMARK(BM_PlainSocketReadsTheSameStream)
    ->ArgsProduct({{1000, 50000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_PlainSocketKeepsWhatAPollHolds(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  // The bytes of one poll at the stream's rate, or of one message where that is more.
  const double samplesPerSecond = test::DemodStream::ticksPerSecond / test::DemodStream::ticksPerSample;
  const auto pollBytes = static_cast<size_t>(pollSeconds * samplesPerSecond) * test::DemodStream::recordBytes;
  const test::PlainReadTotals totals =
      test::timePlainReads(state, stream, std::max<size_t>(pollBytes, stream.messageBytes()));
  setRates(state, totals.samples, totals.seconds, totals.cpuSeconds, stream);
  state.SetBytesProcessed(static_cast<int64_t>(totals.samples / stream.samplesPerMessage() * stream.messageBytes()));
}
BENCHMARK(BM_PlainSocketKeepsWhatAPollHolds)
    ->ArgsProduct({{1000, 50000}, {static_cast<int64_t>(test::StreamTiming::realTime)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

/// Processor time of this thread per second of wall time while `wait` runs for the idle span.
template <typename Wait>
void measureIdle(benchmark::State& state, Wait&& wait) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    const double cpuBefore = threadCpuSeconds();
    const auto start = Clock::now();
    while (Clock::now() - start < idleSpan) wait();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    cpu += threadCpuSeconds() - cpuBefore;
    wall += elapsed;
  }
  state.counters["cpu_permille"] = benchmark::Counter(cpu / wall * 1000);
}

void BM_IdleSessionPolling(benchmark::State& state) {
  const test::DemodStream stream(1000, 0, true);
  test::LoopbackPeer peer([&stream](int socket) { stream.serve(socket); });
  auto session = subscribedSession(peer);
  session->poll(0.01, 10, 0);
  measureIdle(state, [&] { benchmark::DoNotOptimize(session->poll(1.0, idleTimeoutMs, 0)); });
  session->disconnect();
}
BENCHMARK(BM_IdleSessionPolling)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_IdleBlockingRead(benchmark::State& state) {
  const test::DemodStream stream(1000, 0, true);
  test::LoopbackPeer peer([&stream](int socket) { stream.serve(socket); });
  const int socket = test::DemodStream::connectPlain(peer.port());
  timeval timeout{0, idleTimeoutMs * 1000};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte;
  measureIdle(state, [&] { benchmark::DoNotOptimize(::recv(socket, &byte, 1, 0)); });
  ::close(socket);
}
BENCHMARK(BM_IdleBlockingRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
