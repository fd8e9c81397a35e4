// What the compilation budget's units cost, and the loops it must keep.
//
// BM_WorkUnitCost/<shape> compiles a program of one kind of work with a work
// limit far beyond it and reports the units the budget charged and the
// nanoseconds each took (ns_per_unit): the budget's rates are right when
// every shape takes about the same time per unit (a few hundred
// nanoseconds), so that the work limit ends every program after about the
// same time, whatever it spends its work on; BM_GeneratedBodyUnitCost/<seed>
// does the same for generated loop bodies of ordinary statements of every
// kind. BM_UnrollLimitLoops/<n> compiles
// a compile-time loop at the unroll limit (131,073 iterations) whose body has
// n simple statements (additions and costlier ones in turn), with the default
// budget, and BM_UnrollLimitLoopsOfOneKind/<k> loops of one kind of statement:
// each must compile without a message (it stops with an error otherwise; the
// unit test compiles only a few of them), and its time is the time of the
// longest real programs the budget lets through. BM_EvaluationSpeed/<n> times the loop
// that docs/performance.md compares with CPython, and deep nesting.
#include "awg/GeneratedPrograms.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace vexal::awg;

std::string repeated(int count, const std::string& text) {
  std::string out;
  for (int k = 0; k < count; ++k) out += text;
  return out;
}

std::string unrolled(const std::string& body, int iterations = 131000) {
  return "for (cvar i = 0; i < " + std::to_string(iterations) + "; i++) { " + body + " }\n";
}

const std::string megabyteText = "string s = \"0123456789abcdef\";\nfor (cvar k = 0; k < 16; k++) { s = s + s; }\n";

/// A text `s` of 16 bytes doubled `doublings` times.
std::string doubledText(int doublings) {
  return "string s = \"0123456789abcdef\";\nfor (cvar k = 0; k < " + std::to_string(doublings) +
         "; k++) { s = s + s; }\n";
}

/// The arguments of a call: `count` times `argument`, separated by commas.
std::string listOf(int count, const std::string& argument) {
  std::string out;
  for (int k = 0; k < count; ++k) out += (k ? "," : "") + argument;
  return out;
}

const std::string hundredTwenty(120, 'c');

struct Shape {
  const char* name;
  std::string source;
  /// A device whose built-ins the program calls (node writes are not every device's).
  DeviceType device = DeviceType::FENWYSG;
};

