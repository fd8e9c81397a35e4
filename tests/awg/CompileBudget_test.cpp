// What a compilation's budget charges and where: real programs within the
// default limits keep compiling, and work that was free before (texts made and
// copied, looking up generated waveforms, samples that cost more than a copy,
// messages) ends a hostile program with a message that says which bound, and
// where.
#include "awg/GeneratedPrograms.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/support/Arena.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/CompileLimits.h"
#include "awg/support/Evaluation.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

using Lines = std::vector<std::string>;

/// A BRALOLI compiler with the given work limit and text limit, and the
/// outcome of its last compilation.
struct Budgeted {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  std::unique_ptr<Compiler> compiler;
  std::string failure;

  explicit Budgeted(uint64_t work = CompileLimits().work, uint64_t textBytes = CompileLimits().textBytes,
                    uint64_t heldMemory = CompileLimits().heldMemory) {
    config.limits.work = work;
    config.limits.textBytes = textBytes;
    config.limits.heldMemory = heldMemory;
    compiler = std::make_unique<Compiler>(config, constants, nullptr);
  }

  Budgeted& operator()(const std::string& source) {
    testing::compileOrKeepFailure(*compiler, source, failure);
    return *this;
  }

  Lines messages() const { return testing::messageLines(*compiler); }
};

const std::string evaluationFailure = "Compiler error while evaluating sequence";

std::string workLine(int line, const std::string& cause) {
  return "error " + std::to_string(line) + ": " + compilerWorkText(cause);
}

/// A compile-time loop of `iterations` whose body has `count` statements, taken in turn from `statements`.
std::string loop(uint64_t iterations, const std::vector<std::string>& statements, int count) {
  std::string body;
  for (int k = 0; k < count; ++k) body += statements[k % statements.size()] + " ";
  return "cvar c = 0;\ncvar d = 1;\nfor (cvar i = 0; i < " + std::to_string(iterations) + "; i++) { " + body + "}\n";
}

// A loop within the unroll limit (131,073 iterations unroll) whose body has
// one simple statement compiles with the default budget, and so does one of
// ten of the costlier statements; the loop one iteration longer gets as far
// as the unroll limit's own message. The benchmarks BM_UnrollLimitLoops and
// BM_UnrollLimitLoopsOfOneKind (CompileBudget_benchmark.cpp) compile the
// other bodies of one to ten simple statements in the same way.
TEST(CompileBudget, LoopsAtTheUnrollLimitWithBodiesOfTenSimpleStatementsCompile) {
  const std::string add = "c = c + 1;";
  const std::string mix = "d = (d * 3 + i) % 65521;";
  struct Body {
    std::vector<std::string> statements;
    int count;
  };
  const Body bodies[] = {{{mix}, 1}, {{mix}, 10}};
  for (const Body& body : bodies) {
    const std::string source = loop(131073, body.statements, body.count);
    Budgeted run;
    run(source);
    EXPECT_EQ(run.failure, "") << source;
    EXPECT_EQ(run.messages(), Lines{}) << source;
  }
  Budgeted longer;
  longer(loop(131074, {add}, 10));
  EXPECT_EQ(longer.messages(), Lines{"error 3: " + ErrorMessages::get(118)});
}

// Work that is no node of the program counts as well: texts made, copied and
// looked up, samples that cost more than a copy, errors reported. Each ends
// with the message of the work that took the most, at the place where the
// user can change it: the first line of the loop that repeats it, or the
// call of the waveform function.
TEST(CompileBudget, WorkBeyondTheNodesEvaluatedCounts) {
  const std::string megabyte = "string s = \"0123456789abcdef\";\nfor (cvar k = 0; k < 16; k++) { s = s + s; }\n";
  const std::string texts =
      "it makes, copies and compares too much text; make shorter texts, or fewer of them in compile-time loops";
  const auto samples = [](const std::string& function) {
    return "the waveform function '" + function +
           "' computes too many samples; make fewer or shorter waveforms with it";
  };
  struct Case {
    std::string source;
    Lines messages;
  };
  const Case cases[] = {
      {megabyte + "string t;\nfor (cvar i = 0;\n     i < 1000; i++) { t = s + \"x\"; }", {workLine(4, texts)}},
      {megabyte + "string f(string x) { return x + \"y\"; }\nstring t;\nfor (cvar i = 0; i < 1000; i++) { t = f(s); }",
       {workLine(5, texts)}},
      {"wave w = rrc(500000, 250000, 0.5);", {workLine(1, samples("rrc"))}},
      {"wave w = chirp(600000, 1.0, 0.01, 0.02);", {workLine(1, samples("chirp"))}},
      {"wave a = ones(32);\nwave b = zeros(2);\nwave x = ones(1000000);\nwave y = filter(b, a, x);",
       {workLine(4, samples("filter"))}},
  };
  for (const Case& c : cases) {
    Budgeted run(100000);
    run(c.source);
    EXPECT_EQ(run.failure, evaluationFailure) << c.source;
    EXPECT_EQ(run.messages(), c.messages) << c.source;
  }
  // A node path or a waveform name that is a long text: each failure quotes
  // it, and the work limit ends the loop.
  for (const std::string use : {"setDouble(s, 1);", "wave w = s;"}) {
    Budgeted run(100000);
    run(megabyte + "for (cvar i = 0; i < 1000; i++) { " + use + " }");
    EXPECT_EQ(run.failure, evaluationFailure) << use;
    ASSERT_FALSE(run.messages().empty());
    EXPECT_EQ(run.messages().back(), workLine(3, texts)) << use;
  }
}

