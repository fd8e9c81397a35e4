// Writing 10 million demodulator samples as a MAT file, next to libmatio writing the same column arrays, both in
// this one process. Taking turns in one process, each writer meets the state the other leaves (libmatio runs several
// times slower here than in a process of its own), so the ratio flatters the library: the figure to quote comes from
// whole processes, tests/fileformats/savespeed/save_pairs.py. This benchmark serves to look into the library's side.
//
// Each iteration times the library's save and libmatio's write of the same columns one after the other (each going
// first in turn), so that both meet the same state of a busy machine; the iteration time is the library's,
// "libmatio_s" is libmatio's and "ratio" is library / libmatio; "cpu_s" and "libmatio_cpu_s" are the processor
// seconds of each side, summed over all threads of the process.
// Files go to a folder on a RAM file system (/dev/shm) and to the system's temporary folder, and are removed outside
// the timed parts. The node tree and libmatio's column arrays exist before any timing: the library's save includes
// turning the samples into columns, which is what a user meets, while "...WithExtraction" also times building the
// columns on libmatio's side. Read the medians of the repetitions.
//
// On the RAM file system a third side takes its turn: "floor_s" is the time of a plain single-threaded loop that reads
// every sample once, copies its fields into a block per column and writes the blocks at their columns' places, without
// any file structure, and "floor_ratio" is floor / libmatio. The library's save reads the samples as well, which
// libmatio does not; the floor shows how much of the ratio that reading takes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <matio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

  explicit Columns(const SampleVector<CoreDemodSample>& samples) {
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

// The demodulator fields that become columns: offset in the sample and size.
struct FieldPlace {
  std::size_t offset;
  std::size_t size;
};
constexpr std::array<FieldPlace, 8> kDemodFields{{{offsetof(CoreDemodSample, timestamp), 8},
                                                  {offsetof(CoreDemodSample, x), 8},
                                                  {offsetof(CoreDemodSample, y), 8},
                                                  {offsetof(CoreDemodSample, frequency), 8},
                                                  {offsetof(CoreDemodSample, phase), 8},
                                                  {offsetof(CoreDemodSample, dio), 4},
                                                  {offsetof(CoreDemodSample, auxin0), 8},
                                                  {offsetof(CoreDemodSample, auxin1), 8}}};

template <std::size_t Size>
void copyField(const uint8_t* first, std::size_t n, uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) std::memcpy(out + i * Size, first + i * sizeof(CoreDemodSample), Size);
}

// The floor: every sample read once, a few hundred at a time while they sit in the first-level cache, its
// fields copied into one block per column; each block written at its column's place in the file with
// pwrite. False when the file cannot be written.
bool writeColumnsPlainly(const std::string& path, const SampleVector<CoreDemodSample>& samples) {
  constexpr std::size_t kBlock = 16384;
  constexpr std::size_t kStep = 256;
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::array<uint64_t, kDemodFields.size()> offsets{};
  std::array<std::vector<uint8_t>, kDemodFields.size()> blocks;
  uint64_t end = 0;
  for (std::size_t f = 0; f < kDemodFields.size(); ++f) {
    offsets[f] = end;
    end += samples.size() * kDemodFields[f].size;
    blocks[f].resize(kBlock * kDemodFields[f].size);
  }
  const auto* records = reinterpret_cast<const uint8_t*>(samples.data());
  bool written = true;
  for (std::size_t first = 0; first < samples.size() && written; first += kBlock) {
    const std::size_t n = std::min(kBlock, samples.size() - first);
    for (std::size_t step = 0; step < n; step += kStep) {
      const uint8_t* source = records + (first + step) * sizeof(CoreDemodSample);
      const std::size_t m = std::min(kStep, n - step);
      for (std::size_t f = 0; f < kDemodFields.size(); ++f) {
        uint8_t* out = blocks[f].data() + step * kDemodFields[f].size;
        if (kDemodFields[f].size == 8)
          copyField<8>(source + kDemodFields[f].offset, m, out);
        else
          copyField<4>(source + kDemodFields[f].offset, m, out);
      }
    }
    for (std::size_t f = 0; f < kDemodFields.size() && written; ++f) {
      const std::size_t bytes = n * kDemodFields[f].size;
      written = ::pwrite(fd, blocks[f].data(), bytes, static_cast<off_t>(offsets[f])) == static_cast<ssize_t>(bytes);
      offsets[f] += bytes;
    }
  }
  return ::close(fd) == 0 && written;
}

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Wall-clock and processor seconds of one side's turn; the processor time counts every thread of the process.
struct Turn {
  double seconds = 0;
  double cpuSeconds = 0;
};

