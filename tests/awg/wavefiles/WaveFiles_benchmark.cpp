// Cost of the wave files of a waves folder: what a file the program does not use costs, and the
// time and memory a used text wave file takes.
//
// Goals:
// - An unused wave file costs nothing: BM_CompileBesideAnUnusedWaveFile/10240 (a 10 GB sparse
//   ".wave" beside the played "ok.csv") takes as long as /0 (the folder without it); compare them
//   as a pair, for example
//     /usr/bin/python3 tests/support/benchmark_ratios.py --paired build/tests/awg/awg_wavefile_benchmarks
//       BM_CompileBesideAnUnusedWaveFile/0:BM_CompileBesideAnUnusedWaveFile/10240
//   (about 1.0).
// - A used text wave file is read in proportion to its size: BM_ReadTextWaveFile at 16 and 64 MB
//   reads about as many bytes per second at both sizes, and its process's peak memory ("peak_MB",
//   which includes the file's page cache only as far as the process maps it: none) grows by about
//   the signal's size, 9 bytes per sample (here 4.5 times the file, whose lines are "0\n", the
//   most samples a file of that size can hold), not more. Time the whole command-line compiler on
//   such files with /usr/bin/time -v for its peak memory.
// - Text wave files are read several times faster than character by character (docs/performance.md
//   gives both): BM_ReadTextWaveShape/<shape>, 64 MB files in the shapes programs write, gives the
//   bytes per second of both readings of each.
// - The waveform cache pays: BM_ReadTextWaveFileThroughCache/2/<MB> (a hit) takes at most half the
//   processor time of /0/<MB> (no cache), /1/<MB> (a miss) at most 1.2 times, at 16 and 64 MB; run
//   it on one processor (taskset -c 2).
// - The cache's key is libcrypto's SHA-1, Boost's only where libcrypto cannot be loaded:
//   BM_WaveCacheKey/0 (libcrypto) and /1 (Boost) give the bytes per second of both on 64 MB.
#include "awg/device/DeviceConstants.h"
#include "awg/driver/CompileDriver.h"
#include "awg/wavefiles/CachedParser.h"
#include "awg/wavefiles/Sha1.h"
#include "awg/wavefiles/WaveformTextFile.h"
#include "awg/waveforms/Waveform.h"
#include "foundation/Exceptions.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace vexal::awg;

