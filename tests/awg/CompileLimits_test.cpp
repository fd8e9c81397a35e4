// The budget of a compilation: evaluation steps counted over the whole program,
// instructions checked against the device's limit as they are made, and the
// samples of generated waveforms checked before they are made; each ends the
// compilation with its own message at once.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/driver/CompileDriver.h"
#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/CompileLimits.h"
#include "awg/support/CompilerCallbacks.h"
#include "awg/support/Evaluation.h"
#include "awg/waveforms/Wavetable.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

using Lines = std::vector<std::string>;

/// A compiler for one device type with small limits, and the outcome of its
/// last compilation.
struct Compilation {
  AWGCompilerConfig config;
  DeviceConstants constants;
  CompileBudget budget;
  std::shared_ptr<Wavetable> wavetable;
  std::unique_ptr<Compiler> compiler;
  std::string failure;
  size_t instructions = 0;

  explicit Compilation(DeviceType type = DeviceType::BRALOLI) {
    config = AWGCompilerConfig::forDevice(type);
    config.limits.work = 100000;
    config.limits.sampleMemory = sampleMemoryBytes(100000);
    config.limits.textBytes = 1000000;
    constants = getDeviceConstants(type);
    wavetable = std::make_shared<Wavetable>(constants, 0, budget);
    compiler = std::make_unique<Compiler>(config, constants, wavetable);
  }

  Compilation& run(const std::string& source) {
    const AsmProgram program = testing::compileOrKeepFailure(*compiler, source, failure);
    if (failure.empty()) instructions = program.instructions.size();
    return *this;
  }

  Lines messages() const { return testing::messageLines(*compiler); }
};

const std::string evaluationFailure = "Compiler error while evaluating sequence";

std::string tooManySamples(int line, uint64_t bytes, uint64_t limit = sampleMemoryBytes(100000)) {
  return "error " + std::to_string(line) + ": " +
         compilerMemoryText("its waveforms' samples would take " + std::to_string(bytes) + " bytes, at most " +
                            std::to_string(limit) +
                            " may be held; make fewer or shorter waveforms"
                            " (a waveform made in a compile-time loop stays until the compilation ends, "
                            "held by a variable or not; only one that its iteration wrote elements into, or made from "
                            "such a one, and then dropped may go sooner)");
}

struct Case {
  const char* source;
  Lines messages;
};

void expectEnds(const Case& c, DeviceType type = DeviceType::BRALOLI) {
  Compilation run(type);
  run.run(c.source);
  EXPECT_EQ(run.failure, evaluationFailure) << c.source;
  EXPECT_EQ(run.messages(), c.messages) << c.source;
}

/// A compilation through the compile driver (as qvseq and the AWG module
/// compile) for BRALOLI (1,024 instructions) with a small budget, and the
/// lines of its messages.
struct DriverRun {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  std::string failure;
  Lines messages;

  explicit DriverRun(const std::string& source, uint64_t work = 1000000) {
    config.waveCacheSize = 0;
    config.limits.work = work;
    CompileDriver driver(config);
    try {
      driver.compileString(source);
    } catch (const QVAWGCompilerException& e) {
      failure = e.what();
    }
    std::istringstream text(driver.messages());
    for (std::string line; std::getline(text, line);) messages.push_back(line);
  }
};

std::string driverLine(int line, const std::string& text) {
  return "Compiler Error" + (line > 0 ? " (line: " + std::to_string(line) + ")" : std::string()) + ": " + text;
}

std::string repeatsTooMuch() {
  return compilerWorkText("the compile-time loops and function calls from this line on evaluate too many statements "
                          "(each unrolled iteration and each expanded call counts every time); let the device repeat "
                          "them (a var loop, repeat) or make fewer iterations and calls");
}

std::string tooLargeText(const std::string& instructions) { return ErrorMessages::format(12, instructions, 1024); }

