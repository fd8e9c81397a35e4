// Speed of the sequencer compiler on long generated programs: scanning and
// parsing, and whole compilations, each at 1,000, 10,000 and 100,000 lines,
// so that each 10x step shows whether the time grows linearly with the
// program (and constant loads at 8,000 and 16,000 lines); parsing of programs
// of 1 and 10 MB, of short statements or around one token of that length.
//
// Each run compiles a fixed number of times. Compare the sizes as pairs
// measured side by side, for example
//   /usr/bin/python3 tests/support/benchmark_ratios.py --paired build/tests/awg/awg_benchmarks
//     BM_CompilePlayingLines/10000:BM_CompilePlayingLines/100000
// which prints the lines per second of the small size over those of the large
// one: a tenth of the time the 10x step takes, so at most 1.2 for the goal of
// at most 12 times the time (for the constant loads, twice the lines: at most
// 1.25 for 2.5 times). With --paired each repetition is a process of its own
// in which the sizes run once each, in a random order. The source text is
// made outside the timed loop, and each run parses or compiles it once
// untimed, so that both sizes are timed in the memory state of a process that
// has compiled before (as the AWG module's has); each iteration parses or
// compiles it afresh, as a compile driver does. A process that compiles once
// and ends (the command-line compiler) starts on fresh memory: time it as a
// whole process at both sizes, for example with /usr/bin/time on
//   qvseq --device FENWYSG --elf FILE.elf --timing FILE.seq
#include "awg/GeneratedPrograms.h"
#include "awg/SizedBenchmarks.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/driver/CompileDriver.h"
#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/parser/Parser.h"
#include "foundation/Exceptions.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <limits>
#include <string>