/// A folder removed with the object.
struct TempDir {
  fs::path path;
  TempDir() {
    char pattern[] = "/tmp/vexal_wave_bench_XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void BM_CompileBesideAnUnusedWaveFile(benchmark::State& state) {
  TempDir dir;
  const fs::path waves = dir.path / "waves";
  fs::create_directory(waves);
  {
    std::ofstream ok(waves / "ok.csv");
    for (int k = 0; k < 64; ++k) ok << "0.5\n";
  }
  // Zeros the file system keeps as a hole: no room on the disk, no time to make.
  if (state.range(0) > 0) {
    std::ofstream(waves / "huge.wave").close();
    fs::resize_file(waves / "huge.wave", static_cast<uintmax_t>(state.range(0)) << 20);
  }
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  config.useFamilyLayout();
  config.waveCacheSize = 0;
  for (auto _ : state) {
    CompileDriver driver(config);
    driver.loadWaveforms({waves.string()});
    try {
      driver.compileString("playWave(\"ok\");\n");
    } catch (const vexal::QVAWGCompilerException& e) {
      state.SkipWithError(e.what());
      break;
    }
    benchmark::DoNotOptimize(driver.program().size());
  }
}

void BM_ReadTextWaveFile(benchmark::State& state) {
  TempDir dir;
  const fs::path file = dir.path / "w.csv";
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  {
    std::ofstream out(file, std::ios::binary);
    std::string lines;
    for (size_t k = 0; k < (1 << 15); ++k) lines += "0\n";
    for (uint64_t written = 0; written < bytes; written += lines.size()) out << lines;
  }
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  CachedParser noCache(0, {});
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  uint64_t samples = 0;
  for (auto _ : state) {
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    parseWaveformFile(noCache, waveform, DeviceType::BRALOLI, ReadBounds(0x10000000));
    samples = waveform.signal.samples.size();
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["peak_MB"] = static_cast<double>(after.ru_maxrss) / 1024.0;
  state.counters["peak_growth_MB"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}

/// A text wave file of about `bytes` in one of the shapes programs write: numbers of six digits in
/// one column, in two, after a time, in two after a time, whole samples, two lines that are
/// channels, whole samples in two columns, lines of one digit, or numbers in every notation.
void writeTextShape(const fs::path& file, int shape, uint64_t bytes) {
  auto fraction = [](int k) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::sin(k * 0.001));
    return std::string(text);
  };
  std::string header;
  std::string block;
  for (int k = 0; k < 10000; ++k) {
    switch (shape) {
    case 0: block += fraction(k) + "\n"; break;
    case 1: block += fraction(k) + "," + fraction(k + 7) + "\n"; break;
    case 2: block += std::to_string(k * 1e-6) + "," + fraction(k) + "\n"; break;
    case 3: block += std::to_string(k * 1e-6) + "," + fraction(k) + "," + fraction(k + 7) + "\n"; break;
    case 4: block += std::to_string((k * 37) % 65536) + "\n"; break;
    case 5: block += fraction(k) + ","; break;
    case 6: block += std::to_string((k * 37) % 65536) + "," + std::to_string((k * 101) % 65536) + "\n"; break;
    case 7: block += std::to_string(k % 2) + "\n"; break;
    default: {
      // signs, exponents, a leading point, and numbers of few digits among those of many
      char text[32];
      const char* const formats[] = {"%+.5e\n", "%.4e\n", "%.7g\n", "%+.6f\n", ".5\n"};
      std::snprintf(text, sizeof text, formats[k % 5], std::sin(k * 0.001) * std::pow(10.0, -(k % 7)));
      block += text;
      break;
    }
    }
  }
  if (shape == 2) header = "% Time (s), a\n";
  if (shape == 3) header = "% Time (s), a, b\n";
  std::ofstream out(file, std::ios::binary);
  out << header;
  const int lines = shape == 5 ? 2 : 1;
  for (int line = 0; line < lines; ++line) {
    for (uint64_t written = 0; written < bytes / lines; written += block.size()) out << block;
    if (shape == 5) out << "0\n";
  }
}

const char* const textShapes[] = {"one column",          "two columns",   "time and value",
                                  "time and two values", "whole samples", "two channel lines",
                                  "two whole columns",   "short lines",   "every notation"};

/// The speed of reading text wave files of 64 MB in each shape, without the cache: bytes per second
/// over both readings (the layout with the content key, then the values).
void BM_ReadTextWaveShape(benchmark::State& state) {
  TempDir dir;
  const fs::path file = dir.path / "w.csv";
  writeTextShape(file, static_cast<int>(state.range(0)), uint64_t{64} << 20);
  const DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  CachedParser noCache(0, {});
  uint64_t samples = 0;
  for (auto _ : state) {
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    parseWaveformFile(noCache, waveform, DeviceType::DORVIK, ReadBounds(0x10000000));
    samples = waveform.signal.samples.size();
  }
  state.SetLabel(textShapes[state.range(0)]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
  state.counters["samples"] = static_cast<double>(samples);
}

const char* const cacheUses[] = {"without the cache", "a miss", "a hit"};

/// The processor time of a one-column file of 16 or 64 MB read without the cache, through it when it
/// has no entry (the key, both readings and the entry written), and through it when it has one (the
/// file's state, the entry read from the disk and its sum checked; the key too when the file changed
/// within the last two seconds). Goals: a hit at most half the time without
/// the cache, a miss at most 1.2 times, at both sizes.
void BM_ReadTextWaveFileThroughCache(benchmark::State& state) {
  TempDir dir;
  const fs::path file = dir.path / "w.csv";
  writeTextShape(file, 0, static_cast<uint64_t>(state.range(1)) << 20);
  // As a file that was there before the compilation: unchanged for two seconds, its entry notes its
  // state and a hit reads none of it.
  for (;;) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool settled = CachedParser::settledState(descriptor).has_value();
    ::close(descriptor);
    if (settled) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  const int use = static_cast<int>(state.range(0));
  const fs::path cacheDir = dir.path / "cache";
  const uint64_t cacheLimit = use == 0 ? 0 : uint64_t{1} << 32;
  if (use == 2) {
    CachedParser cache(cacheLimit, cacheDir);
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    parseWaveformFile(cache, waveform, DeviceType::DORVIK, ReadBounds(0x10000000));
  }
  uint64_t samples = 0;
  for (auto _ : state) {
    if (use == 1) {
      state.PauseTiming();
      fs::remove_all(cacheDir);
      state.ResumeTiming();
    }
    CachedParser cache(cacheLimit, cacheDir);
    Waveform waveform("w", WaveformKind::TextFile, &constants);
    waveform.file = std::make_shared<Waveform::File>();
    waveform.file->path = file.string();
    parseWaveformFile(cache, waveform, DeviceType::DORVIK, ReadBounds(0x10000000));
    samples = waveform.signal.samples.size();
  }
  state.SetLabel(cacheUses[use]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(file)));
  state.counters["samples"] = static_cast<double>(samples);
}

void BM_WaveCacheKey(benchmark::State& state) {
  const bool boost = state.range(0) == 1;
  std::string bytes(size_t{64} << 20, '\0');
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((k * 2654435761u) >> 24);
  Sha1::forceBoostForTests(boost);
  for (auto _ : state) {
    CachedParser::KeyBuilder key;
    for (size_t at = 0; at < bytes.size(); at += size_t{1} << 16) key.add(bytes.data() + at, size_t{1} << 16);
    benchmark::DoNotOptimize(key.finish());
  }
  Sha1::forceBoostForTests(false);
  state.SetLabel(boost ? "Boost" : "libcrypto");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_CompileBesideAnUnusedWaveFile)->Arg(0)->Arg(10240)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ReadTextWaveFile)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadTextWaveShape)->DenseRange(0, std::size(textShapes) - 1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReadTextWaveFileThroughCache)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(cacheUses) - 1, 1), {16, 64}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->Iterations(5);
BENCHMARK(BM_WaveCacheKey)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