// An operand that a loop reads again at the same place is found again
// without the general dispatch; every iteration is charged the same work as
// the first, which reads it through the dispatch: names of every kind of
// number and of every length, numbers, operands of operators nested in
// operators, and names of other kinds.
TEST(CompileBudget, OperandsReadAgainChargeWhatTheirFirstReadCharges) {
  // A name long enough that reading it costs its look-up and its copy.
  const std::string longName = "counter" + std::string(4200, 'n');
  const std::string declarations =
      "cvar c = 0;\nconst k = 3;\ncvar " + longName + " = 1;\nstring s = \"t\";\nvar v = 0;\n";
  const std::vector<std::string> bodies = {
      "c = c + 1;",
      "c = (c * 3 + i) % 65521;",
      "c = k + " + longName + " * 2.5;",
      "c = -c + (1 + (2 + (3 + (4 + i))));",
      "c = c + 1; c = c - k; s = s + \"\";",
      "v = v + c;",
      "c = c < 3; c = c == k; c = c && 1;",
  };
  struct Spent {
    uint64_t work;
    uint64_t direct;  // operands read without the dispatch
  };
  const auto workOf = [&](const std::string& body, int iterations) {
    Budgeted run;
    run(declarations + "for (cvar i = 0; i < " + std::to_string(iterations) + "; i++) { " + body + " }\n");
    EXPECT_EQ(run.failure, "") << body;
    return Spent{run.compiler->budget().workSpent(), run.compiler->operandsReadDirectly()};
  };
  for (const std::string& body : bodies) {
    const Spent none = workOf(body, 0), one = workOf(body, 1), two = workOf(body, 2), three = workOf(body, 3);
    EXPECT_GT(one.work, none.work) << body;
    EXPECT_EQ(two.work - one.work, one.work - none.work) << body;
    EXPECT_EQ(three.work - two.work, two.work - one.work) << body;
    // The iterations after the first read operands without the dispatch:
    // equal work alone would not tell whether they still do.
    EXPECT_GT(three.direct - two.direct, 0u) << body;
    EXPECT_EQ(three.direct - two.direct, two.direct - one.direct) << body;
  }
}

// Work priced at what it costs at its largest: a long text made again and
// again lands in fresh memory, a look-up compares every argument, and some
// waveform functions compute their samples slowly. Each of these shapes ends
// at a work limit that the same loops of short texts, few arguments and
// cheap samples stay far within.
TEST(CompileBudget, CostlyShapesOfWorkEndAtTheWorkLimit) {
  const std::string longText = "string s = \"0123456789abcdef\";\nfor (cvar k = 0; k < 13; k++) { s = s + s; }\n";
  const std::string fourMegabytes = "string s = \"0123456789abcdef\";\nfor (cvar k = 0; k < 18; k++) { s = s + s; }\n";
  const std::string chars(120, 'c');
  std::string literals = "1";
  for (int k = 1; k < 7000; ++k) literals += ",1";
  const std::string texts =
      "it makes, copies and compares too much text; make shorter texts, or fewer of them in compile-time loops";
  struct Case {
    std::string source;
    std::string message;
  };
  const Case cases[] = {
      {longText + "for (cvar i = 0; i < 4000; i++) { s = s + \"0123456789\"; }", workLine(3, texts)},
      {longText + "string grow(string t) { return t + \"" + chars +
           "\"; }\nfor (cvar i = 0; i < 4000; i++) { s = grow(s); }",
       workLine(4, texts)},
      {longText + "string grow(string t) { return \"" + chars +
           "\" + t; }\nfor (cvar i = 0; i < 4000; i++) { s = grow(s); }",
       workLine(4, texts)},
      {fourMegabytes + "string t;\nfor (cvar i = 0; i < 100; i++) { t = s + \"x\"; }", workLine(4, texts)},
      {"for (cvar i = 0; i < 20; i++) { wave w = vect(" + literals + "); }",
       workLine(1, "it searches the waveforms it generated for too many waveform calls, comparing every argument "
                   "of each; make calls of many arguments (a long vect) once, outside compile-time loops, or read "
                   "such waveforms from a file")},
      {"for (cvar i = 0; i < 10; i++) { wave w = rrc(100000, 50000, 0.5 + i * 1e-9); }",
       workLine(1, "the waveform function 'rrc' computes too many samples; make fewer or shorter waveforms with it")},
      {"for (cvar i = 0; i < 10; i++) { wave w = randomGauss(100000, 1.0, 0, 1); }",
       workLine(1, "the waveform function 'randomGauss' computes too many samples; make fewer or shorter waveforms "
                   "with it")},
  };
  for (const Case& c : cases) {
    Budgeted run(300000);
    run(c.source);
    EXPECT_EQ(run.failure, evaluationFailure) << c.source.substr(0, 200);
    ASSERT_FALSE(run.messages().empty());
    EXPECT_EQ(run.messages().back(), c.message) << c.source.substr(0, 200);
  }
  // The same loops of short texts, few arguments and short waveforms compile.
  for (const std::string body :
       {"s = s + \"0\";", "wave w = vect(1, 2, 3);", "wave w = rrc(1000, 500, 0.5 + i * 1e-9);",
        "wave w = randomGauss(1000, 1.0, 0, 1);"}) {
    Budgeted run(300000);
    run("string s = \"\";\nfor (cvar i = 0; i < 100; i++) { " + std::string(body) + " }");
    EXPECT_EQ(run.failure, "") << body;
  }
}