const Shape shapes[] = {
    {"cvar arithmetic", "cvar c = 0;\ncvar d = 1;\n" + unrolled(repeated(5, "c = c + 1; d = (d * 3 + i) % 65521; "))},
    {"failing calls", unrolled("playWave(\"nothing\");")},
    {"wave declarations", unrolled("wave w = zeros(32);")},
    {"distinct waves", unrolled("wave w = sine(32, 1.0, i, 1);", 60000)},
    {"register operations", "var x = getUserReg(0);\n" + unrolled("x = x + i;", 60000)},
    {"branches", "var x = getUserReg(0);\n" + unrolled("if (x) { x = x + 1; }", 60000)},
    {"calls", "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nf(17);\n"},
    {"long names", "cvar " + std::string(1000, 'v') + " = 0;\n" +
                       unrolled(std::string(1000, 'v') + " = " + std::string(1000, 'v') + " + 1;", 20000)},
    {"text copies", megabyteText + "string t;\n" + unrolled("t = s + \"x\";", 300)},
    {"node paths", megabyteText + unrolled("setDouble(s, 1);", 300), DeviceType::DORVIK},
    {"node paths behind another core's prefix", megabyteText + "s = \"/1/\" + s;\n" + unrolled("setDouble(s, 1);", 300),
     DeviceType::DORVIK},
    {"wave names", megabyteText + unrolled("wave w = s;", 300)},
    {"messages", unrolled("info(\"message %1%\", i);", 60000)},
    // Texts that grow into fresh memory, of every size up to the text limit.
    {"text grown", "string s = \"\";\n" + unrolled("s = s + \"0123456789\";", 30000)},
    {"text grown through a function", "string grow(string t) { return t + \"" + hundredTwenty +
                                          "\"; }\nstring s = \"\";\n" + unrolled("s = grow(s);", 8000)},
    {"text prepended through a function", "string grow(string t) { return \"" + hundredTwenty +
                                              "\" + t; }\nstring s = \"\";\n" + unrolled("s = grow(s);", 8000)},
    {"1 KiB text copies", doubledText(6) + "string t;\n" + unrolled("t = s + \"x\";", 131000)},
    {"64 KiB text copies", doubledText(12) + "string t;\n" + unrolled("t = s + \"x\";", 30000)},
    {"4 MiB text copies", doubledText(18) + "string t;\n" + unrolled("t = s + \"x\";", 600)},
    {"15 MiB text copies",
     doubledText(16) + "s = s + s + s;\ns = s + s + s + s + s;\nstring t;\n" + unrolled("t = s + \"x\";", 150)},
    {"1 MiB text grown", doubledText(16) + unrolled("s = s + \"0123456789\";", 2000)},
    {"1 MiB text grown through a function", doubledText(16) + "string grow(string t) { return t + \"" + hundredTwenty +
                                                "\"; }\n" + unrolled("s = grow(s);", 2000)},
    {"1 MiB text prepended through a function", doubledText(16) + "string grow(string t) { return \"" + hundredTwenty +
                                                    "\" + t; }\n" + unrolled("s = grow(s);", 2000)},
    {"8 MiB text grown", doubledText(19) + unrolled("s = s + \"0123456789\";", 300)},
    // Look-ups and calls of many arguments.
    {"vect of 7000 literals", unrolled("wave w = vect(" + listOf(7000, "1") + ");", 300)},
    {"look-ups of 200 arguments", unrolled("wave w = vect(" + listOf(200, "0.5") + ", 1);", 20000)},
    {"arguments on cell edges",
     "const e = pow(2, -41);\n" + unrolled("wave w = vect(" + listOf(100, "e") + ", i + 2);", 20000)},
    {"arguments on both grids' edges",
     "const e = pow(2, -41);\nconst f = pow(2, -40);\n" +
         unrolled("wave w = vect(" + listOf(20, "e") + "," + listOf(20, "f") + ", i * f + e);", 20000)},
    // Costly generators in loops, each call distinct.
    {"rrc in a loop", unrolled("wave w = rrc(4096, 2048, 0.5 + i * 1e-9);", 300)},
    {"randomGauss in a loop", unrolled("wave w = randomGauss(65536, 1.0, 0, 1);", 300)},
    {"sinc in a loop", unrolled("wave w = sinc(65536, 1.0, 32768, 0.01 + i * 1e-9);", 300)},
    {"sine", "wave w = sine(20000000, 1.0, 0, 3);"},
    {"rrc", "wave w = rrc(5000000, 2500000, 0.5);"},
    {"chirp", "wave w = chirp(10000000, 1.0, 0.01, 0.02);"},
    {"random", "wave w = randomGauss(10000000, 1.0, 0, 1);"},
    {"filter", "wave x = ones(100000);\nwave b = ones(1000);\nwave y = filter(b, ones(1), x);"},
    {"switch", "var x = getUserReg(0);\n" + unrolled(
                                                "switch (x) {" +
                                                    [] {
                                                      std::string cases;
                                                      for (int k = 0; k < 64; ++k)
                                                        cases += " case " + std::to_string(k) + ": wait(1);";
                                                      return cases;
                                                    }() +
                                                    " }",
                                                200)},
    // Waveform functions of many inputs: each input read over its own length.
    {"add of a long wave and 2,000 short ones",
     "wave w = ones(32);\nwave s = add(rect(13000000, 0.001)," + listOf(2000, "w") + ");"},
    {"add of a long wave 200 times", "wave l = rect(1000000, 0.001);\nwave s = add(" + listOf(200, "l") + ");"},
    {"multiply of a long wave 200 times",
     "wave l = rect(1000000, 0.001);\nwave s = multiply(" + listOf(200, "l") + ");"},
    // Samples copied from other waveforms: a wave grown by joining to it in
    // every iteration, a long wave cut anew in every iteration.
    {"a wave grown by join in a loop", "wave w = zeros(1);\n" + unrolled("w = join(w, ones(1));", 8000)},
    {"a long wave cut in a loop", "wave l = ones(100000);\n" + unrolled("wave c = cut(l, i, 99999);", 300)},
    // Waveform calls found again: small joined waves with elements read, calls
    // of 16 arguments, joins of wave variables (texts), a body of 600 calls.
    {"small joined waves found again",
     "cvar n = 0;\n" + unrolled("wave a0 = join(zeros(8 + i % 3), ones(8)); n = n + a0[9]; wave a1 = join(zeros(9 + "
                                "i % 3), ones(8)); n = n + a1[9]; wave a2 = join(zeros(10 + i % 3), ones(8)); n = n "
                                "+ a2[9];")},
    {"calls of 16 arguments found again", "wave w;\n" + unrolled("w = vect(" + listOf(16, "0.5") + ");")},
    {"joins of wave variables found again",
     "wave a = ones(3);\nwave b = zeros(5);\nwave w;\n" + unrolled("w = join(a, b, a, b, a, b, a, b);")},
    {"a body of 600 distinct waveform calls", "wave w;\n" + unrolled(
                                                                [] {
                                                                  std::string body;
                                                                  for (int k = 0; k < 600; ++k)
                                                                    body += "w = vect(" + std::to_string(k) + "); ";
                                                                  return body;
                                                                }(),
                                                                655)},
};

