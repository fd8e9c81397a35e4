// Benchmark support: a session subscribed to a streaming peer, polled as a client that hands each
// tree on at once, and the counters the polling benchmarks report.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "connection/support/DemodStreamPeer.h"
#include "nodes/qvData.h"
#include "nodes/records/SampleRecords.h"
#include "session/ClientSession.h"
#include "session/StreamOnlyConnection.h"

namespace vexal::test {

/// The session's polls: their recording time and time-out.
inline constexpr double pollSeconds = 0.005;
inline constexpr int64_t pollTimeoutMs = 5;

inline uint64_t demodSamples(const CoreNodeTree& tree) {
  uint64_t count = 0;
  for (const auto& [path, node] : tree)
    if (const auto* demod = dynamic_cast<const qvData<CoreDemodSample>*>(node.get()))
      for (const auto& chunk : demod->chunks()) count += chunk->samples.size();
  return count;
}

/// A session connected to the peer on `port` and subscribed: the stream starts with the subscription's reply.
inline std::unique_ptr<ClientSession> subscribedSession(uint16_t port) {
  static const StreamOnlyFactory factory;
  auto session = std::make_unique<ClientSession>("127.0.0.1", port, factory, QV_API_VERSION_6);
  session->connect();
  session->subscribe(DemodStream::path());
  return session;
}

/// Short polls until `samples` have arrived, as a client that hands each tree on at once; the last one
/// ends soon after them. The samples that arrived.
inline uint64_t pollSamples(ClientSession& session, uint64_t samples) {
  uint64_t got = 0;
  for (int idle = 0; got < samples && idle < 100;) {
    const uint64_t polled = demodSamples(session.poll(pollSeconds, pollTimeoutMs, 0));
    got += polled;
    idle = polled == 0 ? idle + 1 : 0;
  }
  return got;
}

/// Short polls until the whole stream is in. The samples that arrived.
inline uint64_t pollWholeStream(ClientSession& session, const DemodStream& stream) {
  return pollSamples(session, stream.samples());
}

inline void setRates(benchmark::State& state, uint64_t samples, double seconds, double cpuSeconds,
                     const DemodStream& stream) {
  state.counters["Msamples/s"] = benchmark::Counter(static_cast<double>(samples) / seconds / 1e6);
  state.counters["cpu_ns/sample"] = benchmark::Counter(samples ? cpuSeconds * 1e9 / static_cast<double>(samples) : 0);
  state.counters["arrived"] =
      benchmark::Counter(static_cast<double>(samples) / static_cast<double>(state.iterations()));
  state.counters["samples/msg"] = stream.samplesPerMessage();
}

}  // namespace vexal::test