/// The instructions of the program as the compiler makes it without the device's limit.
size_t instructionsOf(const std::string& source) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  config.limits.earlyInstructionLimit = ~uint64_t{0};
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  Compiler compiler(config, constants, nullptr);
  size_t count = 0;
  for (const AsmInstruction& i : compiler.compile(source).instructions) count += i.opcode != opcode::label;
  return count;
}

struct DriverCase {
  std::string source;
  Lines messages;
};

void expectEnds(const DriverCase& c, const std::string& failure = evaluationFailure) {
  DriverRun run(c.source);
  EXPECT_EQ(run.failure, failure) << c.source;
  EXPECT_EQ(run.messages, c.messages) << c.source;
}

// Recursion depth is bounded, the number of calls is not: calls that fan out
// end once the instructions they make are surely more than four times what
// the device holds, and at the work limit when they make none, reported at
// the outermost call.
TEST(CompileLimits, CallsThatFanOutEndAtTheFirstLimitTheyReach) {
  const DriverCase cases[] = {
      {"void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } wait(1); }\nf(40);",
       {driverLine(1, tooLargeText("more than 4096"))}},
      {"void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nf(40);", {driverLine(2, repeatsTooMuch())}},
      {"void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nvoid g() { f(30); }\ng();",
       {driverLine(2, repeatsTooMuch())}},
      // Each function calls the next twice: checking the definitions expands
      // them already, before the program calls the last one.
      {"void g0() { wait(1); }\nvoid g1() { g0(); g0(); }\nvoid g2() { g1(); g1(); }\nvoid g3() { g2(); g2(); }\n"
       "void g4() { g3(); g3(); }\nvoid g5() { g4(); g4(); }\nvoid g6() { g5(); g5(); }\nvoid g7() { g6(); g6(); }\n"
       "void g8() { g7(); g7(); }\nvoid g9() { g8(); g8(); }\nvoid g10() { g9(); g9(); }\n"
       "void g11() { g10(); g10(); }\nvoid g12() { g11(); g11(); }\nvoid g13() { g12(); g12(); }\n"
       "void g14() { g13(); g13(); }\nvoid g15() { g14(); g14(); }\nvoid g16() { g15(); g15(); }\ng16();",
       {driverLine(15, repeatsTooMuch())}},
  };
  for (const DriverCase& c : cases) expectEnds(c);
}

// Each loop has its own unroll limit, so loops one after another multiply it:
// once the instructions made are surely more than four times what the device
// holds, the program cannot fit, and it ends at once; loops that make none
// end at the work limit.
TEST(CompileLimits, CompileTimeLoopsOneAfterAnotherShareOneBudget) {
  const DriverCase cases[] = {
      {"for (cvar i = 0; i < 3000; i++) { wait(1); }\nfor (cvar i = 0; i < 3000; i++) { wait(1); }",
       {driverLine(2, tooLargeText("more than 4096"))}},
      {"cvar c = 0;\nfor (cvar i = 0; i < 30000; i++) { c = c + i; }\nfor (cvar i = 0; i < 30000; i++) { c = c + i; }\n"
       "for (cvar i = 0; i < 30000; i++) { c = c + i; }\nfor (cvar i = 0; i < 30000; i++) { c = c + i; }",
       {driverLine(5, repeatsTooMuch())}},
      {"for (cvar i = 0; i < 32; i++) { for (cvar j = 0; j < 32; j++) { setUserReg(0, j); } }\n"
       "for (cvar i = 0; i < 32; i++) { for (cvar j = 0; j < 32; j++) { setUserReg(1, j); } }",
       {driverLine(2, tooLargeText("more than 4099"))}},
      // setUserReg makes four instructions that stay: three stores and a trap
      {"cvar i = 0;\nwhile (i < 2000) { i++; setUserReg(0, i); }", {driverLine(2, tooLargeText("more than 4099"))}},
      {"cvar i = 0;\ndo { i++; setUserReg(0, i); } while (i < 2000);", {driverLine(2, tooLargeText("more than 4099"))}},
  };
  for (const DriverCase& c : cases) expectEnds(c);
}

