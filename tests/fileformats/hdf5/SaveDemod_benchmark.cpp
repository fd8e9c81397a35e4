// Saving demodulator samples as HDF5 next to h5py writing the same columns with the same chunking and
// no filter: one save of 10 million samples, and a streaming series of 1000 saves of 10,000 samples into
// one file. The trees and the arrays are prepared outside the timed part on both sides. Run with
// --benchmark_repetitions=5 and read the median of "ratio" (library time / h5py time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/support/TestNodes.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kOneSaveSamples = 10000000;
constexpr uint64_t kSeriesSaves = 1000;
constexpr uint64_t kSeriesSamples = 10000;

CoreNodeTree demodTree(uint64_t samples) {
  auto node = testing::makeNode<CoreDemodSample>(false, {});
  node->growBy(1);
  auto& chunk = node->chunks().back()->samples;
  chunk.reserve(samples);
  for (uint64_t k = 0; k < samples; ++k) chunk.push_back(testing::demodSample(k));
  CoreNodeTree tree;
  tree.emplace("/dev1234/demods/0/sample", node);
  return tree;
}

// h5py's own time for the same writes, as the reference script measures it around its writes only.
double h5pyTime(const std::string& mode, const fs::path& dir) {
  const std::string command =
      std::string(VEXAL_TEST_PYTHON) + " " + VEXAL_H5PY_REFERENCE + " " + mode + " " + dir.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  double time = -1;
  if (std::fscanf(pipe.get(), "%lf", &time) != 1 || time < 0) throw std::runtime_error("no time from " + command);
  return time;
}

// Each iteration times the library's save and then h5py's writes of the same columns, so that both meet
// the same state of the machine; the iteration time is the library's, "h5py_s" and "ratio" compare.
template <typename Save>
void pairedWithH5py(benchmark::State& state, const std::string& mode, Save&& save) {
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    double seconds = 0;
    {
      testing::TempDirectory dir;
      const auto start = std::chrono::steady_clock::now();
      save(dir.path());
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    {
      testing::TempDirectory dir;
      reference += h5pyTime(mode, dir.path());
    }
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["h5py_s"] = benchmark::Counter(reference, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = ours / reference;
}

void BM_SaveDemodOneChunk(benchmark::State& state) {
  const CoreNodeTree tree = demodTree(kOneSaveSamples);
  pairedWithH5py(state, "one", [&](const fs::path& dir) {
    HDF5InterfaceWrapper wrapper(dir.string(), "bench", 0, "", "", 0, false, 0);
    benchmark::DoNotOptimize(wrapper.save(tree));
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kOneSaveSamples * 72));
}

void BM_SaveDemodSeries(benchmark::State& state) {
  const CoreNodeTree tree = demodTree(kSeriesSamples);
  pairedWithH5py(state, "series", [&](const fs::path& dir) {
    // The save engine's pattern: one wrapper for the whole series, every save appends below "000".
    HDF5InterfaceWrapper wrapper(dir.string(), "bench", 0, "", "", 0, false, 0);
    for (uint64_t i = 0; i < kSeriesSaves; ++i) benchmark::DoNotOptimize(wrapper.save(tree));
  });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSeriesSaves * kSeriesSamples * 72));
}

BENCHMARK(BM_SaveDemodOneChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveDemodSeries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vexal
