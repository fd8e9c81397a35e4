// Throughput of the receive path without sockets: framing a demodulator stream and decoding its events.
#include <benchmark/benchmark.h>

#include <memory>

#include "connection/binmsg/NodeDataDecoder.h"
#include "connection/binmsg/framing/StateEngine.h"
#include "connection/support/BlockBuilder.h"

namespace {

using namespace vexal;

// Fixed counts, so that runs of two builds compared in interleaved processes do the same work.
constexpr int64_t kStreamIterations = 3000;
constexpr int64_t kLargePayloadIterations = 100;

/// One receive of 1 MiB filled with 64-sample demodulator messages, as a stream would deliver it.
test::Bytes demodReceive() {
  test::Bytes stream;
  const auto message =
      test::plainBlock(15, 0, test::nodeDataPayload(3, 64, "/dev1234/demods/0/sample", test::patternBytes(64 * 64, 3)));
  while (stream.size() + message.size() <= 0x100000) test::putBytes(stream, message);
  return stream;
}

void BM_FrameAndDecodeDemodStream(benchmark::State& state) {
  const test::Bytes stream = demodReceive();
  auto event = std::make_unique<QVEvent>();
  session_protocol::StateEngine engine(0x8000);
  ReadBuffer buffer;
  for (auto _ : state) {
    SessionRawQueue queue;
    buffer.assign(stream.data(), stream.size());
    engine.process(buffer, queue, 0);
    for (const auto& message : queue) ApiDeserializer::fillEvent(message, *event);
    benchmark::DoNotOptimize(event->data[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameAndDecodeDemodStream)->Iterations(kStreamIterations);

/// Frames `stream` cut into receives of `state.range(0)` bytes, each into a buffer of its own as the
/// receive pool gives them, and hands the gathered payloads back after each pass.
void frameInReceives(benchmark::State& state, const test::Bytes& stream) {
  const size_t piece = static_cast<size_t>(state.range(0));
  session_protocol::StateEngine engine(0x8000);
  std::vector<std::unique_ptr<ReadBuffer>> buffers;
  for (size_t at = 0; at < stream.size(); at += piece) buffers.push_back(std::make_unique<ReadBuffer>());
  for (auto _ : state) {
    SessionRawQueue queue;
    size_t index = 0;
    for (size_t at = 0; at < stream.size(); at += piece, ++index) {
      buffers[index]->assign(stream.data() + at, std::min(piece, stream.size() - at));
      engine.process(*buffers[index], queue, static_cast<uint16_t>(index));
    }
    for (const auto& message : queue)
      if (message.bufferId >= 0x8000) engine.releaseTemporary(message.bufferId);
    benchmark::DoNotOptimize(queue.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_FrameStreamSplitInSmallReceives(benchmark::State& state) { frameInReceives(state, demodReceive()); }
BENCHMARK(BM_FrameStreamSplitInSmallReceives)->Arg(1500)->Arg(65536)->Iterations(kStreamIterations);

/// Vector reads and scope shots: four payloads of 4 MB each.
test::Bytes largePayloads() {
  test::Bytes stream;
  for (int i = 0; i < 4; ++i)
    test::putBytes(stream, test::plainBlock(15, 0,
                                            test::nodeDataPayload(67, 1, "/dev1234/awgs/0/waveform/waves/0",
                                                                  test::patternBytes(4'000'000, i))));
  return stream;
}

/// Large payloads that come in receives of the given size, gathered into one store each; the stores
/// are reused from the second pass on.
void BM_FrameLargePayloadsSplitAcrossReceives(benchmark::State& state) { frameInReceives(state, largePayloads()); }
BENCHMARK(BM_FrameLargePayloadsSplitAcrossReceives)->Arg(65536)->Arg(0x100000)->Iterations(kLargePayloadIterations);

/// A receive filled once and handed to the parser again on every pass.
class ReplayedReceive : public ReadBuffer {
 public:
  using ReadBuffer::setReceived;
};

/// The same payloads as the first ones of a connection: every pass has a parser of its own, whose
/// stores grow from nothing, and gives everything back at its end. The receives are filled before.
void BM_FirstLargePayloadsOfAConnection(benchmark::State& state) {
  const test::Bytes stream = largePayloads();
  const size_t piece = static_cast<size_t>(state.range(0));
  std::vector<std::unique_ptr<ReplayedReceive>> buffers;
  for (size_t at = 0; at < stream.size(); at += piece) {
    buffers.push_back(std::make_unique<ReplayedReceive>());
    buffers.back()->assign(stream.data() + at, std::min(piece, stream.size() - at));
  }
  for (auto _ : state) {
    session_protocol::StateEngine engine(0x8000);
    SessionRawQueue queue;
    for (size_t index = 0; index < buffers.size(); ++index) {
      buffers[index]->setReceived(std::min(piece, stream.size() - index * piece));
      engine.process(*buffers[index], queue, static_cast<uint16_t>(index));
    }
    benchmark::DoNotOptimize(queue.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FirstLargePayloadsOfAConnection)->Arg(65536)->Arg(0x100000)->Iterations(kLargePayloadIterations);

/// The first large payloads of a process, in one pass: run it alone in a process of its own
/// (--benchmark_filter=FirstLargePayloadsOfAProcess), whose allocator holds no freed memory yet.
void BM_FirstLargePayloadsOfAProcess(benchmark::State& state) { BM_FirstLargePayloadsOfAConnection(state); }
BENCHMARK(BM_FirstLargePayloadsOfAProcess)->Arg(65536)->Iterations(1);

}  // namespace