// A program larger than the device holds is told how large it is: up to
// four times what the device holds it is compiled whole, and message 12
// gives the count of its instructions (that of the compilation without the
// device's limit); beyond, it says truthfully that there are more than it
// counted when it ended.
TEST(CompileLimits, AProgramTooLargeIsToldItsSize) {
  const std::string programs[] = {
      "for (cvar i = 0; i < 1800; i++) { wait(1); }",
      "wave w = ones(32);\nfor (cvar i = 0; i < 1000; i++) { playWave(w); }\nvar x = getUserReg(0);\n"
      "for (cvar i = 0; i < 300; i++) { x = x + i; }",
      "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } setUserReg(0, n); }\nf(9);",
      "for (cvar i = 0; i < 4000; i++) { wait(1); }",
  };
  for (const std::string& source : programs) {
    const size_t instructions = instructionsOf(source);
    ASSERT_GT(instructions, 1024u) << source;
    expectEnds(DriverCase{source, {driverLine(0, tooLargeText(std::to_string(instructions)))}},
               "Compiler error while generating assembly");
  }
  expectEnds(
      DriverCase{"for (cvar i = 0; i < 5000; i++) { wait(1); }", {driverLine(1, tooLargeText("more than 4096"))}});
}

// Register operations are not surely in the program (the optimiser may take
// them out), so a program of them is evaluated whole; but once its optimised
// program passes four times what the device holds, it ends there, told its
// count, without a listing or the entries for one.
TEST(CompileLimits, AProgramFarTooLargeEndsBeforeItsListing) {
  struct Case {
    int iterations;
    bool listed;
  };
  const Case cases[] = {{300, true}, {1500, false}, {3000, false}};
  for (const Case& c : cases) {
    const std::string source = "var x = getUserReg(0);\nfor (cvar i = 0; i < " + std::to_string(c.iterations) +
                               "; i++) { x = x + getUserReg(1); }\nsetUserReg(0, x);";
    const size_t instructions = instructionsOf(source);
    ASSERT_GT(instructions, 1024u) << source;
    ASSERT_EQ(instructions > 4096, !c.listed) << source;
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
    config.waveCacheSize = 0;
    CompileDriver driver(config);
    try {
      driver.compileString(source);
      ADD_FAILURE() << "compiled: " << source;
    } catch (const QVAWGCompilerException& e) {
      EXPECT_EQ(std::string(e.what()), "Compiler error while generating assembly");
    }
    EXPECT_EQ(driver.messages(), driverLine(0, tooLargeText(std::to_string(instructions))) + "\n") << source;
    EXPECT_EQ(driver.listing().empty(), !c.listed) << source;
    EXPECT_EQ(driver.compiler().program().empty(), !c.listed) << source;
  }
}

// Only instructions that surely reach the program count: code that the
// removal of unreachable code takes out, function bodies checked at their
// definition, the cases of a constant switch not taken and the operands of
// an operation may all be more than the device holds, and the program still
// compiles. The limit of evaluation steps is far beyond these programs.
TEST(CompileLimits, OnlyInstructionsSurelyInTheProgramCount) {
  const char* programs[] = {
      "while (true) { wait(5); }\nfor (cvar i = 0; i < 1500; i++) { wait(1); }",
      "do { wait(5); } while (1);\nfor (cvar i = 0; i < 1500; i++) { wait(1); }",
      "for (;;) { wait(5); }\nfor (cvar i = 0; i < 1500; i++) { wait(1); }",
      "var x;\nwhile (0) { for (cvar i = 0; i < 1500; i++) { wait(1); } }\nwait(2);",
      "void g() { for (cvar i = 0; i < 1500; i++) { wait(1); } }\nwait(2);",
      "switch (2) { case 1: for (cvar i = 0; i < 1500; i++) { wait(1); } case 2: wait(2); }",
      "if (1) { wait(2); } else { for (cvar i = 0; i < 1500; i++) { wait(1); } }",
  };
  for (const char* source : programs) {
    Compilation run;
    run.config.limits.work = 1000000;
    run.run(source);
    EXPECT_EQ(run.failure, "") << source;
    EXPECT_EQ(run.messages(), Lines{}) << source;
    EXPECT_LT(run.instructions, 20u) << source;
  }
}

