// Vector uploads on the simulated data server, on a small tree and on one of 100,000 nodes, next to a write
// and read of a double on the same connection: the cost of an upload (its chunks, the listing that fences
// several of them, the waits for their answers) must not grow with the server's tree.
//
//     /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/connection/connection_benchmarks
//         BM_UploadOneChunk/100000:BM_UploadOneChunk/0 BM_UploadEightChunks/100000:BM_UploadEightChunks/0
//         BM_UploadOneChunk/0:BM_SetAndGet/0
//
// The argument is the number of settings nodes the server adds to its device (0: its own few hundred).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/binmsg/BinmsgConnection.h"
#include "support/ChildProcess.h"

namespace vexal {
namespace {

const char* const wavePath = "/dev1234/awgs/0/waveform/waves/0";
const char* const ratePath = "/dev1234/demods/0/rate";

/// The simulated data server with `settings` settings nodes and a connection to it, made once per size.
struct Server {
  explicit Server(int64_t settings) {
    std::vector<std::string> argv = {VEXAL_SIMSERVER_PYTHON, VEXAL_SIMSERVER_SCRIPT, "--knob", "stream_interval_ms=0"};
    if (settings > 0) {
      argv.push_back("--settings-nodes");
      argv.push_back(std::to_string(settings));
    }
    process.start(argv);
    int port = 0;
    for (int lines = 0; lines < 2; ++lines)
      if (const auto line = process.readLine()) std::sscanf(line->c_str(), "PORT %d", &port);
    connection.connect("127.0.0.1", static_cast<uint16_t>(port), QV_API_VERSION_6);
  }

  test::ChildProcess process;
  BinmsgConnection connection;
};

BinmsgConnection& connectionWith(int64_t settings) {
  static std::map<int64_t, std::unique_ptr<Server>> servers;
  auto& server = servers[settings];
  if (!server) server = std::make_unique<Server>(settings);
  return server->connection;
}

void upload(benchmark::State& state, size_t elements) {
  BinmsgConnection& connection = connectionWith(state.range(0));
  const std::vector<uint16_t> values(elements, 7);
  for (auto _ : state)
    connection.setVector(wavePath, values.data(), QV_VECTOR_ELEMENT_TYPE_UINT16, values.size(), SetValueMode::normal);
  state.SetItemsProcessed(state.iterations());
}

/// 10 elements: one chunk, whose answer is its own.
void BM_UploadOneChunk(benchmark::State& state) { upload(state, 10); }
/// 4,096 elements of 2 bytes: eight chunks and the listing that fences them.
void BM_UploadEightChunks(benchmark::State& state) { upload(state, 4096); }

/// A write of a double that waits for its answer, and a read of it: two round trips.
void BM_SetAndGet(benchmark::State& state) {
  BinmsgConnection& connection = connectionWith(state.range(0));
  for (auto _ : state) {
    connection.setDoubleData(ratePath, 1000.0, SetValueMode::normal);
    benchmark::DoNotOptimize(connection.getDoubleData(ratePath));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_UploadOneChunk)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UploadEightChunks)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SetAndGet)->Arg(0)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vexal