namespace {

using namespace vexal::awg;
using namespace vexal::awg::benchmarks;

void compileEach(benchmark::State& state, const std::string& source, AWGCompilerConfig config = AWGCompilerConfig()) {
  // The larger programs have more instructions than any device holds: they
  // are compiled whole all the same, so that the sizes compare.
  config.limits.earlyInstructionLimit = std::numeric_limits<uint64_t>::max();
  DeviceConstants constants = getDeviceConstants(config.deviceType);
  // One compilation before the timed ones, so that every size is timed in
  // the memory state its own compilations leave, whatever ran before it.
  Compiler(config, constants, nullptr).compile(source);
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    benchmark::DoNotOptimize(compiler.compile(source));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void parseEach(benchmark::State& state, const std::string& source) {
  parseProgram(source, [](int, const std::string&) {});
  for (auto _ : state) {
    auto outcome = parseProgram(source, [](int, const std::string&) {});
    benchmark::DoNotOptimize(outcome.root());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ParseLines(benchmark::State& state) { parseEach(state, expressionLines(static_cast<int>(state.range(0)))); }

/// A program around one token of 1 or 10 MB (Arg 0: block comment, blanks,
/// identifier, text literal; Arg 1: megabytes), and (BM_ParseBytes) short
/// statements of 1 or 10 MB; the items are the program's bytes. Goal: 10 MB
/// within 2 s, and time in proportion to the size: paired as
/// BM_ParseLongToken/0/1:BM_ParseLongToken/0/10 the bytes per second of the
/// small size over those of the large one at most 1.2.
/// A scanner that matched a long token again at every read of its input took
/// 100 times the time for 10 times the bytes.
void BM_ParseLongToken(benchmark::State& state) {
  const auto kind = static_cast<LongToken>(state.range(0));
  const std::string source = longTokenProgram(kind, static_cast<size_t>(state.range(1)) << 20);
  parseEach(state, source);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

void BM_ParseBytes(benchmark::State& state) {
  const std::string source = expressionBytes(static_cast<size_t>(state.range(0)) << 20);
  parseEach(state, source);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

/// Quotes that no quote of their line closes (Arg 0: one line of `"\`,
/// both kinds on one line, comment lines holding them; Arg 1: megabytes); the
/// items are the program's bytes. Goal: time in proportion to the size, as
/// BM_ParseLongToken. A scanner that tried every quote to the end of its line
/// took 7.7 s for a line of 100 kB and more than 35 s for 400 kB.
void BM_ParseOpenQuotes(benchmark::State& state) {
  const auto bytes = static_cast<size_t>(state.range(1)) << 20;
  std::string source;
  source.reserve(bytes + 64);
  const char* const pieces[] = {"\"\\", "\"\\'\\", "// it's \"\\\"\\\"\\\"\\\"\\\"\\\"\n"};
  const std::string piece = pieces[state.range(0)];
  while (source.size() < bytes) source += piece;
  source += "\nwait(1);\n";
  parseEach(state, source);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

/// Compiles a program through a compiler of its own each time, whatever it
/// ends with; the items are `items`.
void compileWhatever(benchmark::State& state, const std::string& source, int64_t items) {
  AWGCompilerConfig config;
  config.limits.earlyInstructionLimit = std::numeric_limits<uint64_t>::max();
  const DeviceConstants constants = getDeviceConstants(config.deviceType);
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    try {
      benchmark::DoNotOptimize(compiler.compile(source));
    } catch (const CompilerException&) {
      // a limit it reached
    }
  }
  state.SetItemsProcessed(state.iterations() * items);
}

/// n user functions (Arg) and 20,000 calls of the last one in a compile-time
/// loop; the items are the functions. Goal: ten times the functions within
/// about ten times the time: functions kept in a list took 8 s for 40,000
/// definitions and 14 s for 10,000 and a loop calling the last one.
void BM_CompileUserFunctions(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  std::string source = "cvar g = 0;\n";
  for (int k = 0; k < count; ++k) source += "void f" + std::to_string(k) + "(const a) { g = g + a; }\n";
  source += "for (cvar i = 0; i < 20000; i++) { f" + std::to_string(count - 1) + "(i); }\n";
  compileWhatever(state, source, count);
}

/// A switch of n cases (Arg 1): on a var (Arg 0 = 0), or on a cvar in a
/// compile-time loop of 20 iterations (1); the items are the cases. Goal: ten
/// times the cases within about ten times the time: every case compared with
/// every earlier one took 42 s for a var switch of 100,000 cases.
void BM_CompileSwitchCases(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(1));
  std::string cases;
  for (int k = 0; k < count; ++k) cases += " case " + std::to_string(k) + ": g = " + std::to_string(k) + ";";
  const std::string source = state.range(0) == 0
                                 ? "var x = getUserReg(0);\nvar g = 0;\nswitch (x) {" + cases + " }\n"
                                 : "cvar g = 0;\nfor (cvar i = 0; i < 20; i++) { switch (i) {" + cases + " } }\n";
  compileWhatever(state, source, count);
}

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

/// Nested compile-time loops whose product of iterations is far beyond the
/// unroll limit, each loop within it: the compilation ends with the limit's
/// message once the nest has evaluated that many bodies. Their bodies are
/// register operations or the probes of repeat bodies, which are not surely
/// instructions of the program; the last nest's stores and plays are, and it
/// ends at the device's instruction limit long before. Goal: within 2 s and
/// 500 MB each; peak_MB is the process's peak
/// resident size, so run one program alone to read it, for example
/// --benchmark_filter=BM_CompileNestedLoops/1/
void BM_CompileNestedLoops(benchmark::State& state) {
  auto nest = [](int depth, int count, const std::string& head, const std::string& body) {
    std::string source = "wave w = ones(32);\nvar x = 0;\n";
    for (int k = 0; k < depth; ++k) {
      const std::string i = "i" + std::to_string(k);
      source += head == "for" ? "for (cvar " + i + " = 0; " + i + " < " + std::to_string(count) + "; " + i + "++) "
                              : "repeat (" + std::to_string(count) + ") ";
    }
    return source + "{ " + body + " }\n";
  };
  const std::string programs[] = {
      nest(3, 1000, "for", "x = x + 1;"),
      nest(30, 2, "for", "x = x + 1;"),
      nest(30, 2, "repeat", "playWave(w);"),
      nest(3, 1000, "for", "setDouble(\"oscs/0/freq\", i2); setUserReg(0, i1); playWave(w);"),
  };
  const std::string& source = programs[state.range(0)];
  const AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(config.deviceType);
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    try {
      compiler.compile(source);
      state.SkipWithError("the nest compiled");
    } catch (const CompilerException&) {
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

/// Short programs whose work or result multiplies, in the shapes that took
/// tens of seconds and gigabytes before the compilation had one budget:
/// calls that fan out, compile-time loops one after another, waveforms whose
/// sizes multiply, a text that doubles, a filter of many coefficients, and
/// unrolled loops of as many plays and branches as the evaluation steps allow,
/// which the back end works through before the program is refused as too
/// large for the device.
/// Compiled through the compile driver for the FENWYSG family, as qvseq and
/// the AWG module compile them. Each ends with its limit's message or
/// compiles; goal: within 2 s and 500 MB each. peak_MB is the process's peak
/// resident size: run one program alone to read it, for example
/// --benchmark_filter=BM_CompileMultiplyingWork/3/
void BM_CompileMultiplyingWork(benchmark::State& state) {
  auto repeated = [](int count, const std::string& line) {
    std::string out;
    for (int k = 0; k < count; ++k) out += line;
    return out;
  };
  std::string chain = "void g0() { wait(1); }\n";
  for (int k = 1; k <= 20; ++k)
    chain +=
        "void g" + std::to_string(k) + "() { g" + std::to_string(k - 1) + "(); g" + std::to_string(k - 1) + "(); }\n";
  chain += "g20();\n";
  std::string sines, gausses;
  for (int k = 0; k < 100; ++k)
    sines += "wave w" + std::to_string(k) + " = sine(10000000, 1.0, 0, " + std::to_string(k) + ");\n";
  for (int k = 0; k < 20; ++k) gausses += "wave r" + std::to_string(k) + " = randomGauss(50000000, 1.0, 0, 1);\n";
  const std::string programs[] = {
      "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } wait(1); }\nf(40);\n",
      "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nf(40);\n",
      chain,
      repeated(100, "for (cvar i = 0; i < 131000; i++) { wait(1); }\n"),
      "cvar c = 0;\n" + repeated(100, "for (cvar i = 0; i < 131000; i++) { c = c + i; }\n"),
      "wave w = ones(1048576);\n" + repeated(19, "w = join(w, w);\n"),
      sines,
      gausses,
      "wave v = zeros(610e6);\n",
      "string s = \"0123456789\";\nfor (cvar i = 0; i < 40; i++) { s = s + s; }\n",
      "wave x = ones(1000000);\nwave b = ones(100000);\nwave y = filter(b, ones(1), x);\n",
      // the most plays and branches within the evaluation steps: the back end works through them
      "wave w = ones(32);\n" + repeated(2, "for (cvar i = 0; i < 131072; i++) { playWave(w); }\n"),
      "var x = getUserReg(0);\nfor (cvar i = 0; i < 131072; i++) { if (x) { x = x + 1; } }\n"
      "for (cvar i = 0; i < 30000; i++) { if (x) { x = x + 1; } }\n",
  };
  const std::string& source = programs[state.range(0)];
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  config.useFamilyLayout();
  config.waveCacheSize = 0;
  for (auto _ : state) {
    CompileDriver driver(config);
    try {
      driver.compileString(source);
    } catch (const vexal::QVAWGCompilerException&) {
      // the limit it reached
    }
    benchmark::DoNotOptimize(driver.program().size());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

[[maybe_unused]] const bool registered = [] {
  registerSizes("BM_ParseLines", BM_ParseLines);
  registerSizes("BM_ParseDeclarationLines", BM_ParseDeclarationLines);
  registerSizes("BM_CompileDeclarationLines", BM_CompileDeclarationLines);
  registerSizes("BM_CompileStatementLines", BM_CompileStatementLines);
  registerSizes("BM_CompilePlayingLines", BM_CompilePlayingLines);
  return true;
}();
// Twice the lines should take about twice the time.
BENCHMARK(BM_CompileNestedLoops)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileMultiplyingWork)->DenseRange(0, 12)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ParseLongToken)->ArgsProduct({{0, 1, 2, 3}, {1, 10}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ParseBytes)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ParseOpenQuotes)->ArgsProduct({{0, 1, 2}, {1, 10}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CompileUserFunctions)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileSwitchCases)->ArgsProduct({{0, 1}, {10000, 100000}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompileConstantLines)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
