// A poll result of 10 million demodulator samples (four nodes) converted to numpy, next to
// numpy.copy of the same bytes: both allocate fresh arrays and write every byte once.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "nodes/tree/CoreNodeTree.h"
#include "python/NodeTreeToPython.h"
#include "python/support/PythonHarness.h"

namespace vexal::testing {
namespace {

constexpr std::size_t kNodes = 4;
constexpr std::size_t kSamplesPerNode = 2'500'000;

const CoreNodeTree& demodTree() {
  static const CoreNodeTree tree = [] {
    CoreNodeTree t;
    for (std::size_t n = 0; n < kNodes; ++n) {
      std::vector<CoreDemodSample> samples(kSamplesPerNode);
      for (std::size_t k = 0; k < samples.size(); ++k) {
        CoreDemodSample& s = samples[k];
        s.timestamp = 1000 + 8 * k;
        s.x = 0.5 * static_cast<double>(k);
        s.y = -s.x;
        s.frequency = 1e6;
        s.phase = 0.25;
        s.dio = static_cast<uint32_t>(k);
        s.trigger = 1;
        s.auxin0 = 0.125;
        s.auxin1 = 0.375;
      }
      const std::string path = "/dev1/demods/" + std::to_string(n) + "/sample";
      t.emplace(path, nodeWithChunks<CoreDemodSample>({samples}, true, nullptr, path));
    }
    return t;
  }();
  return tree;
}

std::size_t treeBytes() { return kNodes * kSamplesPerNode * sizeof(CoreDemodSample); }

void BM_NodeTreeToNumpy(benchmark::State& state) {
  ensureInterpreter();
  const CoreNodeTree& tree = demodTree();
  for (auto _ : state) {
    py::object result = python::nodeTreeToPython(tree, true, false);
    benchmark::DoNotOptimize(result.ptr());
    state.PauseTiming();
    result = py::object();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * treeBytes()));
  state.counters["samples"] = static_cast<double>(kNodes * kSamplesPerNode);
}

void BM_NumpyCopyOfSameBytes(benchmark::State& state) {
  ensureInterpreter();
  const CoreNodeTree& tree = demodTree();
  py::module_ np = py::module_::import("numpy");
  py::list views;
  for (const auto& [path, node] : tree) {
    const auto& samples = static_cast<const qvData<CoreDemodSample>&>(*node).chunks().back()->samples;
    auto view = py::memoryview::from_memory(samples.data(), samples.size() * sizeof(CoreDemodSample));
    views.append(np.attr("frombuffer")(view, np.attr("uint8")));
  }
  py::object copy = np.attr("copy");
  for (auto _ : state) {
    py::list copies;
    for (auto view : views) copies.append(copy(view));
    benchmark::DoNotOptimize(copies.ptr());
    state.PauseTiming();
    copies = py::list();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * treeBytes()));
}

BENCHMARK(BM_NodeTreeToNumpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NumpyCopyOfSameBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vexal::testing
