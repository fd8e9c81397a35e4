// Writing 10 million demodulator samples as a MAT file, next to libmatio writing the same column arrays.
//
// Each iteration times the library's save and libmatio's write of the same columns one after the other
// (in alternating order), so that both meet the same state of a busy machine; the iteration time is the
// library's, "libmatio_s" is libmatio's and "ratio" is library / libmatio. Files go to a folder on a RAM
// file system (/dev/shm) and to the system's temporary folder, and are removed outside the timed parts.
// The node tree and libmatio's column arrays exist before any timing: the library's save includes turning
// the samples into columns, which is what a user meets, while "...WithExtraction" also times building the
// columns on libmatio's side. Read the medians of the repetitions.
#include <benchmark/benchmark.h>
#include <matio.h>

#include <chrono>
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

namespace fs = std::filesystem;

constexpr std::size_t kSamples = 10'000'000;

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

template <typename Work>
double secondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

fs::path folderUnder(const std::string& root) {
  return fs::path(root.empty() ? fs::temp_directory_path().string() : root) / "vexal_mat_benchmark";
}

// The library's save of the node against libmatio's write of columns that exist already, or (with
// `extract`) that libmatio's side builds from the samples first.
void pairedWithMatio(benchmark::State& state, const std::string& root, bool extract) {
  const fs::path dir = folderUnder(root);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return state.SkipWithError(("cannot create " + dir.string()).c_str());
  CoreNodeTree tree;
  tree["/dev1/sample"] = demodNode();
  const auto& samples = demodNode()->chunks().back()->samples;
  std::unique_ptr<Columns> ready = extract ? nullptr : std::make_unique<Columns>(samples);
  const std::string matioFile = (dir / "matio.mat").string();

  auto library = [&] {
    MATInterfaceWrapper wrapper(dir.string(), "bench", 0, 0);
    const double seconds = secondsOf([&] { wrapper.save(tree); });
    fs::remove_all(dir / "bench_000");
    return seconds;
  };
  auto matio = [&] {
    const double seconds = secondsOf([&] {
      if (!extract) return writeWithMatio(matioFile, *ready);
      Columns columns(samples);
      writeWithMatio(matioFile, columns);
    });
    fs::remove(matioFile);
    return seconds;
  };

  double ours = 0;
  double reference = 0;
  bool libraryFirst = true;
  for (auto _ : state) {
    double seconds = 0;
    if (libraryFirst) {
      seconds = library();
      reference += matio();
    } else {
      reference += matio();
      seconds = library();
    }
    libraryFirst = !libraryFirst;
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  fs::remove_all(dir);
  state.counters["libmatio_s"] = benchmark::Counter(reference, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = ours / reference;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples * 60));
}

void SaveVsLibmatio(benchmark::State& state, const std::string& root) { pairedWithMatio(state, root, false); }
void SaveVsLibmatioWithExtraction(benchmark::State& state, const std::string& root) {
  pairedWithMatio(state, root, true);
}

BENCHMARK_CAPTURE(SaveVsLibmatio, ram, std::string("/dev/shm"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(5);
BENCHMARK_CAPTURE(SaveVsLibmatio, tmp, std::string())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(5);
BENCHMARK_CAPTURE(SaveVsLibmatioWithExtraction, ram, std::string("/dev/shm"))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(5);
BENCHMARK_CAPTURE(SaveVsLibmatioWithExtraction, tmp, std::string())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(5);

}  // namespace
}  // namespace vexal
