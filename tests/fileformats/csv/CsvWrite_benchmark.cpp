// Writing a large demodulator node as CSV next to plain stdio writing the same text (fprintf into a FILE*
// with its default buffer). The node is made outside the timed part; each iteration times the library's
// save and then the stdio loop, so both meet the same state of the machine, and both count the bytes their
// file really holds. Run with --benchmark_repetitions=5 and read the medians of "MB/s", "stdio_MB/s" and
// "ratio" (library time / stdio time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/support/TestNodes.h"
#include "support/TempDirectory.h"

namespace vexal {
namespace {

namespace fs = std::filesystem;

// About 70 MB of text in one data file: below the 1,048,576 lines and the 200 MiB at which it is rotated.
constexpr uint64_t kSamples = 1000000;

CoreNodeTree demodTree() {
  auto node = testing::makeNode<CoreDemodSample>(false, {});
  node->growBy(1);
  auto& samples = node->chunks().back()->samples;
  samples.reserve(kSamples);
  for (uint64_t k = 0; k < kSamples; ++k) {
    CoreDemodSample s = testing::demodSample(k);
    // Values with all their digits, as measured data has them.
    s.x = 1e-3 * std::sin(static_cast<double>(k));
    s.y = 1e-3 * std::cos(static_cast<double>(k));
    s.frequency = 1e6 + 1e-3 * static_cast<double>(k);
    s.phase = static_cast<double>(k % 628) / 100;
    samples.push_back(s);
  }
  CoreNodeTree tree;
  tree.emplace("/dev1234/demods/0/sample", node);
  return tree;
}

// The same bytes as the CSV saver writes, by the C library's printf.
uint64_t writeWithStdio(const CoreNodeTree& tree, const fs::path& file) {
  const auto& node = dynamic_cast<const qvData<CoreDemodSample>&>(*tree.begin()->second);
  FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot open " + file.string());
  std::fputs("chunk;timestamp;x;y;freq;phase;dio;trigger;auxin0;auxin1\r\n", out);
  for (const CoreDemodSample& s : node.chunks().front()->samples) {
    std::fprintf(out, "0;%llu;%.6g;%.6g;%.14g;%.6g;%u;%u;%.6g;%.6g\r\n", static_cast<unsigned long long>(s.timestamp),
                 s.x, s.y, s.frequency, s.phase, s.dio, s.trigger, s.auxin0, s.auxin1);
  }
  if (std::fclose(out) != 0) throw std::runtime_error("cannot write " + file.string());
  return fs::file_size(file);
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

void BM_CsvWriteDemod(benchmark::State& state) {
  const CoreNodeTree tree = demodTree();
  double ours = 0;
  double stdio = 0;
  uint64_t ourBytes = 0;
  uint64_t stdioBytes = 0;
  for (auto _ : state) {
    testing::TempDirectory dir;
    const auto start = std::chrono::steady_clock::now();
    {
      CSVInterfaceWrapper saver(dir.path().string(), "bench", 0, 0, ";", false);
      benchmark::DoNotOptimize(saver.save(tree, "C"));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const fs::path written = dir.path() / "bench_000" / "dev1234_demods_0_sample_00000.csv";
    ourBytes += fs::file_size(written);

    const auto stdioStart = std::chrono::steady_clock::now();
    stdioBytes += writeWithStdio(tree, dir.path() / "stdio.csv");
    stdio += std::chrono::duration<double>(std::chrono::steady_clock::now() - stdioStart).count();
    if (!sameBytes(written, dir.path() / "stdio.csv")) {
      state.SkipWithError("the saver and stdio wrote different texts");
      break;
    }
    ours += seconds;
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(static_cast<int64_t>(ourBytes));
  state.counters["MB/s"] = static_cast<double>(ourBytes) / 1e6 / ours;
  state.counters["stdio_MB/s"] = static_cast<double>(stdioBytes) / 1e6 / stdio;
  state.counters["ratio"] = ours / stdio;
}

BENCHMARK(BM_CsvWriteDemod)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vexal