template <typename Work>
Turn timeOf(Work&& work) {
  const double cpuStart = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          processCpuSeconds() - cpuStart};
}

fs::path folderUnder(const std::string& root) {
  return fs::path(root.empty() ? fs::temp_directory_path().string() : root) / "vexal_mat_benchmark";
}

// The library's save of the node against libmatio's write of columns that exist already, or (with
// `extract`) that libmatio's side builds from the samples first; `withFloor` adds the plain loop as a third side.
void pairedWithMatio(benchmark::State& state, const std::string& root, bool extract, bool withFloor) {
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
    const Turn turn = timeOf([&] { wrapper.save(tree); });
    fs::remove_all(dir / "bench_000");
    return turn;
  };
  auto matio = [&] {
    const Turn turn = timeOf([&] {
      if (!extract) return writeWithMatio(matioFile, *ready);
      Columns columns(samples);
      writeWithMatio(matioFile, columns);
    });
    fs::remove(matioFile);
    return turn;
  };

  const std::string floorFile = (dir / "floor.bin").string();
  bool floorWritten = true;
  auto plain = [&] {
    const Turn turn = timeOf([&] { floorWritten = writeColumnsPlainly(floorFile, samples) && floorWritten; });
    fs::remove(floorFile);
    return turn;
  };

  // The sides take turns at going first, so that none always meets the state another leaves.
  std::array<Turn, 3> totals{};
  const std::size_t sides = withFloor ? 3 : 2;
  std::size_t first = 0;
  for (auto _ : state) {
    double ours = 0;
    for (std::size_t k = 0; k < sides; ++k) {
      const std::size_t side = (first + k) % sides;
      const Turn turn = side == 0 ? library() : side == 1 ? matio() : plain();
      if (side == 0) ours = turn.seconds;
      totals[side].seconds += turn.seconds;
      totals[side].cpuSeconds += turn.cpuSeconds;
    }
    first = (first + 1) % sides;
    state.SetIterationTime(ours);
  }
  fs::remove_all(dir);
  if (!floorWritten) return state.SkipWithError(("cannot write " + floorFile).c_str());
  state.counters["libmatio_s"] = benchmark::Counter(totals[1].seconds, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = totals[0].seconds / totals[1].seconds;
  state.counters["cpu_s"] = benchmark::Counter(totals[0].cpuSeconds, benchmark::Counter::kAvgIterations);
  state.counters["libmatio_cpu_s"] = benchmark::Counter(totals[1].cpuSeconds, benchmark::Counter::kAvgIterations);
  if (withFloor) {
    state.counters["floor_s"] = benchmark::Counter(totals[2].seconds, benchmark::Counter::kAvgIterations);
    state.counters["floor_ratio"] = totals[2].seconds / totals[1].seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples * 60));
}

void SaveVsLibmatio(benchmark::State& state, const std::string& root, bool withFloor) {
  pairedWithMatio(state, root, false, withFloor);
}
void SaveVsLibmatioWithExtraction(benchmark::State& state, const std::string& root) {
  pairedWithMatio(state, root, true, false);
}

BENCHMARK_CAPTURE(SaveVsLibmatio, ram, std::string("/dev/shm"), true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4)
    ->Repetitions(5);
BENCHMARK_CAPTURE(SaveVsLibmatio, tmp, std::string(), false)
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
