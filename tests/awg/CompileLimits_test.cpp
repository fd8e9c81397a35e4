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
  std::shared_ptr<Wavetable> wavetable;
  std::unique_ptr<Compiler> compiler;
  std::string failure;
  size_t instructions = 0;

  explicit Compilation(DeviceType type = DeviceType::BRALOLI) {
    config = AWGCompilerConfig::forDevice(type);
    config.limits.evaluationSteps = 100000;
    config.limits.sampleMemory = sampleMemoryBytes(100000);
    config.limits.textBytes = 1000000;
    constants = getDeviceConstants(type);
    wavetable = std::make_shared<Wavetable>(constants, 0);
    compiler = std::make_unique<Compiler>(config, constants, wavetable);
  }

  Compilation& run(const std::string& source) {
    failure.clear();
    try {
      instructions = compiler->compile(source).instructions.size();
    } catch (const CompilerException& e) {
      failure = e.what();
    }
    return *this;
  }

  Lines messages() const { return testing::messageLines(*compiler); }
};

const std::string evaluationFailure = "Compiler error while evaluating sequence";

std::string tooManySteps(int line, uint64_t limit = 100000) {
  return "error " + std::to_string(line) + ": " + evaluationStepsText(limit);
}

std::string tooLarge(int line, uint64_t instructions, uint64_t maximum = 1024) {
  return "error " + std::to_string(line) + ": " + ErrorMessages::format(12, instructions, maximum);
}

std::string tooManySamples(int line, uint64_t bytes, uint64_t limit = sampleMemoryBytes(100000)) {
  return "error " + std::to_string(line) + ": " +
         compilerMemoryText("its waveforms' samples would take " + std::to_string(bytes) + " bytes, at most " +
                            std::to_string(limit) + " may be held");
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

// Recursion depth is bounded, the number of calls is not: calls that fan out
// end at the device's instruction limit once the instructions they make are
// more than it holds, and at the limit of evaluation steps when they make
// none, reported at the outermost call.
TEST(CompileLimits, CallsThatFanOutEndAtTheFirstLimitTheyReach) {
  const Case cases[] = {
      {"void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } wait(1); }\nf(40);", {tooLarge(1, 1025)}},
      {"void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nf(40);", {tooManySteps(2)}},
      {"void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } }\nvoid g() { f(30); }\ng();", {tooManySteps(2)}},
      // Each function calls the next twice: checking the definitions expands
      // them already, before the program calls the last one.
      {"void g0() { wait(1); }\nvoid g1() { g0(); g0(); }\nvoid g2() { g1(); g1(); }\nvoid g3() { g2(); g2(); }\n"
       "void g4() { g3(); g3(); }\nvoid g5() { g4(); g4(); }\nvoid g6() { g5(); g5(); }\nvoid g7() { g6(); g6(); }\n"
       "void g8() { g7(); g7(); }\nvoid g9() { g8(); g8(); }\nvoid g10() { g9(); g9(); }\n"
       "void g11() { g10(); g10(); }\nvoid g12() { g11(); g11(); }\ng12();",
       {tooManySteps(12)}},
      {"void g0() { wait(1); wait(1); wait(1); wait(1); }\nvoid g1() { g0(); g0(); }\nvoid g2() { g1(); g1(); }\n"
       "void g3() { g2(); g2(); }\nvoid g4() { g3(); g3(); }\nvoid g5() { g4(); g4(); }\nvoid g6() { g5(); g5(); }\n"
       "void g7() { g6(); g6(); }\nvoid g8() { g7(); g7(); }\nvoid g9() { g8(); g8(); }\ng9();",
       {tooLarge(1, 1025)}},
  };
  for (const Case& c : cases) expectEnds(c);
}

// Each loop has its own unroll limit, so loops one after another multiply it:
// once the instructions made are more than the device holds, the program
// cannot fit, and it ends at once; loops that make none end at the limit of
// evaluation steps.
TEST(CompileLimits, CompileTimeLoopsOneAfterAnotherShareOneBudget) {
  const Case cases[] = {
      {"for (cvar i = 0; i < 1000; i++) { wait(1); }\nfor (cvar i = 0; i < 1000; i++) { wait(1); }",
       {tooLarge(2, 1025)}},
      {"cvar c = 0;\nfor (cvar i = 0; i < 5000; i++) { c = c + i; }\nfor (cvar i = 0; i < 5000; i++) { c = c + i; }\n"
       "for (cvar i = 0; i < 5000; i++) { c = c + i; }\nfor (cvar i = 0; i < 5000; i++) { c = c + i; }",
       {tooManySteps(3)}},
      {"for (cvar i = 0; i < 16; i++) { for (cvar j = 0; j < 16; j++) { setUserReg(0, j); } }\n"
       "for (cvar i = 0; i < 16; i++) { for (cvar j = 0; j < 16; j++) { setUserReg(1, j); } }",
       {tooLarge(2, 1028)}},
      // setUserReg makes four instructions that stay: three stores and a trap
      {"cvar i = 0;\nwhile (i < 1000) { i++; setUserReg(0, i); }", {tooLarge(2, 1028)}},
      {"cvar i = 0;\ndo { i++; setUserReg(0, i); } while (i < 2000);", {tooLarge(2, 1028)}},
  };
  for (const Case& c : cases) expectEnds(c);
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
    run.config.limits.evaluationSteps = 1000000;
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

// A waveform within the device's wave memory whose samples the compiler
// cannot hold (it holds them as doubles): refused before they are made, with
// the default limits.
TEST(CompileLimits, AWaveThatFitsTheDeviceButNotTheCompiler) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  DeviceConstants constants = getDeviceConstants(DeviceType::FENWYSG);
  Compiler compiler(config, constants, nullptr);
  EXPECT_THROW(compiler.compile("wave v = zeros(610e6);"), CompilerException);
  EXPECT_EQ(testing::messageLines(compiler),
            Lines{"error 1: " + compilerMemoryText("its waveforms' samples would take " +
                                                   std::to_string(sampleMemoryBytes(610000000)) + " bytes, at most " +
                                                   std::to_string(CompileLimits().sampleMemory) + " may be held")});
}

// Work that grows faster than the values it makes: a text that doubles, a
// filter over many samples with many coefficients.
TEST(CompileLimits, WorkBeyondTheValuesItMakes) {
  const Case cases[] = {
      {"string s = \"0123456789\";\nfor (cvar i = 0; i < 20; i++) { s = s + s; }",
       {"error 2: " + compilerMemoryText("a text would be 1310720 bytes long, at most 1000000")}},
      {"wave x = ones(30000);\nwave b = ones(1000);\nwave y = filter(b, ones(1), x);", {tooManySteps(3)}},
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
  for (int at : {1, 2, questions / 2, questions}) {
    Compilation run;
    auto outOfMemory = std::make_shared<RunOutOfMemory>(at);
    run.compiler->setCancelCallback(outOfMemory);
    run.run(source);
    EXPECT_NE(run.failure, "") << at;
    ASSERT_FALSE(run.messages().empty()) << at;
    EXPECT_NE(run.messages().back().find(compilerMemoryText()), std::string::npos) << at;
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
    EXPECT_EQ(std::string(e.what()), compilerMemoryText());
  }
  EXPECT_EQ(driver.messages().find("bad_alloc"), std::string::npos);
  EXPECT_NE(driver.messages().find(compilerMemoryText()), std::string::npos);
}

}  // namespace
}  // namespace vexal::awg