// A generated waveform's size is known from its arguments (a combination's
// from its inputs) before any sample is made: past the samples the compiler
// may hold, the program ends at the call that asks for more. A placeholder
// holds none until a function needs its samples.
// More distinct played waveforms than the device has indices: the message
// names the index, the device's count and what to change, at the line of the
// first waveform that found no index.
TEST(CompileLimits, AWaveformBeyondTheWaveIndicesIsReportedWhereItIsMade) {
  Compilation c(DeviceType::DORVIK);
  c.config.limits = CompileLimits();  // the default limits: many waves, many warnings
  c.compiler = std::make_unique<Compiler>(c.config, c.constants, c.wavetable);
  const uint32_t count = c.constants.waveIndexCount;
  std::string source = "var x = getUserReg(0);\n";
  for (uint32_t k = 0; k <= count; ++k)
    source += "if (x == " + std::to_string(k) + ") { playWave(1, vect(" + std::to_string(k) + " * 0.00001)); }\n";
  c.run(source);
  Lines errors;
  for (const auto& line : c.messages())
    if (line.rfind("error", 0) == 0) errors.push_back(line);  // (besides the short waves' warnings)
  EXPECT_EQ(errors,
            Lines{"error " + std::to_string(count + 2) + ": waveform index exceeds wavetable size: index " +
                  std::to_string(count) + ", the device holds " + std::to_string(count) + " waveforms (indices 0 to " +
                  std::to_string(count - 1) + "); use fewer distinct waveforms or smaller indices"});
}

TEST(CompileLimits, GeneratedWavesAreCountedBeforeTheirSamplesAreMade) {
  const Case cases[] = {
      {"wave w = ones(16384);\nw = join(w, w);\nw = join(w, w);\nw = join(w, w);",
       {tooManySamples(3, sampleMemoryBytes(16384 + 32768 + 65536))}},
      {"wave a = sine(40000, 1.0, 0, 1);\nwave b = sine(40000, 1.0, 0, 2);\nwave c = sine(40000, 1.0, 0, 3);",
       {tooManySamples(3, sampleMemoryBytes(120000))}},
      {"wave r = randomGauss(50000000, 1.0, 0, 1);", {tooManySamples(1, sampleMemoryBytes(50000000))}},
      {"wave p = placeholder(90000);\nwave q = placeholder(90000);\nwave s = add(p, ones(32));",
       {tooManySamples(3, sampleMemoryBytes(32 + 90000 + 90000))}},
      {"wave w = ones(60000);\nw = w * 0.5;", {tooManySamples(2, sampleMemoryBytes(120000))}},
      // the second call shares the first one's waveform, copied before a sample changes
      {"wave w = ones(60000);\nwave v = ones(60000);\nv[0] = 0.5;", {tooManySamples(3, sampleMemoryBytes(120000))}},
      {"wave w = ones(60000);\nwave v = interleave(w, w);", {tooManySamples(2, sampleMemoryBytes(180000))}},
      {"wave w = ones(60000);\nwave v = flip(w);", {tooManySamples(2, sampleMemoryBytes(120000))}},
      {"wave w = ones(60000);\nwave v = circshift(w, 3);", {tooManySamples(2, sampleMemoryBytes(120000))}},
      {"wave w = ones(60000);\nwave v = cut(w, 59999, 0);", {tooManySamples(2, sampleMemoryBytes(180000))}},
  };
  for (const Case& c : cases) expectEnds(c);

  Compilation placeholders;
  placeholders.run("wave p = placeholder(90000);\nwave q = placeholder(90000);\nwave r = ones(90000);");
  EXPECT_EQ(placeholders.failure, "");
  EXPECT_EQ(placeholders.wavetable->sampleMemory(), sampleMemoryBytes(90000));
}

