// Speed of the sequencer compiler on long generated programs: scanning and
// parsing, and whole compilations, each at 10,000 and 100,000 lines, so that
// the two sizes show whether the time grows linearly with the program (and
// constant loads at 8,000 and 16,000 lines).
//
// Each run compiles a fixed number of times. Compare the sizes as pairs of
// interleaved repetitions, for example
//   /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/awg/awg_benchmarks
//     BM_CompilePlayingLines/10000:BM_CompilePlayingLines/100000
// which prints the lines per second of the small size over those of the large
// one: a tenth of the time the 10x step takes, so at most 1.2 for the goal of
// at most 12 times the time (for the constant loads, twice the lines: at most
// 1.25 for 2.5 times). The source text is made outside the timed loop; each
// iteration parses or compiles it afresh, as a compile driver does.
#include "awg/GeneratedPrograms.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/parser/Parser.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vexal::awg;
using namespace vexal::awg::benchmarks;

void compileEach(benchmark::State& state, const std::string& source,
                 const AWGCompilerConfig& config = AWGCompilerConfig()) {
  DeviceConstants constants = getDeviceConstants(config.deviceType);
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    benchmark::DoNotOptimize(compiler.compile(source));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void parseEach(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    auto outcome = parseProgram(source, [](int, const std::string&) {});
    benchmark::DoNotOptimize(outcome.root());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseLines(benchmark::State& state) { parseEach(state, expressionLines(static_cast<int>(state.range(0)))); }

void BM_ParseDeclarationLines(benchmark::State& state) {
  parseEach(state, declarationLines(static_cast<int>(state.range(0))));
}

void BM_CompileDeclarationLines(benchmark::State& state) {
  compileEach(state, declarationLines(static_cast<int>(state.range(0))));
}

void BM_CompileStatementLines(benchmark::State& state) {
  compileEach(state, statementLines(static_cast<int>(state.range(0))));
}

/// With the waveforms in the memory layout of the FENWYSG family.
void BM_CompilePlayingLines(benchmark::State& state) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  config.useFamilyLayout();
  compileEach(state, playingLines(static_cast<int>(state.range(0))), config);
}

void BM_CompileConstantLines(benchmark::State& state) {
  compileEach(state, constantLines(static_cast<int>(state.range(0))));
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_ParseLines)->Apply(sizes);
BENCHMARK(BM_ParseDeclarationLines)->Apply(sizes);
BENCHMARK(BM_CompileDeclarationLines)->Apply(sizes);
BENCHMARK(BM_CompileStatementLines)->Apply(sizes);
BENCHMARK(BM_CompilePlayingLines)->Apply(sizes);
// Twice the lines should take about twice the time.
BENCHMARK(BM_CompileConstantLines)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