// Waveform functions that write the samples of the waveforms they take are
// charged every sample they copy: a wave grown in a compile-time loop is
// copied whole in every iteration (the copies grow as the square of the
// iterations while the program keeps one short wave), and a long wave cut
// or scaled anew in every iteration is copied each time. Each ends at the
// work limit naming the function and what to write instead, at the call;
// the same loops over short waves, and one copy of a long wave, compile.
TEST(CompileBudget, SamplesCopiedFromOtherWaveformsEndAtTheWorkLimit) {
  const std::string loop = "for (cvar i = 0; i < 131072; i++) { ";
  const std::string shortLoop = "for (cvar i = 0; i < 1000; i++) { ";
  const std::string longWave = "wave l = ones(50000);\n";
  const auto copies = [](const std::string& function) {
    return workLine(2, "the waveform function '" + function +
                           "' copies too many samples of other waveforms (a waveform grown in a compile-time loop "
                           "is copied whole in every iteration); make a long waveform in one call (join all its "
                           "parts at once), or play its parts one after another");
  };
  struct Case {
    std::string source;
    std::string message;  // none: it compiles
  };
  const Case cases[] = {
      {"wave w = zeros(1);\n" + loop + "w = join(w, ones(1)); }", copies("join")},
      {"wave w = zeros(1);\n" + loop + "w = join(ones(1), w, zeros(1)); }", copies("join")},
      {"wave w = ones(1);\n" + loop + "w = add(w, zeros(i + 2)); }", copies("add")},
      {longWave + loop + "wave c = cut(l, i, 49999); }", copies("cut")},
      {longWave + loop + "wave s = scale(l, 0.5 + i * 1e-6); }", copies("scale")},
      {longWave + loop + "wave f = flip(join(l, ones(i + 1))); }", copies("join")},
      // Neighbours: short waves joined in every iteration, a wave grown a
      // little, a long wave copied once and its flip found again in every
      // iteration after the first.
      {"wave w;\n" + shortLoop + "w = join(zeros(8 + i % 3), ones(8)); }", ""},
      {"wave w = zeros(1);\nfor (cvar i = 0; i < 200; i++) { w = join(w, ones(1)); }", ""},
      {longWave + "wave w = join(l, l, l, l);\nwave f;\n" + shortLoop + "f = flip(w); }", ""},
  };
  for (const Case& c : cases) {
    Budgeted run(300000);
    run(c.source);
    if (c.message.empty()) {
      EXPECT_EQ(run.failure, "") << c.source;
      EXPECT_EQ(run.messages(), Lines{}) << c.source;
      continue;
    }
    EXPECT_EQ(run.failure, evaluationFailure) << c.source;
    EXPECT_EQ(run.messages(), Lines{c.message}) << c.source;
    EXPECT_EQ(run.compiler->budget().largestWork(), WorkKind::copies) << c.source;
  }
}

// Loop bodies that make a few distinct waveforms and find them again in
// every later iteration compile at the unroll limit: a call found again costs
// a comparison with the call kept, not the search that first found its
// waveform, and is charged so (the work limit ended such bodies after a
// third of a second, telling them to make fewer distinct waveforms).
TEST(CompileBudget, BodiesOfWavesFoundAgainCompileAtTheUnrollLimit) {
  std::vector<std::string> bodies = {
      "wave a0 = join(zeros(8 + i % 3), ones(8)); n = n + a0[9]; wave a1 = join(zeros(9 + i % 3), ones(8)); "
      "n = n + a1[9]; wave a2 = join(zeros(10 + i % 3), ones(8)); n = n + a2[9];",
      "wave a = cut(join(zeros(8 + i % 3), ones(8)), 2, 12); wave b = join(a, join(ones(2), zeros(i % 2 + 1))); "
      "n = n + b[3];",
  };
  for (uint32_t seed = 1; seed <= 3; ++seed)
    bodies.push_back(benchmarks::generatedLoopBody(seed, 3, benchmarks::waveStatements));
  for (const std::string& body : bodies) {
    Budgeted run;
    run("cvar n = 0;\nfor (cvar i = 0; i < 131072; i++) { " + body + " }\nsetUserReg(0, n);\n");
    EXPECT_EQ(run.failure, "") << body;
    EXPECT_EQ(run.messages(), Lines{}) << body;
    EXPECT_LT(run.compiler->budget().workSpent(), CompileLimits().work) << body;
  }
}