/// Processor time of this thread: on a loaded machine the time a unit takes,
/// not the time other work took the processor away.
double processorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Compiles the source without a work limit, for each of the state's
/// iterations, and reports the units charged and the processor time each took.
void measureUnitCost(benchmark::State& state, const std::string& source, DeviceType device, const std::string& label) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(device);
  config.limits.work = std::numeric_limits<uint64_t>::max() / 2;
  config.limits.heldMemory = uint64_t{4} << 30;
  config.limits.earlyInstructionLimit = std::numeric_limits<uint64_t>::max();
  const DeviceConstants constants = getDeviceConstants(config.deviceType);
  uint64_t units = 0;
  double seconds = 0;
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    const double start = processorSeconds();
    try {
      compiler.compile(source);
    } catch (const CompilerException&) {
      // a failing shape fails once the work is done
    }
    seconds += processorSeconds() - start;
    units += compiler.budget().workSpent();
  }
  state.SetLabel(label);
  state.counters["units"] = static_cast<double>(units) / static_cast<double>(state.iterations());
  state.counters["ns_per_unit"] = units ? seconds * 1e9 / static_cast<double>(units) : 0;
  state.counters["seconds_per_limit"] =
      units ? seconds * static_cast<double>(CompileLimits().work) / static_cast<double>(units) : 0;
}

void BM_WorkUnitCost(benchmark::State& state) {
  const Shape& shape = shapes[state.range(0)];
  measureUnitCost(state, shape.source, shape.device, shape.name);
}

/// Loop bodies of every kind of ordinary statement, drawn from the seed
/// (GeneratedPrograms.h): waves found again with their elements read,
/// arithmetic, user-function calls and short texts. Their `ns_per_unit`
/// beside the shapes of BM_WorkUnitCost shows whether the work limit and time
/// agree on ordinary programs as on hostile ones.
void BM_GeneratedBodyUnitCost(benchmark::State& state) {
  const auto seed = static_cast<uint32_t>(state.range(0));
  const std::string body = benchmarks::generatedLoopBody(seed, 6);
  measureUnitCost(state, benchmarks::generatedBodyHead() + unrolled(body, 20000), DeviceType::FENWYSG,
                  body.substr(0, 100));
}

/// Compiles a loop at the unroll limit whose body has `count` statements taken in turn from
/// `statements`, with the default budget: it fails (SkipWithError) when the compilation fails or
/// reports anything.
void compileAtTheUnrollLimit(benchmark::State& state, const std::vector<std::string>& statements, int count) {
  std::string body;
  for (int k = 0; k < count; ++k) body += statements[k % statements.size()] + " ";
  const std::string source = "cvar c = 0;\ncvar d = 1;\n" + unrolled(body, 131073);
  const AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  const DeviceConstants constants = getDeviceConstants(config.deviceType);
  uint64_t units = 0;
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    try {
      compiler.compile(source);
    } catch (const CompilerException& e) {
      state.SkipWithError(e.what());
    }
    if (!compiler.getMessages().empty()) state.SkipWithError(compiler.getMessages().front().text.c_str());
    units = compiler.budget().workSpent();
  }
  state.counters["units"] = static_cast<double>(units);
  state.counters["share_of_limit"] = static_cast<double>(units) / static_cast<double>(config.limits.work);
}

const std::string add = "c = c + 1;";
const std::string mix = "d = (d * 3 + i) % 65521;";

void BM_UnrollLimitLoops(benchmark::State& state) {
  compileAtTheUnrollLimit(state, {add, mix}, static_cast<int>(state.range(0)));
}

