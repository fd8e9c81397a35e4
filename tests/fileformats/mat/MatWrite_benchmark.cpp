// Writing 10 million demodulator samples as a MAT file, next to libmatio writing the same column arrays.
//
// Both sides write into the folder named by VEXAL_BENCH_DIR (default: the system's temporary folder) and
// the file is removed outside the timed region. The node tree, and for libmatio the column arrays, are
// prepared once; the library's save includes turning the samples into columns, which is part of what a
// user meets. "LibmatioWithColumns" also times the column extraction on libmatio's side. Compare medians
// of a run with --benchmark_enable_random_interleaving=true, so that a busy machine weighs on all alike.
#include <benchmark/benchmark.h>
#include <matio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fileformats/mat/MATInterfaceWrapper.h"
#include "fileformats/mat/support/MatNodes.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {
namespace {

constexpr std::size_t kSamples = 10'000'000;

std::filesystem::path benchDir() {
  const char* dir = std::getenv("VEXAL_BENCH_DIR");
  return std::filesystem::path(dir ? dir : std::filesystem::temp_directory_path().string()) / "mat_benchmark";
}

const std::shared_ptr<qvData<CoreDemodSample>>& demodNode() {
  static const auto node = test::nodeOf<CoreDemodSample>({test::demodSamples(kSamples)});
  return node;
}

/// The demodulator fields as separate arrays, the form libmatio writes.
struct Columns {
  std::vector<uint64_t> timestamp;
  std::vector<double> x, y, frequency, phase, auxin0, auxin1;
  std::vector<uint32_t> bits;

  explicit Columns(const std::vector<CoreDemodSample>& samples) {
    for (auto* v : {&x, &y, &frequency, &phase, &auxin0, &auxin1}) v->reserve(samples.size());
    timestamp.reserve(samples.size());
    bits.reserve(samples.size());
    for (const CoreDemodSample& s : samples) {
      timestamp.push_back(s.timestamp);
      x.push_back(s.x);
      y.push_back(s.y);
      frequency.push_back(s.frequency);
      phase.push_back(s.phase);
      bits.push_back(s.dio);
      auxin0.push_back(s.auxin0);
      auxin1.push_back(s.auxin1);
    }
  }
};

template <typename T>
matvar_t* column(const char* name, matio_classes cls, matio_types type, std::vector<T>& values) {
  size_t dims[2] = {1, values.size()};
  return Mat_VarCreate(name, cls, type, 2, dims, values.data(), MAT_F_DONT_COPY_DATA);
}

// Writes the columns as the struct "sample" inside the struct "dev1", as the library nests them.
void writeWithMatio(const std::string& path, Columns& c) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  const char* fields[] = {"timestamp", "x", "y", "frequency", "phase", "bits", "auxin0", "auxin1"};
  size_t one[2] = {1, 1};
  matvar_t* sample = Mat_VarCreateStruct("sample", 2, one, fields, 8);
  matvar_t* values[] = {column("timestamp", MAT_C_UINT64, MAT_T_UINT64, c.timestamp),
                        column("x", MAT_C_DOUBLE, MAT_T_DOUBLE, c.x),
                        column("y", MAT_C_DOUBLE, MAT_T_DOUBLE, c.y),
                        column("frequency", MAT_C_DOUBLE, MAT_T_DOUBLE, c.frequency),
                        column("phase", MAT_C_DOUBLE, MAT_T_DOUBLE, c.phase),
                        column("bits", MAT_C_UINT32, MAT_T_UINT32, c.bits),
                        column("auxin0", MAT_C_DOUBLE, MAT_T_DOUBLE, c.auxin0),
                        column("auxin1", MAT_C_DOUBLE, MAT_T_DOUBLE, c.auxin1)};
  for (std::size_t f = 0; f < 8; ++f) Mat_VarSetStructFieldByIndex(sample, f, 0, values[f]);
  const char* top[] = {"sample"};
  matvar_t* dev = Mat_VarCreateStruct("dev1", 2, one, top, 1);
  Mat_VarSetStructFieldByIndex(dev, 0, 0, sample);
  Mat_VarWrite(mat, dev, MAT_COMPRESSION_NONE);
  Mat_VarFree(dev);
  Mat_Close(mat);
}

void removeOutput(benchmark::State& state, const std::filesystem::path& dir) {
  state.PauseTiming();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  state.ResumeTiming();
}

void LibraryMatSave(benchmark::State& state) {
  CoreNodeTree tree;
  tree["/dev1/sample"] = demodNode();
  const auto dir = benchDir() / "library";
  std::filesystem::create_directories(dir);
  uint64_t bytes = 0;
  for (auto _ : state) {
    MATInterfaceWrapper wrapper(dir.string(), "bench", 0, 0);
    wrapper.save(tree);
    bytes = wrapper.bytesWritten();
    removeOutput(state, dir);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  std::filesystem::remove_all(dir);
}

void LibmatioWrite(benchmark::State& state) {
  Columns columns(demodNode()->chunks().back()->samples);
  const auto dir = benchDir() / "libmatio";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    writeWithMatio((dir / "bench.mat").string(), columns);
    removeOutput(state, dir);
  }
  std::filesystem::remove_all(dir);
}

void LibmatioWithColumns(benchmark::State& state) {
  const auto dir = benchDir() / "libmatio_columns";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    Columns columns(demodNode()->chunks().back()->samples);
    writeWithMatio((dir / "bench.mat").string(), columns);
    removeOutput(state, dir);
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(LibraryMatSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(LibmatioWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(LibmatioWithColumns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);

}  // namespace
}  // namespace vexal