// A waveform call found again is charged the same in every iteration, however
// long the search that first found its waveform took: arguments on the edges
// of the hash cells of both grids, whose search tries 256 keys, cost no more
// found again than arguments far from any edge.
TEST(CompileBudget, ACallFoundAgainIsChargedAlikeWhateverItsFirstSearchCost) {
  const auto workOf = [](const std::string& constants, int iterations) {
    Budgeted run;
    run(constants + "wave w;\nfor (cvar i = 0; i < " + std::to_string(iterations) +
        "; i++) { w = vect(e, e, e, e, e, e, e, e, f, f, f, f, f, f, f, f); }\nplayWave(1, w);\n");
    EXPECT_EQ(run.failure, "") << constants;
    return run.compiler->budget().workSpent();
  };
  const std::string onEdges = "const e = pow(2, -41);\nconst f = pow(2, -40);\n";
  const std::string farFromEdges = "const e = pow(0.3, 1);\nconst f = pow(0.7, 1);\n";
  // The first iteration makes the waveform; the second's search finds it.
  EXPECT_GT(workOf(onEdges, 2) - workOf(onEdges, 1), workOf(farFromEdges, 2) - workOf(farFromEdges, 1));
  const uint64_t againOnEdges = workOf(onEdges, 202) - workOf(onEdges, 2);
  EXPECT_EQ(againOnEdges, workOf(farFromEdges, 202) - workOf(farFromEdges, 2));
  EXPECT_EQ(againOnEdges % 200, 0u);
}

// A call that fails in every iteration of a loop reports one error (the same
// text on the same line), but each failure is work, many times that of a call
// that succeeds: 5,000 failing calls end at a work limit that 5,000
// successful ones stay far within.
TEST(CompileBudget, CallsThatFailInEveryIterationCount) {
  Budgeted succeeding(100000);
  succeeding("wave w = ones(32);\nfor (cvar i = 0; i < 5000; i++) { w = w; }");
  EXPECT_EQ(succeeding.failure, "");
  EXPECT_LT(succeeding.compiler->budget().workSpent(), 60000u);

  Budgeted failing(100000);
  failing("for (cvar i = 0; i < 5000; i++) { playWave(\"nothing\"); }");
  EXPECT_EQ(failing.failure, evaluationFailure);
  const Lines messages = failing.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "error 1: " + ErrorMessages::format(217, "nothing"));
  EXPECT_EQ(messages[1], workLine(1, "the compile-time loops and function calls from this line on evaluate too many "
                                     "statements (each unrolled iteration and each expanded call counts every time); "
                                     "let the device repeat them (a var loop, repeat) or make fewer iterations and "
                                     "calls"));
}

// Each call gives every parameter of the function its argument: a call of a
// function of many parameters is charged for each parameter besides the
// nodes of its arguments, so that calls of 2,000 parameters in a loop end at
// the work limit as soon as other work of the same processor time does.
TEST(CompileBudget, ParametersOfACallCountBesidesItsArguments) {
  for (const int parameters : {1, 100, 2000}) {
    std::string list = "const p0", arguments = "0";
    for (int k = 1; k < parameters; ++k) {
      list += ", const p" + std::to_string(k);
      arguments += ", " + std::to_string(k);
    }
    const std::string definition = "cvar c = 0;\nconst f(" + list + ") { return p0; }\n";
    const std::string call = "c = f(" + arguments + ");\n";
    Budgeted once, twice;
    once(definition + call);
    twice(definition + call + call);
    ASSERT_EQ(once.failure, "");
    ASSERT_EQ(twice.failure, "");
    const uint64_t perCall = twice.compiler->budget().workSpent() - once.compiler->budget().workSpent();
    // the argument nodes, one unit each, and at least as much for the parameters
    EXPECT_GE(perCall, 2u * parameters + CompileLimits().callUnits) << parameters;
    EXPECT_LT(perCall, 3u * parameters + CompileLimits().callUnits + 20) << parameters;
  }
}

// A formatted message is a text like any other: held to the limit of one
// text before it is made, however often its directives repeat an argument.
// All messages together are held to that limit too: the later ones are left
// out, with a warning that says so where the first is left out.
TEST(CompileBudget, MessagesAreHeldToTheTextLimit) {
  const std::string text = "string a = \"0123456789\";\nfor (cvar k = 0; k < 14; k++) { a = a + a; }\n";
  Budgeted format(CompileLimits().work, 1000000);
  format(text + "info(\"%1%%1%%1%%1%%1%%1%%1%%1%%1%%1%\", a);");
  EXPECT_EQ(format.failure, evaluationFailure);
  EXPECT_EQ(format.messages(),
            Lines{"error 3: " +
                  compilerMemoryText("the text of info would be up to 1638430 bytes long, at most 1000000; make "
                                     "shorter texts")});

  Budgeted many(CompileLimits().work, 10000);
  many("for (cvar i = 0; i < 1000; i++) { info(\"number %1%\", i); }");
  EXPECT_EQ(many.failure, "");
  const Lines messages = many.messages();
  ASSERT_GT(messages.size(), 10u);
  ASSERT_LT(messages.size(), 200u);
  EXPECT_EQ(messages.back(), "warning 1: further messages left out from here on: the program's messages would take "
                             "more than 10000 bytes");
  for (size_t k = 0; k + 1 < messages.size(); ++k) EXPECT_EQ(messages[k], "info 1: number " + std::to_string(k)) << k;

  Budgeted errors(CompileLimits().work, 10000);
  errors("for (cvar i = 0; i < 1000; i++) { error(\"number %1%\", i); }");
  EXPECT_NE(errors.failure, "");
  EXPECT_EQ(errors.messages().back(),
            "warning 1: further messages left out from here on: the program's messages would take more than 10000 "
            "bytes");
}

