// Speed of the sequencer compiler on long generated programs: scanning and
// parsing, and whole compilations, each at 10,000 and 100,000 lines, so that
// the two sizes show whether the time grows linearly with the program.
//
// Every size runs for at least two seconds and five times; compare the medians.
// The source text is made outside the timed loop; each iteration parses or
// compiles it afresh, as a compile driver does.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/parser/Parser.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vexal::awg;

/// Expression statements over a hundred names, as generated code writes them.
std::string expressionLines(int count) {
  std::string source;
  for (int i = 0; i < count; ++i)
    source += "x" + std::to_string(i % 97) + " = (a + " + std::to_string(i) + ") * 0x1F << 2; // line\n";
  return source;
}

/// One new name per line, alternately a register variable and a compile-time one.
std::string declarationLines(int count) {
  std::string source;
  for (int i = 0; i < count; i += 2) source += "var v" + std::to_string(i) + ";\ncvar c" + std::to_string(i) + ";\n";
  return source;
}

/// Statements of every kind over ten registers (as many as the sequencer's
/// registers hold with the temporaries beside them) and a hundred compile-time
/// variables: arithmetic, comparisons, conditionals and assignments.
std::string statementLines(int count) {
  std::string source;
  for (int i = 0; i < 10; ++i) source += "var x" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  for (int i = 0; i < 100; ++i) source += "cvar c" + std::to_string(i) + " = 1;\n";
  for (int i = 110; i < count; ++i) {
    const std::string a = std::to_string(i % 100), b = std::to_string((i * 7) % 100);
    const std::string x = std::to_string(i % 10), y = std::to_string((i * 7) % 10);
    switch (i % 5) {
    case 0: source += "x" + x + " = x" + y + " + c" + a + " * 3;\n"; break;
    case 1: source += "if (x" + x + " > 3) { x" + y + " = x" + y + " << 2; } else { x" + y + " = 1; }\n"; break;
    case 2: source += "c" + a + " = c" + b + " + 1;\n"; break;
    case 3: source += "x" + x + " = (x" + y + " == c" + a + ") && x" + x + ";\n"; break;
    default: source += "x" + x + "++;\n"; break;
    }
  }
  return source;
}

void compileEach(benchmark::State& state, const std::string& source) {
  AWGCompilerConfig config;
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

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ParseLines)->Apply(sizes);
BENCHMARK(BM_ParseDeclarationLines)->Apply(sizes);
BENCHMARK(BM_CompileDeclarationLines)->Apply(sizes);
BENCHMARK(BM_CompileStatementLines)->Apply(sizes);

}  // namespace
