// Speed of the sequencer compiler on long generated programs: scanning and
// parsing, and whole compilations, each at 10,000 and 100,000 lines, so that
// the two sizes show whether the time grows linearly with the program (and
// constant loads at 8,000 and 16,000 lines).
//
// Each run compiles a fixed number of times. Compare the sizes as pairs of
// interleaved repetitions, for example
//   /usr/bin/python3 tests/support/benchmark_ratios.py build/tests/awg/awg_benchmarks \
//     BM_CompilePlayingLines/10000:BM_CompilePlayingLines/100000
// which prints the lines per second of the small size over those of the large
// one: a tenth of the time the 10x step takes, so at most 1.2 for the goal of
// at most 12 times the time (for the constant loads, twice the lines: at most
// 1.25 for 2.5 times). The source text is made outside the timed loop; each
// iteration parses or compiles it afresh, as a compile driver does.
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

/// Plays, loops and a dozen variables that stay live from the start to the
/// end, as a measurement program is written: more values than the
/// sequencer's registers hold at once (the waveforms' addresses among them),
/// so the register allocation fails first and loads constants again beside
/// their uses.
std::string playingLines(int count) {
  constexpr int variables = 12;
  std::string source;
  for (int w = 0; w < 4; ++w)
    source += "wave w" + std::to_string(w) + " = gauss(1024, 512, " + std::to_string(100 + w) + ");\n";
  for (int v = 0; v < variables; ++v)
    source += "var a" + std::to_string(v) + " = " + std::to_string(v * 1000003) + ";\n";
  for (int i = 4 + variables; i < count - variables; ++i) {
    const std::string target = "a" + std::to_string(i % variables);
    const std::string other = "a" + std::to_string((i * 5 + 7) % variables);
    const std::string wave = "w" + std::to_string(i % 4);
    switch (i % 6) {
    case 0: source += "playWave(" + wave + ");\n"; break;
    case 1: source += "repeat (" + other + ") { playWave(" + wave + "); " + target + " += 1; }\n"; break;
    case 2:
      source += "while (" + target + " < " + std::to_string(i % 100) + ") { " + target + " = " + target + " + 7; }\n";
      break;
    case 3: source += target + " = " + other + " + " + std::to_string(100000 + i * 4099) + ";\n"; break;
    case 4: source += "if (" + target + " > 5) { playWave(" + wave + "); }\n"; break;
    default: source += target + " = " + target + " + " + other + ";\n"; break;
    }
  }
  // Every variable is read at the end, so all of them are live throughout.
  for (int v = 0; v < variables; ++v) source += "setUserReg(" + std::to_string(v) + ", a" + std::to_string(v) + ");\n";
  return source;
}

/// A dozen live variables, each line loading one of them with a constant of
/// two halves.
std::string constantLines(int count) {
  constexpr int variables = 12;
  std::string source;
  for (int v = 0; v < variables; ++v) source += "var a" + std::to_string(v) + ";\n";
  for (int i = variables; i < count - variables; ++i)
    source += "a" + std::to_string(i % variables) + " = " + std::to_string(0x10000 + i * 4099) + ";\n";
  for (int v = 0; v < variables; ++v) source += "setUserReg(" + std::to_string(v) + ", a" + std::to_string(v) + ");\n";
  return source;
}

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
  b->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_ParseLines)->Apply(sizes);
BENCHMARK(BM_ParseDeclarationLines)->Apply(sizes);
BENCHMARK(BM_CompileDeclarationLines)->Apply(sizes);
BENCHMARK(BM_CompileStatementLines)->Apply(sizes);
BENCHMARK(BM_CompilePlayingLines)->Apply(sizes);
// Twice the lines should take about twice the time.
BENCHMARK(BM_CompileConstantLines)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
