// Streaming throughput over loopback: demodulator samples delivered by the connection's poll, next to
// a plain socket read of the same byte stream from the same peer. Both count what actually arrived.
// The argument picks the stream: 0, every message with the same time stamps; 1, time stamps that
// advance consistently from message to message.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "connection/binmsg/BinmsgConnection.h"
#include "connection/support/DemodStreamPeer.h"
#include "connection/support/LoopbackPeer.h"

namespace {

using namespace vexal;
using Clock = std::chrono::steady_clock;

// Times how fast a whole stream of samples gets through the connection, with a fresh peer and
// connection for each iteration. The two poll benchmarks share one loop and differ only in the
// poll call handed to it, while the plain read leaves its timing to a test helper. All three
// derive bytes and sample rate from the samples counted, so their figures compare directly.
constexpr uint32_t samplesPerMessage = 1000;
// 256 MiB; the 64-bit operand keeps the shift and the products built on it out of 32-bit range
// limits.
constexpr uint64_t streamBytes = uint64_t{256} << 20;

test::DemodStream streamOf(const benchmark::State& state) {
  return test::DemodStream(samplesPerMessage, streamBytes, false, static_cast<test::StreamTiming>(state.range(0)));
}

// Connecting, subscribing and disconnecting stay outside the timed span, which runs from the first
// poll to the last sample.
template <typename Poll>
void pollStream(benchmark::State& state, Poll&& poll) {
  const test::DemodStream stream = streamOf(state);
  auto event = std::make_unique<QVEvent>();
  uint64_t samples = 0;
  double seconds = 0;
  for (auto _ : state) {
    test::LoopbackPeer peer([&stream](int socket) { stream.serve(socket); });
    BinmsgConnection connection;
    connection.connect("127.0.0.1", peer.port(), QV_API_VERSION_6);
    connection.subscribe(test::DemodStream::path(), true);
    const auto start = Clock::now();
    uint64_t got = 0;
    while (got < stream.samples()) {
      poll(connection, *event);
      // An event without a value ends the loop early, so a stream that stalls is reported as
      // missing samples below instead of being polled for ever.
      if (event->valueType == 0) break;
      got += event->count;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Takes effect through UseManualTime at the registration.
    state.SetIterationTime(elapsed);
    seconds += elapsed;
    samples += got;
    if (got != stream.samples()) state.SkipWithError("samples missing");
    connection.disconnect();
  }
  // The division comes first and drops a partial message: 2500 samples count as the bytes of 2
  // messages.
  state.SetBytesProcessed(static_cast<int64_t>(samples / samplesPerMessage * stream.messageBytes()));
  state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(samples) / seconds / 1e6);
}

void BM_PollDemodStream(benchmark::State& state) {
  pollStream(state, [](BinmsgConnection& connection, QVEvent& event) { connection.poll(event, 1000); });
}
BENCHMARK(BM_PollDemodStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Same loop as above with pollInPlace, so a difference between the two results comes from the poll
// call.
void BM_PollDemodStreamInPlace(benchmark::State& state) {
  pollStream(state, [](BinmsgConnection& connection, QVEvent& event) { connection.pollInPlace(event, 1000); });
}
BENCHMARK(BM_PollDemodStreamInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PlainSocketReadOfTheSameStream(benchmark::State& state) {
  const test::DemodStream stream = streamOf(state);
  const test::PlainReadTotals totals = test::timePlainReads(state, stream);
  state.SetBytesProcessed(static_cast<int64_t>(totals.samples / samplesPerMessage * stream.messageBytes()));
  state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(totals.samples) / totals.seconds / 1e6);
}
BENCHMARK(BM_PlainSocketReadOfTheSameStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
