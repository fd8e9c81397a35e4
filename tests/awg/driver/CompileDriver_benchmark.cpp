// Speed of whole compilations through the compile driver (evaluation, load
// placement, code generation, optimisation, timing analysis and assembly) on
// generated programs of 1,000, 10,000 and 100,000 lines, so that each 10x step
// shows how the time grows.
//
// Goal: a 10,000-line program compiles in under a second, and each 10x step
// takes at most 12 times as long. Each run compiles a fixed number of times;
// compare the sizes as pairs measured side by side, for example
//   /usr/bin/python3 tests/support/benchmark_ratios.py --paired build/tests/awg/awg_driver_benchmarks
//     BM_CompilePlayingProgramWithTiming/10000:BM_CompilePlayingProgramWithTiming/100000
// which prints the lines per second of the small size over those of the large
// one, a tenth of the time the 10x step takes (at most 1.2 for the goal); with
// --paired each repetition is a process of its own in which the sizes run
// once each, in a random order. The larger programs do not fit the device's
// instruction memory: the driver compiles them whole and refuses them at the
// end, as it would a user's; at 100,000 lines the timing analysis stops at its
// bound of a million simulated instructions with a warning, as it would for a
// user's program, so that the step to that size shows the rest of the
// compilation's growth but not the analysis's own. The source is made outside
// the timed loop, and each run compiles it once untimed, so that both sizes
// are timed in the memory state of a process that has compiled before (as the
// AWG module's has); each iteration makes a new driver, as the AWG module does
// per core.
// The command-line compiler compiles once on fresh memory: time it as a
// whole process (see Compiler_benchmark.cpp).
#include "awg/GeneratedPrograms.h"
#include "awg/SizedBenchmarks.h"
#include "awg/driver/CompileDriver.h"
#include "foundation/Exceptions.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <tuple>
#include <utility>

namespace {

using namespace vexal::awg;

/// One compilation through a new driver: the program's words and the length of its timing text.
std::pair<size_t, size_t> compileOnce(const std::string& source, const AWGCompilerConfig& config) {
  CompileDriver driver(config);
  try {
    driver.compileString(source);
  } catch (const vexal::QVAWGCompilerException&) {
    // too large for the device: refused after the whole compilation
  }
  // The timing text is what the program image stores of the analysis.
  return {driver.program().size(), config.timingAnalysis ? driver.compiler().getTimingJson().size() : 0};
}

void compileEach(benchmark::State& state, const std::string& source, AWGCompilerConfig config) {
  // Whole, also where the instructions are surely more than the device holds
  // (the driver refuses the program at the end all the same).
  config.limits.earlyInstructionLimit = std::numeric_limits<uint64_t>::max();
  // One compilation before the timed ones, so that every size is timed in
  // the memory state its own compilations leave, whatever ran before it.
  auto [words, timingText] = compileOnce(source, config);
  for (auto _ : state) {
    std::tie(words, timingText) = compileOnce(source, config);
    benchmark::DoNotOptimize(words);
    benchmark::DoNotOptimize(timingText);
  }
  state.counters["words"] = static_cast<double>(words);
  if (config.timingAnalysis) state.counters["timing_bytes"] = static_cast<double>(timingText);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

/// Register arithmetic, conditionals and loops over ten variables.
void compileRegisterLines(benchmark::State& state, bool timing) {
  AWGCompilerConfig config;
  config.deviceType = DeviceType::FENWYSG;
  config.directMemory = true;
  config.waveCacheSize = 0;
  config.timingAnalysis = timing;
  compileEach(state, benchmarks::registerLines(static_cast<int>(state.range(0))), config);
}

void BM_CompileProgram(benchmark::State& state) { compileRegisterLines(state, false); }
/// The same with the timing analysis on and its text made, as for an image
/// written with timing (the same goals hold).
void BM_CompileProgramWithTiming(benchmark::State& state) { compileRegisterLines(state, true); }

/// Plays, loops and a dozen live variables in the FENWYSG family's memory
/// layout, with the timing analysis, as the AWG module compiles a measurement
/// program.
void BM_CompilePlayingProgramWithTiming(benchmark::State& state) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  config.useFamilyLayout();
  config.waveCacheSize = 0;
  config.timingAnalysis = true;
  compileEach(state, benchmarks::playingLines(static_cast<int>(state.range(0))), config);
}

[[maybe_unused]] const bool registered = [] {
  benchmarks::registerSizes("BM_CompileProgram", BM_CompileProgram);
  benchmarks::registerSizes("BM_CompileProgramWithTiming", BM_CompileProgramWithTiming);
  benchmarks::registerSizes("BM_CompilePlayingProgramWithTiming", BM_CompilePlayingProgramWithTiming);
  return true;
}();

}  // namespace