/// A text of 15 * 2^`doublings` bytes in `big`, then `lines` variables that each keep a text one longer.
std::string keptTexts(int doublings, int lines) {
  std::string source = "string big = \"0123456789abcde\";\nfor (cvar k = 0; k < " + std::to_string(doublings) +
                       "; k++) { big = big + big; }\n";
  for (int k = 0; k < lines; ++k) source += "string a" + std::to_string(k) + " = big + \"x\";\n";
  return source;
}

// A long text is held against the budget from where it is made until the
// last value that shares it lets it go: texts that variables keep end the
// program at the line that would take them past the limit, with what to
// change, while texts made and let go again in a loop or a call take no more
// than one of them.
TEST(CompileBudget, TextsKeptByVariablesAreHeldWhileTheyLive) {
  constexpr uint64_t limit = uint64_t{16} << 20;
  const std::string big = keptTexts(16, 0);  // 983,040 bytes
  const std::string held = "the texts its variables and values keep would take more than " + std::to_string(limit) +
                           " bytes; keep shorter texts, or fewer of them";
  struct Case {
    std::string source;
    Lines messages;
  };
  const Case cases[] = {
      // big and 15 copies of it fit into 16 MiB beside the blocks of the scopes, the flow graph and the
      // program nodes; the 16th copy (line 18) does not
      {keptTexts(16, 640), {"error 18: " + compilerMemoryText(held)}},
      {big + "string t;\nfor (cvar i = 0; i < 200; i++) { t = big + \"x\"; }", {}},
      {big + "for (cvar i = 0; i < 200; i++) { string t = big + \"x\"; }", {}},
      {big + "string f(string x) { return x + \"y\"; }\nfor (cvar i = 0; i < 200; i++) { string t = f(big); }", {}},
      {big + "string f(string x) { string y = x + \"y\"; return y; }\nstring t;\n"
             "for (cvar i = 0; i < 200; i++) { t = f(big); }",
       {}},
  };
  for (const Case& c : cases) {
    Budgeted run(CompileLimits().work, CompileLimits().textBytes, limit);
    run(c.source);
    EXPECT_EQ(run.failure, c.messages.empty() ? "" : evaluationFailure) << c.source;
    EXPECT_EQ(run.messages(), c.messages) << c.source;
    EXPECT_LE(run.compiler->budget().held(), limit) << c.source;
  }

  // The charge goes with the texts: the next compilation lets the last one's variables go.
  Budgeted run;
  run(keptTexts(16, 3));
  ASSERT_EQ(run.failure, "");
  EXPECT_GE(run.compiler->budget().held(Holding::keptTexts), 4 * 983040u);
  EXPECT_LT(run.compiler->budget().held(Holding::keptTexts), 4 * 984040u);
  run("wait(1);");
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.compiler->budget().held(Holding::keptTexts), 0u);
}

// The messages a compilation keeps are held as all else it holds, until the
// next compilation starts.
TEST(CompileBudget, MessagesAreHeldAsAllElse) {
  Budgeted run;
  run("for (cvar i = 0; i < 1000; i++) { info(\"number %1%\", i); }");
  ASSERT_EQ(run.failure, "");
  uint64_t bytes = 0;
  for (const CompilerMessage& m : run.compiler->getMessages())
    bytes += m.text.size() + sizeof(CompilerMessage) + sizeof(uint32_t);
  EXPECT_GT(bytes, 1000u * sizeof(CompilerMessage));
  EXPECT_EQ(run.compiler->budget().held(Holding::messages), bytes);
  run("wait(1);");
  EXPECT_EQ(run.compiler->budget().held(Holding::messages), 0u);
}

/// The messages of a compilation, whatever lines they name.
Lines withoutLines(const Lines& messages) {
  Lines out;
  for (const std::string& m : messages) {
    const size_t space = m.find(' '), colon = m.find(": ");
    out.push_back(space < colon && colon != std::string::npos ? m.substr(0, space) + m.substr(colon) : m);
  }
  return out;
}

// Memory that only the blocks of the compiler's arenas, or the back end's
// padding of the waves it plays, take past the limit ends the program with
// the memory message that names what would take it, as every other memory does.
TEST(CompileBudget, MemoryOfArenaBlocksAndOfPaddedWavesEndsAtTheLimit) {
  // Each expansion of the call declares its variables anew, and keeps them until it returns.
  std::string declarations = "void f(cvar n) {";
  for (int k = 0; k < 100; ++k) declarations += " cvar v" + std::to_string(k) + " = n;";
  declarations += " if (n > 0) { f(n - 1); } }\nf(500);\n";
  struct Case {
    std::string name;
    std::string source;
    uint64_t heldMemory;
    uint64_t sampleMemory;
    std::string failure;
    Lines messages;
  };
  const Case cases[] = {
      // 96 bytes a variable, in the blocks of the scopes' memory
      {"variables",
       declarations,
       uint64_t{2} << 20,
       0,
       evaluationFailure,
       {"error: " + compilerMemoryText("the variables of its scopes would take more than 2097152 bytes; declare "
                                       "fewer variables")}},
      // 1,001 samples fit, the 1,008 the device plays do not
      {"padding",
       "wave w = ones(1001);\nplayWave(w);\n",
       CompileLimits().heldMemory,
       sampleMemoryBytes(1001),
       "Error updating waveforms",
       {"warning: waveform '__ones_1_1' size 1001 is not aligned to 8 samples and will be zero-extended to 1008 "
        "samples",
        "error: " + compilerMemoryText("its waveforms' samples would take 9072 bytes, at most 9009 may be held; "
                                       "make fewer or shorter waveforms"
                                       " (a waveform made in a compile-time loop stays until the compilation ends, "
                                       "held by a variable or not; only one that its iteration wrote elements into, or "
                                       "made from such a one, and then dropped may go sooner)")}},
  };
  for (const Case& c : cases) {
    Budgeted run(CompileLimits().work, CompileLimits().textBytes, c.heldMemory);
    run.config.limits.sampleMemory = c.sampleMemory;
    run(c.source);
    EXPECT_EQ(run.failure, c.failure) << c.name;
    EXPECT_EQ(withoutLines(run.messages()), c.messages) << c.name;
    // (The message itself is held beyond the limit.)
    EXPECT_LE(run.compiler->budget().held() - run.compiler->budget().held(Holding::messages), c.heldMemory) << c.name;
  }
}

