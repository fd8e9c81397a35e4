// Saving demodulator samples as HDF5 next to h5py writing the same columns with the same chunking and
// no filter: one save of 10 million samples, and a streaming series of 1000 saves of 10,000 samples into
// one file. The trees and the arrays are prepared outside the timed part on both sides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/hdf5/support/HDF5Nodes.h"
#include "fileformats/hdf5/support/TempDirectory.h"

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

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveDemodOneChunk(benchmark::State& state) {
  const CoreNodeTree tree = demodTree(kOneSaveSamples);
  for (auto _ : state) {
    testing::TempDirectory dir;
    const auto start = std::chrono::steady_clock::now();
    HDF5InterfaceWrapper wrapper(dir.path().string(), "bench", 0, "", "", 0, false, 0);
    benchmark::DoNotOptimize(wrapper.save(tree));
    state.SetIterationTime(seconds(start));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kOneSaveSamples * 72));
}

void BM_SaveDemodSeries(benchmark::State& state) {
  const CoreNodeTree tree = demodTree(kSeriesSamples);
  for (auto _ : state) {
    testing::TempDirectory dir;
    const auto start = std::chrono::steady_clock::now();
    // The save engine's pattern: one wrapper for the whole series, every save appends below "000".
    HDF5InterfaceWrapper wrapper(dir.path().string(), "bench", 0, "", "", 0, false, 0);
    for (uint64_t i = 0; i < kSeriesSaves; ++i) benchmark::DoNotOptimize(wrapper.save(tree));
    state.SetIterationTime(seconds(start));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSeriesSaves * kSeriesSamples * 72));
}

// h5py's own time for the same writes, as the reference script measures it around its writes only.
double h5pyTime(const std::string& mode, const fs::path& dir) {
  const std::string command = std::string(VEXAL_TEST_PYTHON) + " " + VEXAL_H5PY_REFERENCE + " " + mode + " " +
                              dir.string();
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  double time = -1;
  if (std::fscanf(pipe.get(), "%lf", &time) != 1 || time < 0) throw std::runtime_error("no time from " + command);
  return time;
}

void BM_H5pyDemodOneChunk(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDirectory dir;
    state.SetIterationTime(h5pyTime("one", dir.path()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kOneSaveSamples * 72));
}

void BM_H5pyDemodSeries(benchmark::State& state) {
  for (auto _ : state) {
    testing::TempDirectory dir;
    state.SetIterationTime(h5pyTime("series", dir.path()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSeriesSaves * kSeriesSamples * 72));
}

BENCHMARK(BM_SaveDemodOneChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_H5pyDemodOneChunk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveDemodSeries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_H5pyDemodSeries)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vexal
