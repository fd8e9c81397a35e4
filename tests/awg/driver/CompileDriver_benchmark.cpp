// Speed of whole compilations through the compile driver (evaluation, load
// placement, code generation, optimisation and assembly) on generated programs
// of 1,000 and 10,000 lines, so that the two sizes show how the time grows.
//
// Goal: the 10,000-line program compiles in under a second and takes at most
// 12 times as long as the 1,000-line one. Each run compiles a fixed number of
// times; compare the sizes as pairs of interleaved repetitions, for example
//   /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/awg/awg_driver_benchmarks \
//     BM_CompileProgramWithTiming/1000:BM_CompileProgramWithTiming/10000
// which prints the lines per second of the small size over those of the large
// one, a tenth of the time the 10x step takes (at most 1.2 for the goal). The
// source is made outside the timed loop; each iteration makes a new driver, as
// the AWG module does per core.
#include "awg/driver/CompileDriver.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vexal::awg;

/// Register arithmetic, conditionals and loops over ten variables, one statement a line.
std::string generatedProgram(int lines) {
  std::string source;
  for (int v = 0; v < 10; ++v) source += "var a" + std::to_string(v) + " = " + std::to_string(v) + ";\n";
  for (int i = 10; i < lines; ++i) {
    const std::string target = "a" + std::to_string(i % 10), other = "a" + std::to_string((i * 7 + 3) % 10);
    switch (i % 8) {
    case 5:
      source += "if (" + target + " > " + std::to_string(i % 100) + ") { " + target + " = " + other + " + 1; }\n";
      break;
    case 7:
      source += "while (" + target + " < " + std::to_string(i % 50) + ") { " + target + " = " + target + " + 7; }\n";
      break;
    default: source += target + " = " + other + " + " + std::to_string(i) + ";\n"; break;
    }
  }
  return source;
}

void compileGenerated(benchmark::State& state, bool timing) {
  const std::string source = generatedProgram(static_cast<int>(state.range(0)));
  AWGCompilerConfig config;
  config.deviceType = DeviceType::FENWYSG;
  config.directMemory = true;
  config.waveCacheSize = 0;
  config.timingAnalysis = timing;
  size_t words = 0;
  size_t timingText = 0;
  for (auto _ : state) {
    CompileDriver driver(config);
    driver.compileString(source);
    words = driver.program().size();
    // The timing text is what the program image stores of the analysis.
    if (timing) timingText = driver.compiler().getTimingJson().size();
    benchmark::DoNotOptimize(words);
    benchmark::DoNotOptimize(timingText);
  }
  state.counters["words"] = static_cast<double>(words);
  if (timing) state.counters["timing_bytes"] = static_cast<double>(timingText);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CompileProgram(benchmark::State& state) { compileGenerated(state, false); }
/// The same with the timing analysis on and its text made, as for an image
/// written with timing (the same goals hold).
void BM_CompileProgramWithTiming(benchmark::State& state) { compileGenerated(state, true); }

/// Both sizes, a fixed number of compilations each.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
}

BENCHMARK(BM_CompileProgram)->Apply(sizes);
BENCHMARK(BM_CompileProgramWithTiming)->Apply(sizes);

}  // namespace