// A placeholder holds no samples until one of them is read or written: then
// it holds them all, and they count as every other waveform's.
TEST(CompileLimits, APlaceholderReadOrWrittenHoldsItsSamples) {
  const Case cases[] = {
      {"wave w = placeholder(200000);\ncvar x = w[5];", {tooManySamples(2, sampleMemoryBytes(200000))}},
      {"wave w = placeholder(60000);\nwave v = placeholder(60000);\nw[1] = 0.5;\nv[1] = 0.5;",
       {tooManySamples(4, sampleMemoryBytes(120000))}},
      {"wave w = placeholder(60000);\nwave v = ones(50000);\nplayWave(w[3] + 1, v);",
       {tooManySamples(3, sampleMemoryBytes(110000))}},
  };
  for (const Case& c : cases) expectEnds(c);
}

// The waves a play makes for the other cores of a channel group (combined
// per core) are kept apart from those of the core being compiled, but their
// samples count against the same budget.
TEST(CompileLimits, WavesForTheOtherCoresOfAGroupShareTheBudget) {
  const Case cases[] = {
      {"wave a = ones(20000);\nwave b = zeros(20000);\nplayWave(3, a, 4, b);\nplayWave(5, b, 6, a);",
       {tooManySamples(4, sampleMemoryBytes(120000))}},
      {"wave a = ones(20000);\nwave b = zeros(20000);\nplayWave(3, a, 4, b);\nplayWave(1, b, 2, a);",
       {tooManySamples(4, sampleMemoryBytes(120000))}},
      {"wave a = ones(20000);\nwave b = zeros(20000);\nplayWave(3, a, 4, b, 5, b, 6, a);",
       {tooManySamples(3, sampleMemoryBytes(120000))}},
      // as on the core being compiled
      {"wave a = ones(30000);\nwave b = zeros(30000);\nplayWave(1, a, 2, b);",
       {tooManySamples(3, sampleMemoryBytes(120000))}},
  };
  for (const Case& c : cases) {
    Compilation run(DeviceType::DORVIK);
    run.config.coreCount = 4;
    run.config.channelGrouping = 4;
    run.run(c.source);
    EXPECT_EQ(run.failure, evaluationFailure) << c.source;
    EXPECT_EQ(run.messages(), c.messages) << c.source;
  }
}

// By default the compiler may hold the samples of as many waveforms as the
// device's wave memory holds (a double and a marker byte each), and no more
// than half of the machine's memory: a program whose waves fit the device
// compiles wherever the machine can hold them.
TEST(CompileLimits, TheSamplesBudgetFollowsTheDeviceWithinHalfTheMachine) {
  constexpr uint64_t gigabyte = uint64_t{1} << 30;
  struct Case {
    uint64_t deviceSamples;
    uint64_t machine;
    uint64_t expected;
  };
  const Case cases[] = {
      {128 << 20, 64 * gigabyte, sampleMemoryBytes(128 << 20)},
      {uint64_t{1} << 30, 64 * gigabyte, sampleMemoryBytes(uint64_t{1} << 30)},
      {uint64_t{1} << 30, 8 * gigabyte, 4 * gigabyte},
      {128 << 20, gigabyte, gigabyte / 2},
      {~uint64_t{0}, 2 * gigabyte, gigabyte},
  };
  for (const Case& c : cases)
    EXPECT_EQ(deviceSampleBytes(c.deviceSamples, c.machine), c.expected) << c.deviceSamples << " " << c.machine;

  struct Device {
    DeviceType type;
    std::vector<std::string> options;
    uint64_t samples;
  };
  const Device devices[] = {
      {DeviceType::DORVIK, {}, 128 << 20},
      {DeviceType::DORVIK, {"ME"}, uint64_t{1} << 30},
      {DeviceType::BRALOLI, {}, 128 << 20},
      {DeviceType::FENWYSG, {}, uint64_t{1} << 30},
  };
  for (const Device& d : devices) {
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(d.type);
    config.deviceOptions = d.options;
    DeviceConstants constants = getDeviceConstants(d.type);
    Compiler compiler(config, constants, nullptr);
    compiler.compile("wave w = ones(64);");
    EXPECT_EQ(compiler.budget().sampleBytesLimit(), deviceSampleBytes(d.samples, machineMemoryBytes()));
  }
}