/// `count` times ", name".
std::string repeatedArguments(const std::string& name, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += ", " + name;
  return text;
}

// A waveform function of many inputs reads each over its own length, and is
// charged what it reads: a long input beside many short ones costs its length
// once, the same long input many times costs it every time, up to the work limit.
TEST(CompileBudget, WaveformsOfManyInputsChargeEachInputOverItsOwnLength) {
  const std::string inputs = "wave w = ones(32);\nwave l = rect(100000, 0.001);\n";
  struct Case {
    std::string call;
    uint64_t samplesRead;
  };
  const Case cases[] = {
      {"add(l" + repeatedArguments("w", 200) + ")", 100000 + 200 * 32},
      {"add(w" + repeatedArguments("w", 200) + ", l)", 100000 + 201 * 32},
      {"add(l" + repeatedArguments("l", 9) + ")", 10 * 100000},
      {"multiply(l" + repeatedArguments("w", 200) + ")", 100000 + 200 * 32},
  };
  for (const Case& c : cases) {
    Budgeted run;
    run(inputs + "wave s = " + c.call + ";\n");
    EXPECT_EQ(run.failure, "") << c.call;
    EXPECT_EQ(run.compiler->budget().workSpent(WorkKind::waveforms), workRates::samplesRead.unitsFor(c.samplesRead))
        << c.call;
  }
  Budgeted limited(100000);
  limited("wave b = rect(100000, 0.001);\nwave s = add(b" + repeatedArguments("b", 299) + ");\n");
  EXPECT_EQ(limited.failure, evaluationFailure);
  EXPECT_EQ(limited.messages(),
            Lines{workLine(2, "the waveform function 'add' computes too many samples; make fewer or shorter waveforms "
                              "with it")});
}

// The syntax tree, with the argument lists of its calls, is held against the
// budget while it lives: a source whose tree passes the limit ends while it is
// parsed, and the tree of the last compilation goes before the next is made.
TEST(CompileBudget, TheSyntaxTreeAndLongArgumentListsAreHeld) {
  std::string statements = "cvar x = 0;\n";
  for (int k = 0; k < 40000; ++k) statements += "x = x + 1;\n";
  std::string literals = "0.5";
  for (int k = 1; k < 12000; ++k) literals += ",0.5";
  struct Case {
    std::string name;
    std::string source;
    std::string failure;
    Lines messages;
  };
  const Case cases[] = {
      {"statements",
       statements,
       "Compiler error while parsing sequence",
       {"error: " + compilerMemoryText("its syntax tree would take more than 2097152 bytes; make the program's text "
                                       "shorter (fewer statements, literals and names)")}},
      {"literals",
       "wave w = vect(" + literals + ");\n",
       evaluationFailure,
       {"error: " + compilerMemoryText("the arguments of its calls would take more than 2097152 bytes; pass fewer "
                                       "arguments to a call, or make fewer calls within calls")}},
  };
  for (const Case& c : cases) {
    Budgeted run(CompileLimits().work, CompileLimits().textBytes, uint64_t{2} << 20);
    run(c.source);
    EXPECT_EQ(run.failure, c.failure) << c.name;
    EXPECT_EQ(withoutLines(run.messages()), c.messages) << c.name;
    EXPECT_LE(run.compiler->budget().held() - run.compiler->budget().held(Holding::messages), uint64_t{2} << 20)
        << c.name;
    // Within the default limit both compile, and give back what they held.
    Budgeted roomy;
    roomy(c.source);
    EXPECT_EQ(roomy.failure, "") << c.name;
    EXPECT_EQ(roomy.compiler->budget().held(Holding::syntaxTree), 0u) << c.name;
    EXPECT_EQ(roomy.compiler->budget().held(Holding::callArguments), 0u) << c.name;
  }
}

/// Functions g0 to g`levels`, each calling the one before twice: checking a
/// definition expands its calls, and drops what they made.
std::string chainOfCalls(int levels, const std::string& call = "") {
  std::string source = "void g0() { wait(1); }\n";
  for (int k = 1; k <= levels; ++k)
    source +=
        "void g" + std::to_string(k) + "() { g" + std::to_string(k - 1) + "(); g" + std::to_string(k - 1) + "(); }\n";
  return source + call;
}

