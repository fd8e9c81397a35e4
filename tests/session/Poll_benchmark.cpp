// Throughput of a session poll turning a demodulator stream into a node tree, next to the same
// events received and copied into a fresh buffer of the window's size.
//
// The connection hands over prepared events (time stamps written before any timing) by copying
// each into the session's event buffer, as a decoding connection does; the comparison pays the
// same copy. The session's clock advances by each event's duration, so the recording time spans
// the window exactly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "session/ClientSession.h"
#include "session/FakeConnection.h"

namespace vexal {
namespace {

constexpr std::size_t kStride = 64;
constexpr uint64_t kTicksPerSample = 10;
constexpr double kTimeBase = 1.0 / 60e6;
constexpr const char* kPath = "/dev1234/demods/0/sample";

/// Hands out one window of a demodulator stream, in events of a fixed size, then starts over.
class StreamConnection : public test::FakeConnection {
 public:
  StreamConnection(std::size_t samples, std::size_t perEvent) : perEvent_(perEvent), stream_(samples * kStride) {
    for (std::size_t i = 0; i < samples; ++i) {
      const uint64_t ts = 1000 + kTicksPerSample * i;
      const double x = static_cast<double>(i);
      std::memcpy(stream_.data() + i * kStride, &ts, sizeof ts);
      std::memcpy(stream_.data() + i * kStride + 8, &x, sizeof x);
    }
    doubles["/dev1234/system/properties/timebase"] = kTimeBase;
  }

  std::size_t events() const { return stream_.size() / eventBytes(); }
  std::size_t eventBytes() const { return perEvent_ * kStride; }
  int64_t eventNanoseconds() const { return static_cast<int64_t>(perEvent_ * kTicksPerSample * kTimeBase * 1e9); }
  double windowSeconds() const { return static_cast<double>(events() * eventNanoseconds()) * 1e-9; }
  void restart() { next_ = 0; }

  void poll(QVEvent& event, uint32_t) override {
    now += eventNanoseconds();
    if (next_ == events()) {
      event.valueType = 0;
      event.count = 0;
      return;
    }
    event.valueType = QV_VALUE_TYPE_DEMOD_SAMPLE;
    event.count = static_cast<uint32_t>(perEvent_);
    std::strncpy(event.path, kPath, sizeof event.path);
    std::memcpy(event.data, stream_.data() + next_++ * eventBytes(), eventBytes());
  }

  int64_t now = 0;

 private:
  std::size_t perEvent_;
  std::size_t next_ = 0;
  std::vector<uint8_t> stream_;
};

struct PollSetup {
  PollSetup(std::size_t samples, std::size_t perEvent) {
    auto owned = std::make_unique<StreamConnection>(samples, perEvent);
    connection = owned.get();
    factory.next = std::move(owned);
    factory.fake = connection;
    ClientSessionOptions options;
    options.clock = [this] { return connection->now; };
    session = std::make_unique<ClientSession>("localhost", 8004, factory, QV_API_VERSION_6, options);
    session->connect();
  }
  test::FakeConnectionFactory factory;
  StreamConnection* connection;
  std::unique_ptr<ClientSession> session;
};

void setCounters(benchmark::State& state, std::size_t samples) {
  state.SetItemsProcessed(static_cast<int64_t>(samples));
  state.SetBytesProcessed(static_cast<int64_t>(samples * kStride));
}

// One poll of a whole window per iteration. Arguments: samples in the window, samples per event.
void BM_PollWindow(benchmark::State& state) {
  PollSetup setup(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  std::size_t received = 0;
  for (auto _ : state) {
    setup.connection->restart();
    const CoreNodeTree tree = setup.session->poll(setup.connection->windowSeconds(), 10, 0);
    received += tree.empty() ? 0 : setup.connection->events() * static_cast<std::size_t>(state.range(1));
    benchmark::DoNotOptimize(tree.size());
  }
  setCounters(state, received);
}
BENCHMARK(BM_PollWindow)->Args({100000, 100})->Args({100000, 1000})->Args({1000000, 1000})->UseRealTime();

// The same events received into the same event buffer and copied into a fresh buffer per window.
void BM_ReceiveAndCopyWindow(benchmark::State& state) {
  StreamConnection connection(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  auto event = std::make_unique<QVEvent>();
  event->value = event->data;
  std::size_t received = 0;
  for (auto _ : state) {
    connection.restart();
    std::unique_ptr<uint8_t, void (*)(void*)> buffer(
        static_cast<uint8_t*>(std::malloc(connection.events() * connection.eventBytes())), std::free);
    for (std::size_t i = 0; i < connection.events(); ++i) {
      connection.poll(*event, 10);
      std::memcpy(buffer.get() + i * connection.eventBytes(), event->data, connection.eventBytes());
    }
    received += connection.events() * static_cast<std::size_t>(state.range(1));
    benchmark::DoNotOptimize(buffer.get());
  }
  setCounters(state, received);
}
BENCHMARK(BM_ReceiveAndCopyWindow)->Args({100000, 100})->Args({100000, 1000})->Args({1000000, 1000})->UseRealTime();

}  // namespace
}  // namespace vexal