// Work that grows faster than the values it makes: a text that doubles, a
// filter over many samples with many coefficients.
TEST(CompileLimits, WorkBeyondTheValuesItMakes) {
  const Case cases[] = {
      {"string s = \"0123456789\";\nfor (cvar i = 0; i < 20; i++) { s = s + s; }",
       {"error 2: " + compilerMemoryText("a text would be 1310720 bytes long, at most 1000000; make shorter texts")}},
      {"wave x = ones(30000);\nwave b = ones(1000);\nwave y = filter(b, ones(1), x);",
       {"error 3: " + compilerWorkText("the waveform function 'filter' computes too many samples; make fewer or "
                                       "shorter waveforms with it")}},
  };
  for (const Case& c : cases) expectEnds(c);
}

// The limit counts the whole program's steps; programs within it compile as
// they did, and each compilation counts from nothing.
TEST(CompileLimits, ProgramsWithinTheLimitsCompileAgainAndAgain) {
  Compilation run;
  const std::string source = "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nf(6);\n"
                             "for (cvar i = 0; i < 300; i++) { wait(1); }\nwave w = ones(60000);";
  for (int k = 0; k < 3; ++k) {
    run.run(source);
    EXPECT_EQ(run.failure, "");
  }
}

/// Throws std::bad_alloc at its `at`-th question (never with 0), and counts them.
class RunOutOfMemory : public CancelCallback {
 public:
  explicit RunOutOfMemory(int at) : at_(at) {}
  bool cancel() const override {
    if (++asked_ == at_) throw std::bad_alloc();
    return false;
  }
  int asked() const { return asked_; }

 private:
  int at_;
  mutable int asked_ = 0;
};

// Running out of memory anyway is reported in words a user can act on,
// wherever it happens: in the evaluation, in the back end, through the
// compile driver.
TEST(CompileLimits, RunningOutOfMemoryIsNeverReportedAsBadAlloc) {
  const std::string source = "wave w = ones(64);\nvar x = getUserReg(0);\nwhile (x) { playWave(w); x = x - 1; }";
  // The first question comes before the evaluation, the last after the back end.
  Compilation counting;
  auto counter = std::make_shared<RunOutOfMemory>(0);
  counting.compiler->setCancelCallback(counter);
  counting.run(source);
  ASSERT_EQ(counting.failure, "");
  const int questions = counter->asked();
  ASSERT_GT(questions, 4);
  // The message names what the compilation held when the machine gave no more.
  const std::string outOfMemoryText = compilerMemoryText("the machine gave no more memory while it held ");
  for (int at : {1, 2, questions / 2, questions}) {
    Compilation run;
    auto outOfMemory = std::make_shared<RunOutOfMemory>(at);
    run.compiler->setCancelCallback(outOfMemory);
    run.run(source);
    EXPECT_NE(run.failure, "") << at;
    ASSERT_FALSE(run.messages().empty()) << at;
    EXPECT_NE(run.messages().back().find(outOfMemoryText), std::string::npos) << at;
    for (const std::string& m : run.messages()) EXPECT_EQ(m.find("bad_alloc"), std::string::npos) << m;
  }
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  config.waveCacheSize = 0;
  CompileDriver driver(config);
  auto outOfMemory = std::make_shared<RunOutOfMemory>(questions);
  driver.setCancelCallback(outOfMemory);
  try {
    driver.compileString(source);
    ADD_FAILURE() << "compiled";
  } catch (const QVAWGCompilerException& e) {
    EXPECT_EQ(std::string(e.what()).find(outOfMemoryText), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find(", most of them for "), std::string::npos) << e.what();
  }
  EXPECT_EQ(driver.messages().find("bad_alloc"), std::string::npos);
  EXPECT_NE(driver.messages().find(outOfMemoryText), std::string::npos);
}

}  // namespace
}  // namespace vexal::awg