/// Functions h1 to h`count`, each waiting in a compile-time loop of 1,000
/// iterations; none is called.
std::string checkedLoops(int count) {
  std::string source;
  for (int k = 1; k <= count; ++k)
    source += "void h" + std::to_string(k) + "() { for (cvar i = 0; i < 1000; i++) { wait(1); } }\n";
  return source;
}

// The entries of a program are held while the lists that hold them hold
// their memory: what the compilation made and dropped is not held any longer,
// what it holds at once passes the limit where it does.
TEST(CompileBudget, ProgramEntriesAreHeldWhileAListHoldsThem) {
  struct Case {
    std::string name;
    std::string source;
    std::string failure;
    Lines messages;
  };
  const Case cases[] = {
      // 40,000 entries made while the definitions are checked, at most 1,000 of them at once
      {"made and dropped", checkedLoops(40), "", {}},
      // 32,768 waits played: 1.8 MB of entries at once
      {"held at once",
       chainOfCalls(15, "g15();\n"),
       evaluationFailure,
       {"error: " + compilerMemoryText("the instructions, labels and branches it makes would take more than 1048576 "
                                       "bytes; let the device repeat what compile-time loops and calls unroll (a var "
                                       "loop, repeat)")}},
  };
  for (const Case& c : cases) {
    Budgeted run(CompileLimits().work, CompileLimits().textBytes, uint64_t{1} << 20);
    run.config.deviceType = DeviceType::FENWYSG;
    run(c.source);
    EXPECT_EQ(run.failure, c.failure) << c.name;
    EXPECT_EQ(withoutLines(run.messages()), c.messages) << c.name;
    EXPECT_LE(run.compiler->budget().held() - run.compiler->budget().held(Holding::messages), uint64_t{1} << 20)
        << c.name;
  }
}

/// `count` functions h0, h1, ... of `parameters` string parameters each, waiting once.
std::string functionsOfLongParameterLists(int count, int parameters) {
  std::string list = "string p0";
  for (int k = 1; k < parameters; ++k) list += ", string p" + std::to_string(k);
  std::string source;
  for (int k = 0; k < count; ++k) source += "void h" + std::to_string(k) + "(" + list + ") { wait(1); }\n";
  return source;
}

// A user function's record is held while it lives, with its parameters, its
// names and the scope of its definition: 40,000 functions of 40 parameters
// (20 MB) end at the memory limit instead of holding hundreds of megabytes
// besides it, and the records go back with the next compilation.
TEST(CompileBudget, FunctionRecordsAreHeldWithTheirParameters) {
  constexpr int count = 1000;
  constexpr int parameters = 40;
  Budgeted run;
  run(functionsOfLongParameterLists(count, parameters));
  ASSERT_EQ(run.failure, "");
  // Each record's parameters, their variables in its scope and its scope itself.
  const uint64_t records = run.compiler->budget().held(Holding::functions);
  EXPECT_GE(records, uint64_t{count} * (parameters * sizeof(Variable) + sizeof(Resources)));
  EXPECT_LE(records, uint64_t{count} * 3 * (parameters * sizeof(Variable) + sizeof(Resources)));
  EXPECT_GE(run.compiler->budget().held(Holding::variables), uint64_t{count} * parameters * sizeof(Variable));
  run("wait(1);");
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.compiler->budget().held(Holding::functions), 0u);

  // Under a limit, the records count with all else held.
  Budgeted limited(CompileLimits().work, CompileLimits().textBytes, uint64_t{8} << 20);
  limited(functionsOfLongParameterLists(count, parameters));
  EXPECT_EQ(limited.failure, evaluationFailure);
  ASSERT_EQ(limited.messages().size(), 1u);
  EXPECT_NE(limited.messages()[0].find("the program needs more memory than the compiler may take"), std::string::npos);
  EXPECT_LE(limited.compiler->budget().held() - limited.compiler->budget().held(Holding::messages), uint64_t{8} << 20);
}

/// `depth` compile-time conditions nested in one another in a loop of
/// `iterations`, each followed by `otherwise` and starting with `statement`.
std::string nestedConditions(int iterations, int depth, const std::string& statement, const std::string& otherwise) {
  std::string body;
  for (int k = 0; k < depth; ++k) body += "if (i >= 0) { " + statement;
  for (int k = 0; k < depth; ++k) body += "}" + otherwise + " ";
  return "for (cvar i = 0; i < " + std::to_string(iterations) + "; i++) { " + body + "}\n";
}

// A look-up asks only the scopes that declare variables, however deep the
// scope it starts from: the conditions nested 400 deep in a loop, each with
// an else evaluated locked or with a statement, ask a few scopes a look-up,
// as they do 50 deep, and the loop is charged the same work a level.
TEST(CompileBudget, LookUpsAskTheScopesThatDeclareHoweverDeepTheyStart) {
  constexpr int iterations = 20;
  struct Shape {
    const char* name;
    std::string statement;
    std::string otherwise;
  };
  const Shape shapes[] = {{"with else", "", " else { c = c + 1; }"}, {"with statements", "c = c + i; ", ""}};
  for (const Shape& shape : shapes) {
    uint64_t workPerLevel = 0;
    for (const int depth : {50, 400}) {
      testing::Evaluation e;
      e.run(nestedConditions(iterations, depth, shape.statement, shape.otherwise));
      ASSERT_EQ(e.messages(), Lines{}) << shape.name << depth;
      // Four look-ups a level at most (i, and c, c and i), each asking at most
      // three scopes (its own, the loop's and the global one).
      EXPECT_LE(e.global->scopesSearched(), uint64_t{12} * depth * iterations) << shape.name << depth;
      const uint64_t work = e.budget.workSpent() / depth;
      if (workPerLevel == 0) workPerLevel = work;
      EXPECT_LE(work, workPerLevel + workPerLevel / 10) << shape.name << depth;
    }
  }
}