/// Bodies of one kind of statement, or of two cheap ones: a statement repeated, n times.
struct LoopBody {
  const char* name;
  std::vector<std::string> statements;
  int count;
};
const LoopBody loopBodies[] = {
    {"one costlier statement", {mix}, 1},
    {"ten additions", {add}, 10},
    {"ten costlier statements", {mix}, 10},
    {"ten additions of two variables", {"c = c + 1;", "d = d + 2;"}, 10},
};

void BM_UnrollLimitLoopsOfOneKind(benchmark::State& state) {
  const LoopBody& body = loopBodies[state.range(0)];
  state.SetLabel(body.name);
  compileAtTheUnrollLimit(state, body.statements, body.count);
}

/// The loop at the unroll limit of five times `c = c + 1; d = (d * 3 + i) % 65521;`
/// (0), the same as CPython runs it in `python3 -c`, and a statement of 200
/// nested parentheses in a loop (1), which ends at the work limit: each
/// operator's text holds its operands' texts.
void BM_EvaluationSpeed(benchmark::State& state) {
  std::string nested = "i";
  for (int k = 0; k < 200; ++k) nested = "(" + nested + " + 1)";
  const std::string source =
      state.range(0) == 0
          ? "cvar c = 0;\ncvar d = 1;\n" + unrolled(repeated(5, "c = c + 1; d = (d * 3 + i) % 65521; "), 131073)
          : "cvar d = 0;\n" + unrolled("d = " + nested + ";", 131073);
  const AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  const DeviceConstants constants = getDeviceConstants(config.deviceType);
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    try {
      compiler.compile(source);
    } catch (const CompilerException&) {
      // the nested statement ends at the work limit
    }
  }
  state.SetLabel(state.range(0) == 0 ? "unroll limit, 10 statements" : "200 nested parentheses");
}

/// Processor seconds and peak memory of this process after one compilation
/// of each of the shapes that grow with their input: with the default budget
/// each ends (compiled or with a limit's message) within seconds and 500 MB.
/// (0) `qvseq --timing`'s report of 1,200 if/else on a register, whose
/// elements of arguments go in one pass; (1) a source of 64 MiB of
/// statements, (2) one of 50 MB of empty statements, (3) a vect of 2 million
/// literals and (4) one of 16 million: their syntax trees and argument lists
/// are held against the budget. Run one shape alone (a process each) to read
/// its `peak_MB`.
void BM_InputsThatGrowTheirStages(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  std::string source;
  std::string label;
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::DORVIK);
  switch (shape) {
  case 0:
    source = "var x = getUserReg(0);\n" + unrolled("if (x == i) { wait(1); } else { wait(2); }", 1200);
    config.timingAnalysis = true;
    label = "timing report of 1,200 branches";
    break;
  case 1:
    source = "cvar x = 0;\n" + repeated(((64 << 20) - 1024) / 11, "x = x + 1;\n");
    label = "64 MiB of statements";
    break;
  case 2:
    source = std::string(50'000'000, ';');
    label = "50 MB of empty statements";
    break;
  default: {
    const int count = shape == 3 ? 2'000'000 : 16'000'000;
    source = "wave w = vect(" + listOf(count, shape == 3 ? "0.5" : "1") + ");\nplayWave(w);\n";
    label = shape == 3 ? "vect of 2 million literals" : "vect of 16 million literals";
  }
  }
  const DeviceConstants constants = getDeviceConstants(config.deviceType);
  std::string outcome = "compiled";
  double seconds = 0;
  for (auto _ : state) {
    Compiler compiler(config, constants, nullptr);
    const double start = processorSeconds();
    try {
      compiler.compile(source);
    } catch (const CompilerException&) {
      outcome = compiler.getMessages().empty() ? "failed" : compiler.getMessages().back().text.substr(0, 120);
    }
    seconds += processorSeconds() - start;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["cpu_s"] = seconds;
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.SetLabel(label + ": " + outcome);
}

}  // namespace

BENCHMARK(BM_InputsThatGrowTheirStages)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EvaluationSpeed)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_WorkUnitCost)->DenseRange(0, std::size(shapes) - 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GeneratedBodyUnitCost)->DenseRange(0, 23)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnrollLimitLoops)->DenseRange(1, 10)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UnrollLimitLoopsOfOneKind)
    ->DenseRange(0, std::size(loopBodies) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