/// `depth` run-time loops nested in one another, each with a run-time condition.
std::string nestedRunTimeLoops(int depth) {
  std::string source = "var x = getUserReg(0);\nvar y = getUserReg(1);\n";
  for (int k = 0; k < depth; ++k) source += "while (y) { if (x & 1) { wait(2); } ";
  return source + std::string(static_cast<size_t>(depth), '}') + "\n";
}

// The timing report's simulation and its walks of the flow graph are work of
// their own kind, charged as they go and asking the cancellation: a report of
// run-time loops nested 80 deep charges hundreds of thousands of units, and
// ends at a work limit that the same program without the report stays within,
// with a message that says so.
TEST(CompileBudget, TheTimingReportChargesItsSimulationAndWalks) {
  const std::string source = nestedRunTimeLoops(80);
  struct Questions : CancelCallback {
    mutable uint64_t asked = 0;
    bool cancel() const override {
      ++asked;
      return false;
    }
  };
  auto questions = std::make_shared<Questions>();
  auto compiled = [&](bool timing, uint64_t work) {
    auto run = std::make_unique<Budgeted>(work);
    run->config.timingAnalysis = timing;
    run->compiler = std::make_unique<Compiler>(run->config, run->constants, nullptr);
    run->compiler->setCancelCallback(questions);
    questions->asked = 0;
    (*run)(source);
    return run;
  };
  const auto without = compiled(false, CompileLimits().work);
  const uint64_t askedWithout = questions->asked;
  const auto with = compiled(true, CompileLimits().work);
  ASSERT_EQ(without->failure, "");
  ASSERT_EQ(with->failure, "");
  const uint64_t report = with->compiler->budget().workSpent(WorkKind::timing);
  EXPECT_EQ(without->compiler->budget().workSpent(WorkKind::timing), 0u);
  EXPECT_GT(report, 100000u);
  EXPECT_EQ(with->compiler->budget().workSpent(WorkKind::evaluation),
            without->compiler->budget().workSpent(WorkKind::evaluation));
  // The cancellation is asked as the report's work is charged.
  EXPECT_GE(questions->asked, askedWithout + report / CompileBudget::pollUnits / 2);

  const uint64_t limit = without->compiler->budget().workSpent() + report / 2;
  const auto limited = compiled(true, limit);
  EXPECT_EQ(limited->failure, "Error updating waveforms");
  ASSERT_FALSE(limited->messages().empty());
  EXPECT_EQ(withoutLines({limited->messages().back()}),
            Lines{"error: " + compilerWorkText("its timing report follows too many paths through run-time loops and "
                                               "branches nested in one another; compile it without the timing "
                                               "report, or nest fewer of them")});
  EXPECT_EQ(compiled(false, limit)->failure, "");
}

// The timing report of run-time loops nested in one another is charged in
// proportion to the nesting: each loop's test walks the graph to the join
// before it a thousand times over, and a walk made again is charged a mark,
// not the hundreds of links it passes. 160 levels are charged the work of 40
// a level.
TEST(CompileBudget, TheTimingReportOfNestedLoopsIsChargedByTheNesting) {
  uint64_t workPerLevel = 0;
  for (const int depth : {40, 160}) {
    Budgeted run;
    run.config.timingAnalysis = true;
    run.compiler = std::make_unique<Compiler>(run.config, run.constants, nullptr);
    run(nestedRunTimeLoops(depth));
    ASSERT_EQ(run.failure, "") << depth;
    const uint64_t work = run.compiler->budget().workSpent(WorkKind::timing) / depth;
    if (workPerLevel == 0) workPerLevel = work;
    EXPECT_LE(work, workPerLevel + workPerLevel / 10) << depth;
  }
}

// What a compilation holds goes back when what holds it goes: the blocks of
// the arenas with the compiler, the padded samples of the waves it played
// with their wavetable, even when the budget outlives both.
TEST(CompileBudget, WhatACompilationHoldsGoesBackWithItsHolders) {
  const AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  CompileBudget budget;
  auto table = std::make_shared<Wavetable>(constants, 0, budget);
  auto compiler = std::make_unique<Compiler>(config, constants, table);
  std::string failure;
  testing::compileOrKeepFailure(*compiler,
                                "cvar n = 3;\nvar r = 0;\nwave w = ones(1001);\n"
                                "for (cvar i = 0; i < 100; i++) { playWave(w); r = r + i; }\ninfo(\"done\");\n",
                                failure);
  ASSERT_EQ(failure, "");
  EXPECT_GE(budget.held(Holding::flowGraph), PooledBlocks::blockSize);
  EXPECT_EQ(budget.sampleBytes(), sampleMemoryBytes(1008));
  compiler.reset();
  EXPECT_EQ(budget.held(), budget.held(Holding::waveforms));
  EXPECT_EQ(budget.sampleBytes(), sampleMemoryBytes(1008));
  table.reset();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.sampleBytes(), 0u);
}

}  // namespace
}  // namespace vexal::awg
