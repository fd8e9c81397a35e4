// Assignments of numbers evaluated without the general dispatch leave what the
// general evaluation leaves: each program compiles with and without that way
// to the same listing, messages, work, flow graph and questions to the
// cancellation, also where a limit or the cancellation ends it midway.
#include "awg/backend/AsmTexts.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/CompileLimits.h"
#include "awg/support/Evaluation.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vexal::awg::direct_test {
namespace {

/// Answers true from its `cancelAt`-th question on (never with 0), counting
/// them and noting the work that the budget had counted at each.
struct CountingCancel : CancelCallback {
  uint64_t cancelAt = 0;
  const CompileBudget* budget = nullptr;
  mutable uint64_t asked = 0;
  mutable std::vector<uint64_t> workAsked;
  bool cancel() const override {
    workAsked.push_back(budget->workSpent());
    return ++asked == cancelAt || (cancelAt != 0 && asked > cancelAt);
  }
};

/// Everything a compilation leaves that a user or a file sees.
struct Outcome {
  std::string failure;
  std::vector<std::string> messages;
  std::string listing;
  std::string timing;
  /// The texts the program keeps (labels among them), in the order kept.
  std::vector<std::string> texts;
  std::vector<uint64_t> work;
  /// Each waveform's record, the waveform index and the look-ups' comparisons.
  std::string waves;
  /// Each waveform's record as `waves` shows it, empty where it was given
  /// back, whether it was modified and the texts among its arguments; the
  /// bytes the budget held at the end.
  std::vector<std::string> records;
  std::vector<bool> modified;
  std::vector<std::vector<std::string>> textArguments;
  uint64_t held = 0;
  uint64_t givenBack = 0;
  std::string index;
  uint64_t comparisons = 0;
  uint64_t questions = 0;
  /// The work counted at each question.
  std::vector<uint64_t> workAsked;
  uint64_t direct = 0;
  uint64_t operands = 0;
  uint64_t tries = 0;
  uint64_t departures = 0;
  /// The work of the statements given back because it would reach a check of the budget.
  uint64_t unitsGivenBack = 0;
  uint64_t iterations = 0;
  uint64_t loopTests = 0;
};

/// `givingBack`: the waveforms made and dropped by iterations are given back
/// (the compiler's default); off, the table keeps every waveform registered.
Outcome compiled(const std::string& source, bool direct, uint64_t workLimit, uint64_t cancelAt,
                 uint64_t sampleMemory = 0, bool givingBack = false, const std::string& fileNamed = "") {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
  config.timingAnalysis = true;
  if (workLimit) config.limits.work = workLimit;
  config.limits.sampleMemory = sampleMemory;
  const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  CompileBudget budget;
  auto table = std::make_shared<Wavetable>(constants, 0, budget);
  // A wave of two channels, read as from a file, for the programs that cut it.
  table->addFileWaveform("two", Signal({0.5, -0.5, 0.25, -0.25, 0, 0, 1, 1}, 2), "two.csv", WaveformKind::BinaryFile);
  if (!fileNamed.empty())
    table->addFileWaveform(fileNamed, Signal({0.5, 0.25, 0.125, 0}, 1), fileNamed + ".csv", WaveformKind::BinaryFile);
  Compiler compiler(config, constants, table);
  compiler.setDirectEvaluation(direct);
  compiler.setGivingBack(givingBack);
  auto cancel = std::make_shared<CountingCancel>();
  cancel->cancelAt = cancelAt;
  cancel->budget = &compiler.budget();
  compiler.setCancelCallback(cancel);
  Outcome out;
  try {
    testing::compileOrKeepFailure(compiler, source, out.failure);
  } catch (const CompileCancelled&) {
    out.failure = "cancelled";
  }
  out.messages = testing::messageLines(compiler);
  std::ostringstream listing;
  printProgramListing(listing, compiler.program(), compiler.texts(), true);
  out.listing = listing.str();
  out.timing = std::string(compiler.getTimingJson());
  for (uint32_t id = 1; id < compiler.texts().size(); ++id) out.texts.push_back(compiler.texts().text(TextId{id}));
  for (size_t kind = 0; kind < workKindCount; ++kind)
    out.work.push_back(compiler.budget().workSpent(static_cast<WorkKind>(kind)));
  std::ostringstream waves;
  for (const auto& wave : table->waveforms()) {
    out.modified.push_back(wave && wave->modified);
    out.textArguments.emplace_back();
    if (wave)
      for (const Value& argument : wave->arguments)
        if (argument.kind() == ValueKind::String) out.textArguments.back().push_back(argument.text());
    if (!wave) {
      out.records.emplace_back();
      waves << "given back\n";
      continue;
    }
    // The samples each weighed by its place, so that one written at another
    // place shows, and the places of the markers set.
    double sum = 0;
    for (size_t k = 0; k < wave->signal.samples.size(); ++k) sum += wave->signal.samples[k] * double(k + 1);
    uint64_t marked = 0;
    for (size_t k = 0; k < wave->signal.markers.size(); ++k) marked += wave->signal.markers[k] != 0 ? k + 1 : 0;
    std::ostringstream record;
    record << wave->name << " " << wave->functionName << " '" << wave->functionText << "' " << wave->line << " "
           << wave->useCount << " " << wave->modified << " " << wave->signal.length << " " << sum << " " << marked
           << " " << wave->arguments.size();
    out.records.push_back(record.str());
    waves << out.records.back() << "\n";
  }
  if (out.failure.empty()) waves << table->getJsonIndex() << "\n";
  waves << table->lookupComparisons() << " " << budget.held() << "\n";
  out.waves = waves.str();
  out.held = budget.held();
  if (out.failure.empty()) out.index = table->getJsonIndex();
  out.comparisons = table->lookupComparisons();
  out.givenBack = table->givenBack();
  out.questions = cancel->asked;
  out.workAsked = cancel->workAsked;
  out.direct = compiler.assignmentsEvaluatedDirectly();
  out.operands = compiler.operandsReadDirectly();
  out.tries = compiler.directEvaluationTries();
  out.departures = compiler.directEvaluationDepartures();
  out.unitsGivenBack = compiler.directEvaluationUnitsGivenBack();
  out.iterations = compiler.iterationsEvaluatedDirectly();
  out.loopTests = compiler.loopTestsEvaluatedDirectly();
  return out;
}

/// Expects two compilations to have left the same results, messages, work
/// and questions, their waveforms aside.
void expectSameResults(const Outcome& one, const Outcome& other, const std::string& where) {
  EXPECT_EQ(one.failure, other.failure) << where;
  EXPECT_EQ(one.messages, other.messages) << where;
  EXPECT_EQ(one.work, other.work) << where;
  EXPECT_EQ(one.questions, other.questions) << where;
  EXPECT_TRUE(one.workAsked == other.workAsked) << where;
  EXPECT_TRUE(one.listing == other.listing) << where;
  EXPECT_TRUE(one.timing == other.timing) << where;
  EXPECT_TRUE(one.texts == other.texts) << where;
}

/// Expects a compilation with the direct way to have left what one without it left.
void expectAlike(const Outcome& direct, const Outcome& general, const std::string& where) {
  expectSameResults(direct, general, where);
  EXPECT_EQ(direct.waves, general.waves) << where;
}

/// A compile-time loop of `iterations` around `body`, after `head`, with the
/// counters c and d.
constexpr int iterations = 40;

std::string loop(const std::string& head, const std::string& body) {
  return "cvar c = 0;\ncvar d = 1;\n" + head + "\nfor (cvar i = 0; i < " + std::to_string(iterations) + "; i++) {\n" +
         body + "\n}\nsetUserReg(0, c);\nsetUserReg(1, d);\n";
}

const std::string g = "const g(const x, const y) { return (x * 3 + y) % 65521; }";

/// A user function `k` whose body declares `count` cvars, each from the one before, before its return.
std::string cvarFunction(int count) {
  std::string body = "cvar t0 = a + b;";
  for (int k = 1; k < count; ++k)
    body += " cvar t" + std::to_string(k) + " = t" + std::to_string(k - 1) + " % 977 + 1;";
  return "const k(const a, const b) { " + body + " return t" + std::to_string(count - 1) + "; }";
}

struct Case {
  const char* what;
  std::string source;
  /// Whether assignments of the loop's body take the direct way (its step
  /// does in every loop here, one per iteration after the first).
  bool direct;
};

/// `c = a + a + ... + a` of `terms` terms: operators nested `terms` - 1 deep.
std::string deepSum(int terms) {
  std::string sum = "c = a";
  for (int k = 1; k < terms; ++k) sum += " + a";
  return sum + ";";
}

/// A function of `count` parameters returning its first and last, and a call of it.
std::string manyParameters(int count) {
  std::string head = "const f(", call = "c = f(c";
  for (int k = 0; k < count; ++k) head += (k ? ", const p" : "const p") + std::to_string(k);
  for (int k = 1; k < count; ++k) call += k == count - 1 ? ", i" : ", 1";
  return head + ") { return (p0 + p" + std::to_string(count - 1) + ") % 1000; }\n" + call + ");";
}

/// `depth` compile-time conditions nested in one another, each declaring a cvar
/// of its own, with an `else` each: the innermost reads names declared
/// outside them all, declares a wave, assigns another and reads their elements.
std::string nestedDeclarations(int depth) {
  std::string text;
  for (int k = 0; k < depth; ++k) text += "if (i >= 0) { cvar t" + std::to_string(k) + " = " + std::to_string(k) + "; ";
  text += "c = c + t0 + c % 1000; d = d + t" + std::to_string(depth - 1) +
          "; wave w = join(zeros(2), ones(2 + i % 2)); v = join(w, ones(1)); d = d + w[1] + v[i % 2];";
  for (int k = 0; k < depth; ++k) text += " } else { c = c - 1; }";
  return text;
}

std::vector<Case> cases() {
  const std::string longName = "n" + std::string(5000, 'x');
  const std::string longCall = manyParameters(70);
  return {
      {"two user-function calls", loop(g, "c = g(c, i); d = g(d, c);"), true},
      {"min, max, abs, floor and a ternary",
       loop("", "c = c > 500 ? max(c - i % 7, 0) : min(c + abs(d - i), 1000);\nd = floor((d * 3 + i) / 2) % 65521;"),
       true},
      {"calls nested in calls and arguments",
       loop(g + "\nconst h(const x) {\n  return g(x, 2) + g(1, x) * 0.5;\n}",
            "c = h(g(c, i)) % 1000;\nd = g(h(d), max(c, i, 3)) - sqrt(i);\n"
            "c = max(abs(c - 3), floor(min(d, sqrt(i + 1), round(pow(2, 0.5)))), ceil(0.5), sign(-i));"),
       true},
      {"recursion past the depth limit", loop("const f(const n) { return n > 0 ? f(n - 1) : 0; }", "c = f(c);"), false},
      {"division by zero in an iteration", loop("", "c = c + 100 / (i - 5);\nd = d % (i - 7);"), true},
      {"division by zero in the operand not taken", loop("", "c = i >= 0 ? c + 1 : c / 0;"), false},
      {"integers, fractions and comparisons",
       loop("", "c = (c + 0.5) * 3 % 7 - i / 4;\nd = (d == c) + (c != 1) + (c >= 2) + (c <= 2) + (c < i) + (i > c);"),
       true},
      {"values at the edges of 32 bits and of doubles",
       loop("", "c = c * 4294967296 + 2147483647.5;\nd = floor(c / 1e300) + 1e308 * 10 - 1e308 * 10;"), true},
      {"operators left to the general evaluation",
       loop("var v = 2;", "c = i << 2;\nd = -c + (c & 3);\nc = c && d;\nv = v + 1;\nc = c + 1;"), true},
      {"strings and waves", loop("string s = \"t\";\nwave w = zeros(8);", "c = c + 1;\nc = s;\nd = w + 1;\nc = c + s;"),
       true},
      {"a var in an operand and a cvar assigned in a branch of the run time",
       loop("var v = 0;", "c = c + v;\nif (v) { d = d + 1; }"), false},
      {"a function of other parameter and return types",
       loop("cvar k(cvar x) { return x + 1; }\nvar r(var x) { return x; }\nconst K = 5;\nconst gk(const x) { return x "
            "+ K; }",
            "c = k(c);\nd = gk(d) + r(2);"),
       true},
      {"avg and sum of one and of several numbers",
       loop(g, "c = avg(c, i, 3) + sum(i);\nd = sum(d, g(c, i), 0.5) % 1000 - avg(i) + avg(sum(1, 2), c);"), true},
      {"max() and min() without arguments, avg() and sum()",
       loop("", "c = c + 1;\nd = max() + 1;\nc = min();\nd = avg() + c;\nc = sum() * 2;\nc = c + i;"), true},
      {"unknown functions, wrong argument counts, refused arguments",
       loop(g, "c = g(c);\nd = max();\nc = c + 1;\nd = ln(i - 5) + asin(2);\nc = nofunction(1);"), true},
      {"a condition past the integers, which ends the compilation",
       loop(g, "c = g(c, i);\nd = g(d, c) + ((i < 5 ? 1 : 0 - 3e10) * (1 + c % 3) ? 1 : 2);"), false},
      {"a read locked in the operand not taken",
       loop("", "c = i < 0 ? d : 1;\nd = 7 + c;\nc = i > 100 ? d * 2 : c - 1;"), true},
      {"assignments in the branch not taken, which keep their variables' values",
       loop("", "if (i < 0) { d = 5 + c; c = d; } else { c = c + 1; }\nif (i > 2) { d = d + c; } else { c = d * 2; }"),
       true},
      {"long names and long texts",
       loop("cvar " + longName + " = 2;\nconst " + longName + "f(const y) { return y * 2; }",
            "c = " + longName + " + i;\n" + longName + " = " + longName + "f(c) % 17;"),
       true},
      {"loops of other steps and conditions nested in the loop",
       loop("", "for (cvar j = 3; j > 0 && c >= 0; --j) { c = c + j; }\nfor (cvar k = 0; k * 2 < 9 - d % 3; k = k + 3) "
                "{ d = "
                "d + k; c--; ++d; }"),
       true},
      {"a call of more arguments than the direct way takes",
       loop(longCall.substr(0, longCall.find('\n')), longCall.substr(longCall.find('\n') + 1)), false},
      {"operators nested 400 deep", loop("cvar a = 1;", deepSum(400) + "\nd = d + 1;"), true},
      {"the body of the loop on several lines",
       loop(g, "c = g(c,\n  i)\n  +\n  max(d,\n  2);\nd = c > 3\n  ? g(d, 1)\n  : 4;"), true},
      {"while, do-while and repeat loops of numbers in the loop",
       loop(g + "\ncvar w = 0;",
            "while (w < i % 4) {\n  c = g(c, w);\n  w++;\n}\ndo {\n  d = d + w;\n  w--;\n} while (w > 0);\n"
            "repeat (3) {\n  c = g(c, d) % 97;\n  d = d - 1;\n}"),
       true},
      {"conditions and steps given back: logical, shift, bitwise operators and negation",
       loop("", "for (cvar j = 0; j < 3 && c >= 0; j = -(-j - 1)) {\n  c = c + j;\n}\n"
                "for (cvar k = 0; (k << 1) < 5; k = k + (1 & 3)) {\n  d = d + k;\n}"),
       true},
      {"a body that declares names", loop(g, "cvar t = g(c, i);\nc = t % 7;\nconst u = 3;\nd = d + t + u;"), true},
      {"break and continue in the loop's body",
       loop("", "c = c + 1;\nif (i == 3) {\n  continue;\n}\nd = d + c;\nbreak;"), true},
      {"loops in functions the loop calls, one returning from its loop",
       loop("void v0(const x) {\n  for (cvar j = 0; j < 5; j++) {\n    c = c + j + x;\n    d = d % 1000 + 1;\n  }\n}\n"
            "cvar r0(cvar x) {\n  for (cvar j = 0; j < 9; j++) {\n    x = x + j;\n    if (x > 20) {\n      return x;\n "
            "   }\n"
            "  }\n  return 0;\n}",
            "v0(i);\nc = r0(c % 5 + i % 3);\nd = d + r0(i);"),
       true},
      {"a long text before a statement that reaches the budget's next check",
       loop("cvar " + longName + " = 2;\nconst " + longName + "f(const y) { return y * 2; }\nconst m" +
                std::string(4100, 'y') + " = 1;",
            "c = m" + std::string(4100, 'y') + " + i;\n" + longName + " = " + longName + "f(c) % 17;"),
       true},
      {"a nested loop of a counter of a long name",
       loop("cvar " + longName + "w = 0;", "for (cvar " + longName + " = 0; " + longName + " < 3; " + longName +
                                               "++) {\n  c = c + " + longName + ";\n}\n" + longName +
                                               "w = 0;\nwhile (" + longName + "w < 2) {\n  d = d + 1;\n  " + longName +
                                               "w++;\n}"),
       true},
      {"a long body in a nested loop",
       loop(g,
            "for (cvar j = 0; j < 7; j++) {\n  c = g(c, j);\n  d = g(d, c);\n  c = c + d % 3;\n  d = max(d, c) - j;\n"
            "  c = g(c, d);\n  d = d % 1000;\n}"),
       true},
      {"small joined waves found again", loop("", "wave w = join(zeros(16), ones(16 + i % 8));"), true},
      {"waves assigned again, on several lines, and a long call",
       loop("wave v = zeros(4);\nwave u;",
            "v = scale(ones(8 + i % 3),\n  0.5);\nu = vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, i % 2, c % 3);\n"
            "wave t = join(v, ones(4));"),
       true},
      {"a new wave in every iteration and then waves found again",
       "cvar c = 0;\nfor (cvar i = 0; i < 300; i++) {\n  wave w = ones(i < 150 ? 16 + i : 16 + i % 4);\n"
       "  wave x = rect(8, i / 512);\n}\n",
       true},
      {"waves of random functions and a changed element",
       loop("", "wave r = randomUniform(8 + i % 2);\nwave w = join(zeros(8), ones(8 + i % 3));\nw[0] = 0.5;"), true},
      {"a wave declared twice, and a join of many waves",
       loop("", "wave v = ones(4);\nwave v = ones(5);\nwave j = join(ones(1), ones(2), ones(3), ones(4), ones(5), "
                "ones(6), ones(7), ones(8), ones(9), ones(10), ones(11), ones(12 + i % 2));"),
       true},
      {"a wave of a long name", loop("", "wave " + longName + "w = join(ones(2), zeros(i % 2 + 1));"), true},
      {"waves where numbers belong, and refused arguments",
       loop("string s = \"t\";",
            "c = ones(4);\nd = d + zeros(2);\nc = max(ones(2), 1);\nwave w = ones(s);\nwave x = ones(i - 30);\n"
            "wave y = zeros(16, 2);\nwave z = i > 3 ? ones(4) : zeros(4);\nd = d + 1;"),
       true},
      {"a join of a wave made in the same iteration, and an element of it",
       loop("cvar n = 0;", "wave a = join(zeros(8 + i % 3), ones(8));\nwave b = join(ones(4), a);\nn = n + b[13];\n"
                           "c = c + n + b[i % 4] * 2;"),
       true},
      {"wave variables as arguments, a wave declared without a value, a changed element",
       loop("wave u;\nwave v = ones(6);",
            "wave b = join(v, ones(2 + i % 2));\nwave e = join(u, ones(3));\nwave f = join(b, v, e);\n"
            "c = c + b[7] + f[i % 8];\nv[0] = i % 3;\nd = d + v[0];"),
       true},
      {"elements out of range, at fractional and negative indices, of a text and of a placeholder",
       loop("wave v = ones(6);\nstring s = \"t\";\nwave p = placeholder(16);",
            "c = c + v[i % 5] + v[2.5] + p[3];\nd = d + v[floor(i / 6)];\nc = c + 1;\nd = d + v[(36 - i) % 6];\n"
            "c = c + s[1];"),
       true},
      {"user functions with cvars of their own",
       loop("const h(const a, const b) { cvar t = a * 3; return (t + b) % 1009; }\n"
            "const h2(const a, const b) {\n  cvar t = a + 1;\n  cvar u = t * t + h(a, b);\n  return u % 977 + t;\n}",
            "c = h(c, i);\nd = h2(d, c) + h(1, d);"),
       true},
      {"cvars of a function named as a parameter, read before their value, named as a constant or a global",
       loop("const p(const a) { cvar a = 2; return a; }\nconst q(const a) { cvar t = t + a; return t; }\n"
            "const r(const a) { cvar DEVICE_SAMPLE_RATE = a; return DEVICE_SAMPLE_RATE; }\n"
            "const s(const a) { cvar c = a + 1; cvar x = c * d; return x + c; }\n"
            "const t(const a) { cvar x = a > 3 ? a : 0 - a; cvar y = x % 5; return y; }",
            "c = s(i) % 100;\nd = t(d - i) + 1;\nc = c + p(i);\nd = d + q(i);\nc = c + r(1);"),
       true},
      {"a user function of 16 cvars", loop(cvarFunction(16), "c = k(c, i);"), true},
      {"a user function of 17 cvars, found by name", loop(cvarFunction(17), "c = k(c, i);"), true},
      {"a user function of 200 cvars, found by name", loop(cvarFunction(200), "c = k(c, i);"), true},
      {"cvars of a function of many named twice, read before their value, named as a parameter",
       loop("cvar t9 = 5;\nconst p(const a) { cvar t0 = a; cvar t1 = t0; cvar t2 = t1; cvar t3 = t2; cvar t4 = t3; "
            "cvar t5 = t4; "
            "cvar t6 = t5; "
            "cvar t7 = t6; cvar t8 = t7; cvar t9 = t8; cvar t3 = 1; return t9; }\n"
            "const q(const a) { cvar t0 = a; cvar t1 = t9; cvar t2 = t1; cvar t3 = t2; cvar t4 = t3; cvar t5 = "
            "t4; cvar t6 = t5; cvar t7 = t6; cvar t8 = t7; cvar t9 = t8; return t9; }\n"
            "const r(const a) { cvar t0 = a; cvar t1 = t0; cvar t2 = t1; cvar t3 = t2; cvar t4 = t3; cvar t5 = "
            "t4; cvar t6 = t5; cvar t7 = t6; cvar t8 = t7; cvar a = t8; return a; }",
            "c = p(i) + c % 7;\nd = q(i);\nc = c + r(i);"),
       false},
      {"declarations in conditions nested 40 deep, each read from inside them all",
       loop("wave v = ones(1);", nestedDeclarations(40)), true},
      {"waves of a function's body and of a function",
       "wave f(const n) { wave w = ones(n % 4 + 1); return w; }\n" +
           loop("", "wave w = f(i);\nwave v = ones(i % 2 + 1);\nc = c + 1;"),
       true},
      // Elements written into waves made in the loop: each such wave is made
      // anew in every iteration, since the one the same call made before was
      // written.
      {"an element written into a wave just made, then read",
       loop("cvar n = 0;", "wave a = join(zeros(2), ones(i % 4 + 1));\na[2] = 0;\nn = n + a[2] + a[1];\nc = c + n;"),
       true},
      {"an element written, then joined",
       loop("cvar n = 0;", "wave a = ones(8);\na[i % 8] = 0;\nwave b = join(a, zeros(2));\nn = n + b[3];\nc = c + n;"),
       true},
      {"elements written twice, then cut",
       loop("", "wave a = zeros(6 + i % 2);\na[i % 6] = 1;\na[(i + 1) % 6] = 2;\nwave b = cut(a, 1, 4);\n"
                "c = c + a[i % 6] + b[0];"),
       true},
      {"an element written into a wave that equal calls share, and one assigned again",
       loop("wave w = zeros(1);",
            "wave a = ones(4);\nwave b = ones(4);\na[1] = 0.5;\nw = join(ones(2), zeros(i % 3 + 1));\n"
            "w[0] = i;\nd = d + a[1] + b[1] + w[0];"),
       true},
      // Calls the generator refuses, in such a loop after iterations that
      // made and wrote their waves.
      {"a negative length after elements written",
       loop("", "wave a = ones(4);\na[i % 4] = 0;\nwave b = ones(i < 36 ? 4 : -2);\nc = c + a[0] + b[0];"), true},
      {"a cut past the end of a wave written",
       loop("", "wave a = zeros(8);\na[i % 8] = 1;\nwave b = cut(a, 1, i < 36 ? 6 : 8);\nc = c + b[0];"), true},
      {"a join of an unknown wave after elements written",
       loop("", "wave a = join(zeros(2), ones(i % 3 + 1));\na[1] = i;\n"
                "if (i == 36) { wave b = join(a, \"no_such_wave\"); }\nc = c + a[1];"),
       true},
      // Waves made in such a loop whose calls the generator refuses in some
      // iterations, or which it makes of waves of other kinds.
      {"a length that turns negative, and levels beyond one",
       loop("", "wave a = ones(8 - i);\na[0] = 0.5;\nwave b = rect(4 + i % 2, i / 4 - 0.5);\nb[1] = 0;\n"
                "wave e = zeros(i % 3 + 0.5);\nc = c + a[0] + b[1];"),
       true},
      {"a cut past the end and backwards",
       loop("", "wave a = zeros(6 + i % 2);\na[i % 6] = 1;\nwave b = cut(a, i % 9, 5 - i % 3);\n"
                "wave e = cut(a, 1, 1);\nc = c + a[i % 6] + b[0];"),
       true},
      {"joins of waves of one channel and then of two, and of an interpolation",
       loop("wave t = ones(3);\nwave u = cut(\"two\", 0, 2);",
            "wave a = ones(2 + i % 2);\na[0] = 0;\nwave e = join(t, t);\nwave f = join(a, a, i % 3);\n"
            "if (i == 20) {\n  t = u;\n}\nwave b = join(a, t);\nc = c + a[1] + e[1];"),
       true},
      // Waves the direct way makes of waves of other kinds, at the edges of
      // what the generator takes, and over several lines.
      {"joins and cuts of waves of two channels, and a join of one channel with two",
       loop("wave u = cut(\"two\", 0, 3);",
            "wave a = join(u, cut(\"two\", 0, i % 3 + 1));\na[1] = 0;\n"
            "wave b = cut(a, i % 4, 0);\nif (i == 36) {\n  wave e = join(u, ones(2));\n}\n"
            "c = c + a[0] + b[0];"),
       true},
      {"a join of a written wave and of calls found again, of one channel and then of two",
       loop("wave u = cut(\"two\", 0, 3);\nwave t = ones(3);\nwave v = cut(u, 0, 0);\nwave w = cut(u, 0, 0);",
            "wave a = ones(2 + i % 2);\na[0] = 0;\nif (i == 30) {\n  t = u;\n}\n"
            "wave b = join(a, zeros(2), cut(t, 0, 0));\nc = c + b[1];"),
       true},
      {"waves made of calls whose texts are as long as one another's",
       loop("", "wave a = zeros(5 + i % 3);\na[0] = i;\nwave b = join(a, ones(1));\nc = c + b[0];"), true},
      {"joins and cuts of a placeholder, a random wave and a marker wave",
       loop("wave r = randomUniform(8);\nwave p = placeholder(8);\nwave m = marker(8, 1);",
            "wave a = join(p, ones(i % 4 + 1));\nwave b = join(r, m, zeros(i % 3 + 1));\nb[0] = 0;\n"
            "wave e = cut(p, i % 8, 7 - i % 8);\nc = c + b[1];"),
       true},
      {"lengths at and past the largest in the last iterations",
       loop("", "wave a = ones(i < 37 ? 4 + i % 3 : (i == 37 ? 4294967295 : (i == 38 ? 4294967296 : 1e308 * 10)));\n"
                "d = d + 1;"),
       true},
      {"wave statements over several lines, their calls on lines of their own",
       loop("wave w = ones(1);",
            "wave a =\n  ones(8 + i % 5);\na[0] = 0;\nw\n=\njoin(\n  a,\n  zeros(2)\n);\nc = c + w[1];"),
       true},
      {"elements written at fractional indices, into a function's wave, and then out of range",
       loop("wave f(const n) { wave w = ones(n % 4 + 2); w[1] = n; return w; }",
            "wave a = ones(8);\na[2.5] = i;\nwave b = f(i);\nc = c + a[2] + b[1];\na[i % 9] = 1;"),
       true},
      {"an element written, then statements that depart, and a text written into an element",
       loop("string s = \"t\";", "wave a = ones(4 + i % 2);\nc = c + 1;\na[i % 4] = c;\nd = d + 100 / (i - 5);\n"
                                 "d = d + a[i % 4];\nif (i == 30) {\n  a[0] = s;\n}"),
       true},
      {"elements written alone in a body, and the last statement's value before a departure",
       loop("wave a = zeros(4);", "a[i % 4] = i;\nc = c + 1;\na[1] = c;\nd = d + 100 / (i - 5);"), true},
      {"elements written from elements of the same and of another wave, into a marker wave",
       loop("wave m = join(marker(8, 1), marker(8, 2));",
            "wave a = join(zeros(2), ones(i % 3 + 1));\nm[i % 16] = m[(i + 5) % 16] + 0.25;\n"
            "a[i % 2] = m[(i + 1) % 16] - a[2];\nm[(i + 9) % 16] = a[i % 2];\nc = c + a[0] + m[3];"),
       true},
      {"a new wave of a name the budget holds, made where a check falls",
       loop("wave " + longName + " = zeros(1);", longName + " = join(ones(2), zeros(i % 3 + 1));\nwave " + longName +
                                                     "v = ones(3 + i % 5);\n" + longName + "v[1] = 0;\nc = c + " +
                                                     longName + "v[1];"),
       true},
      // Bodies of operators alone (no declaration) that write elements.
      {"an element written into a wave assigned again, in a body of operators alone",
       loop("wave w = zeros(1);", "w = join(ones(2), zeros(i % 3 + 1));\nw[0] = i % 5;\nc = c + w[0] + w[1];"), true},
      {"elements written at fractional indices and then out of range, in a body of operators alone",
       loop("wave w = zeros(1);", "w = join(ones(4), zeros(i % 3 + 1));\nw[2.5] = i;\nd = d + w[2];\nw[i % 9] = 1;"),
       true},
      {"elements written at a negative index and of a text, in a body of operators alone",
       loop("wave w = zeros(1);\nstring s = \"t\";",
            "w = ones(4 + i % 2);\nw[1] = d;\nw[37 - i] = 2;\nd = d + w[1];\nw[0] = i < 38 ? 1 : s;"),
       true},
      {"an element written into a wave that equal calls share, in a body of operators alone",
       loop("wave a = ones(4);\nwave b = ones(4);", "a[i % 4] = i;\nd = d + a[1] + b[1];"), true},
      {"waves and a cvar declared in a body of operators",
       loop("", "wave a = ones(8 + i % 2);\na[i % 8] = 0.5;\ncvar t = i % 3;\nc = c + a[1] + t;\nwave b = join(a, "
                "ones(t + 1));\n"
                "d = d + b[8];"),
       true},
      {"writes first and last in a body of operators alone, before and after a departure",
       loop("wave w = zeros(4);",
            "w[i % 4] = i;\nd = d + 100 / (i - 5);\nc = c + w[1];\nw[1] = c;\nc = c + 1 / (i - 7);"),
       true},
  };
}

// Each program, compiled with and without the direct way, at the default
// limits, at work limits that end it in different iterations, and cancelled
// at its first and second questions, leaves the same.
TEST(DirectEvaluation, ProgramsCompileAsTheGeneralEvaluationCompilesThem) {
  for (const Case& c : cases()) {
    const Outcome full = compiled(c.source, false, 0, 0);
    const uint64_t total = full.work[0] + full.work[1] + full.work[2] + full.work[3] + full.work[4];
    struct Run {
      uint64_t workLimit;
      uint64_t cancelAt;
    };
    std::vector<Run> runs = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 7}};
    for (uint64_t limit : {total / 3, total / 3 + 1, total / 2 + 7, total - 1})
      if (limit > 0) runs.push_back({limit, 0});
    for (const Run& run : runs) {
      const Outcome general = compiled(c.source, false, run.workLimit, run.cancelAt);
      const Outcome direct = compiled(c.source, true, run.workLimit, run.cancelAt);
      const std::string where = std::string(c.what) + ", work limit " + std::to_string(run.workLimit) + ", cancel at " +
                                std::to_string(run.cancelAt);
      expectAlike(direct, general, where);
      EXPECT_EQ(general.direct, 0u) << where;
      EXPECT_EQ(general.iterations + general.loopTests, 0u) << where;
      if (run.workLimit == 0 && run.cancelAt == 0) {
        EXPECT_EQ(direct.direct > iterations, c.direct) << where;
      }
    }
  }
}

// The iterations of an unrolled loop whose body is a list of numeric
// statements, and the loop's condition and step, take the direct way whole
// from the iteration on in which the flow graph takes no more elements,
// whatever kind of loop unrolls them; a body or a condition it gives back
// goes the general way.
TEST(DirectEvaluation, UnrolledIterationsConditionsAndStepsTakeTheDirectWay) {
  const std::string body = "c = g(c, j);\nd = g(d, c);";
  struct Loop {
    const char* what;
    std::string source;
    /// Iterations at least, and conditions and steps at least, that take the direct way.
    uint64_t iterations;
    uint64_t tests;
  };
  const std::vector<Loop> loops = {
      {"for", "for (cvar j = 0; j < 40; j++) {\n" + body + "\n}", 37, 2 * 37},
      {"while", "cvar j = 0;\nwhile (j < 40) {\n" + body + "\nj++;\n}", 37, 37},
      {"do-while", "cvar j = 0;\ndo {\n" + body + "\nj++;\n} while (j < 40);", 37, 0},
      {"repeat", "cvar j = 0;\nrepeat (40) {\n" + body + "\nj++;\n}", 37, 0},
      {"a body that declares a name", "for (cvar j = 0; j < 40; j++) {\ncvar t = j;\n" + body + "\n}", 0, 2 * 37},
      {"a condition and a step given back", "for (cvar j = 0; j < 40 && c >= 0; j = -(-j - 1)) {\n" + body + "\n}", 37,
       0},
      {"a body that writes elements",
       "wave a = zeros(4);\nfor (cvar j = 0; j < 40; j++) {\na[j % 4] = c % 3;\n" + body + "\na[1] = d % 5;\n}", 37,
       2 * 37},
      {"a body that declares waves of values and writes into one",
       "for (cvar j = 0; j < 40; j++) {\nwave w = join(ones(2), zeros(j % 3 + 1));\nw[0] = j;\nwave v = ones(4);\n" +
           body + "\nc = c + w[0];\n}",
       30, 2 * 37},
  };
  for (const Loop& loop : loops) {
    const std::string source = "cvar c = 0;\ncvar d = 1;\n" + g + "\n" + loop.source + "\nsetUserReg(0, c);\n";
    const Outcome direct = compiled(source, true, 0, 0);
    const Outcome general = compiled(source, false, 0, 0);
    EXPECT_EQ(direct.failure, "") << loop.what;
    EXPECT_EQ(direct.listing, general.listing) << loop.what;
    EXPECT_EQ(direct.work, general.work) << loop.what;
    EXPECT_EQ(direct.waves, general.waves) << loop.what;
    EXPECT_GE(direct.iterations, loop.iterations) << loop.what;
    EXPECT_LE(direct.iterations, 40u) << loop.what;
    if (loop.iterations == 0) {
      EXPECT_EQ(direct.iterations, 0u) << loop.what;
    }
    EXPECT_GE(direct.loopTests, loop.tests) << loop.what;
    if (loop.tests == 0) {
      EXPECT_EQ(direct.loopTests, 0u) << loop.what;
    }
  }
}

// A wave that the direct way makes charges its search and making as the
// generator goes, after the statement's work before it and before the look-up
// of the assigned variable that follows it: cancelled at any question, each
// program ends with the same work, waveforms and questions either way, also
// where the question falls while a waveform is made.
TEST(DirectEvaluation, WavesMadeTheDirectWayEndAtEveryQuestionAsTheGeneralWay) {
  std::string nested = "v = join(ones(2), zeros(i % 3 + 1));\nv[0] = i;\nwave w = cut(v, 1, 2);\nc = c + w[0];";
  // Each scope declares a name, which the look-up of v asks.
  for (int k = 0; k < 40; ++k)
    nested = "if (i >= 0) {\ncvar t" + std::to_string(k) + " = " + std::to_string(k) + ";\n" + nested + "\n}";
  const std::string programs[] = {
      loop("wave v = ones(1);", nested),
      loop("", "wave a = join(zeros(2), ones(i % 4 + 1));\na[2] = 0;\nc = c + a[2] + a[1];"),
      loop("", "wave a = ones(8);\na[i % 8] = 0;\nwave b = join(a, zeros(2));\nc = c + b[3];"),
      loop("wave w = zeros(1);", "w = join(ones(2), zeros(i % 3 + 1));\nw[0] = i % 5;\nc = c + w[0] + w[1];"),
  };
  for (const std::string& program : programs) {
    const Outcome full = compiled(program, true, 0, 0);
    ASSERT_EQ(full.failure, "") << program;
    ASSERT_GT(full.direct, uint64_t{iterations}) << program;
    for (uint64_t question = 1; question <= full.questions; ++question) {
      const Outcome general = compiled(program, false, 0, question);
      const Outcome direct = compiled(program, true, 0, question);
      const std::string where = program + "\ncancelled at question " + std::to_string(question);
      EXPECT_EQ(direct.failure, general.failure) << where;
      EXPECT_EQ(direct.work, general.work) << where;
      EXPECT_EQ(direct.questions, general.questions) << where;
      EXPECT_EQ(direct.waves, general.waves) << where;
    }
  }
}

// Long waves made anew in every iteration of a long loop and dropped: the
// samples that the direct way has the generator make are charged and held as
// the general way charges and holds them, so that each such loop ends at the
// budget's limit (the samples held, or the work of copying them), at the
// same statement and with the same message, waveforms and work.
TEST(DirectEvaluation, LongWavesMadeTheDirectWayEndAtTheBudgetsLimit) {
  const std::string length = "30000";
  const struct {
    const char* head;
    std::string body;
  } bodies[] = {
      {"", "wave a = ones(" + length + " + i % 2);\na[0] = 0;"},
      {"", "wave a = zeros(" + length + ");\na[i % 7] = 1;\nwave b = join(a, ones(3));"},
      {"", "wave a = rect(" + length + ", 0.5);\na[1] = 0;\nwave b = cut(a, 0, " + length + " - 1 - i % 5);"},
      // A body of operators alone.
      {"wave a = zeros(1);\n", "a = ones(" + length + " + i % 2);\na[i % 3] = 0;"},
  };
  for (const auto& [head, body] : bodies) {
    const std::string program = "cvar c = 0;\n" + std::string(head) + "for (cvar i = 0; i < 100000; i++) {\n" + body +
                                "\nc = c + a[0];\n}\nsetUserReg(0, c);\n";
    const uint64_t work = 3000000, samples = uint64_t{64} << 20;
    const Outcome general = compiled(program, false, work, 0, samples);
    const Outcome direct = compiled(program, true, work, 0, samples);
    ASSERT_FALSE(direct.messages.empty()) << program;
    EXPECT_NE(direct.messages.back().find("the program needs more"), std::string::npos) << direct.messages.back();
    // Made the direct way: no waveform call departs in iteration after iteration.
    EXPECT_LT(direct.departures, 10u) << program;
    EXPECT_EQ(direct.failure, general.failure) << program;
    EXPECT_EQ(direct.messages, general.messages) << program;
    EXPECT_EQ(direct.work, general.work) << program;
    EXPECT_EQ(direct.waves, general.waves) << program;
  }
}

/// A compile-time loop of `count` iterations around `body`, after `head`, with
/// the counters c and d, and `tail` after it.
std::string loopOf(int count, const std::string& head, const std::string& body, const std::string& tail = "") {
  return "cvar c = 0;\ncvar d = 1;\n" + head + "\nfor (cvar i = 0; i < " + std::to_string(count) + "; i++) {\n" + body +
         "\n}\n" + tail + "setUserReg(0, c);\nsetUserReg(1, d);\n";
}

/// The four bodies that write elements into waves made in the loop.
const char* const writtenBodies[] = {
    "wave a = join(zeros(2), ones(i % 4 + 1));\na[2] = 0;\nc = c + a[2] + a[1];",
    "wave a = ones(8);\na[i % 8] = 0;\nwave b = join(a, zeros(2));\nc = c + b[3];",
    "wave a = zeros(6 + i % 2);\na[i % 6] = 1;\na[(i + 1) % 6] = 2;\nwave b = cut(a, 1, 4);\nc = c + b[0];",
    "w = join(ones(2), zeros(i % 3 + 1));\nw[0] = i % 5;\nc = c + w[0] + w[1];",
};

/// The written bodies, and programs where the waveforms they make are still
/// named after their iteration (played, kept, returned, named by a text or a
/// file), or are found again, copied, of two channels or placeholders.
std::vector<Case> givenBackCases() {
  std::vector<Case> out;
  for (const char* body : writtenBodies) out.push_back({body, loopOf(300, "wave w = zeros(1);", body), true});
  const char* nested = "wave a = ones(4 + i % 2);\na[0] = 1;\nc = c + a[1];";
  const std::vector<Case> more = {
      {"nested loops",
       "cvar c = 0;\nfor (cvar j = 0; j < 4; j++) {\nfor (cvar i = 0; i < 60; i++) {\n" + std::string(nested) +
           "\n}\nc = c + j;\n}\nsetUserReg(0, c);\n",
       true},
      {"a written wave played after the loop", loopOf(80, "wave w = zeros(1);", writtenBodies[3], "playWave(w);\n"),
       true},
      {"a written wave played inside the loop", loopOf(80, "", "wave a = ones(8);\na[i % 8] = 0;\nplayWave(a);"), true},
      {"a written wave kept by an outer variable through another",
       loopOf(80, "wave k = zeros(1);", "wave a = ones(8);\na[i % 8] = 0;\nif (i == 33) { k = a; }\nc = c + a[1];",
              "playWave(k);\n"),
       true},
      {"a written wave named by another variable of the body",
       loopOf(80, "", "wave a = ones(8);\na[i % 8] = 0;\nwave b = a;\nc = c + b[i % 8];"), true},
      {"a written wave returned from a user function called in the loop",
       loopOf(80, "wave f(const n) { wave w = ones(n % 4 + 2); w[1] = n; return w; }\nwave k = zeros(1);",
              "wave a = f(i);\nc = c + a[1];\nif (i == 40) { k = a; }", "playWave(k);\n"),
       true},
      {"a written wave assigned to an outer variable kept after the loop",
       loopOf(80, "wave w = zeros(1);", "wave a = ones(4 + i % 3);\na[0] = i;\nw = join(a, ones(1));\nw[1] = 2;",
              "playWave(w);\n"),
       true},
      {"waves found again and written after a copy",
       loopOf(80, "", "wave a = ones(4);\nwave b = join(a, zeros(2));\na[i % 4] = i;\nc = c + a[0] + b[1];"), true},
      {"waves of two channels and with markers",
       loopOf(80, "",
              "wave a = cut(two, 0, 2 + i % 2);\na[1] = i;\nwave m = marker(8, 1);\nm[i % 8] = 0.5;"
              "\nc = c + a[0] + m[1];"),
       true},
      {"placeholders written", loopOf(80, "", "wave p = placeholder(8 + i % 2);\np[1] = 0.5;\nc = c + p[1];"), true},
      {"a body that departs now and then",
       loopOf(120, "wave w = zeros(1);", std::string(writtenBodies[3]) + "\nd = d + 100 / (i % 50 - 7);"), true},
      // Cuts of written waves given back, then a cut of 18 numbers on the
      // edges of both grids' cells, which indexes the cuts by position
      // before it is refused.
      {"waves made of written ones, then their function indexed",
       loopOf(100, "const h = 0.5 / 1099511627776.0;\nconst z = 0.0;", writtenBodies[2],
              "wave y = cut(h, h, h, h, h, h, h, h, h, z, z, z, z, z, z, z, z, z);\n"),
       true},
  };
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

/// Expects a compilation that gave waveforms back to have left what one that
/// kept them left, but for the records given back and the memory it held
/// (no more).
void expectAlikeGivenBack(const Outcome& given, const Outcome& kept, const std::string& where) {
  expectSameResults(given, kept, where);
  EXPECT_EQ(kept.givenBack, 0u) << where;
  ASSERT_EQ(given.records.size(), kept.records.size()) << where;
  // A waveform given back was written, or made by a call that names one
  // given back: no equal call can be made again.
  std::vector<std::string> givenNames;
  for (size_t k = 0; k < given.records.size(); ++k)
    if (given.records[k].empty()) givenNames.push_back(kept.records[k].substr(0, kept.records[k].find(' ')));
  const auto namesOneGivenBack = [&](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
      return std::find(givenNames.begin(), givenNames.end(), text) != givenNames.end();
    });
  };
  uint64_t empty = 0;
  for (size_t k = 0; k < given.records.size(); ++k) {
    if (given.records[k].empty()) {
      ++empty;
      EXPECT_TRUE(kept.modified[k] || namesOneGivenBack(kept.textArguments[k]))
          << where << "\ngiven back: " << kept.records[k];
    } else {
      EXPECT_EQ(given.records[k], kept.records[k]) << where;
    }
  }
  EXPECT_EQ(empty, given.givenBack) << where;
  EXPECT_EQ(given.index, kept.index) << where;
  EXPECT_EQ(given.comparisons, kept.comparisons) << where;
  EXPECT_LE(given.held, kept.held) << where;
  if (given.givenBack > 0) {
    EXPECT_LT(given.held, kept.held) << where;
  }
}

// Each program, compiled the direct way with the waveforms its iterations
// made and dropped given back and with them kept, at the default limits, at
// work limits that end it in different iterations, and cancelled at its
// first questions, leaves the same listing, messages, work, texts and
// waveforms (but those given back, all written), and holds no more memory.
TEST(DirectEvaluation, WaveformsGivenBackLeaveWhatKeepingThemLeaves) {
  std::vector<Case> all = cases();
  const std::vector<Case> more = givenBackCases();
  all.insert(all.end(), more.begin(), more.end());
  for (const Case& c : all) {
    const Outcome full = compiled(c.source, true, 0, 0);
    const uint64_t total = full.work[0] + full.work[1] + full.work[2] + full.work[3] + full.work[4];
    std::vector<std::pair<uint64_t, uint64_t>> runs = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 7}};
    for (uint64_t limit : {total / 3, total / 3 + 1, total / 2 + 7, total - 1})
      if (limit > 0) runs.push_back({limit, 0});
    for (const auto& [workLimit, cancelAt] : runs) {
      const std::string where =
          std::string(c.what) + ", work limit " + std::to_string(workLimit) + ", cancel at " + std::to_string(cancelAt);
      const Outcome kept = compiled(c.source, true, workLimit, cancelAt, 0, false);
      const Outcome given = compiled(c.source, true, workLimit, cancelAt, 0, true);
      expectAlikeGivenBack(given, kept, where);
    }
  }
  // The written bodies give back what each iteration made and dropped.
  for (const char* body : writtenBodies) {
    const Outcome given = compiled(loopOf(300, "wave w = zeros(1);", body), true, 0, 0, 0, true);
    EXPECT_GE(given.givenBack, 270u) << body;
  }
}

// A written body cancelled at every question, and ended by the samples'
// limit, gives waveforms back and ends as it ends keeping them.
TEST(DirectEvaluation, WaveformsGivenBackEndAtEveryQuestionAsKeepingThem) {
  for (const char* body : {writtenBodies[1], writtenBodies[3]}) {
    const std::string program = loopOf(150, "wave w = zeros(1);", body);
    const Outcome full = compiled(program, true, 0, 0);
    ASSERT_GT(full.questions, 1u) << program;
    for (uint64_t question = 1; question <= full.questions; ++question)
      expectAlikeGivenBack(compiled(program, true, 0, question, 0, true),
                           compiled(program, true, 0, question, 0, false),
                           program + "\ncancelled at question " + std::to_string(question));
  }
  // Waves of 30,000 samples written in 100,000 iterations: kept, their
  // samples pass the limit; given back, the work limit ends the loop first.
  const std::string program =
      "cvar c = 0;\nfor (cvar i = 0; i < 100000; i++) {\nwave a = ones(30000 + i % 2);\na[0] = 0;\nc = c + a[0];\n}\n";
  const uint64_t work = 3000000, samples = uint64_t{64} << 20;
  const Outcome kept = compiled(program, true, work, 0, samples, false);
  const Outcome given = compiled(program, true, work, 0, samples, true);
  ASSERT_FALSE(kept.messages.empty());
  ASSERT_FALSE(given.messages.empty());
  EXPECT_NE(kept.messages.back().find("the program needs more memory"), std::string::npos) << kept.messages.back();
  EXPECT_NE(given.messages.back().find("the program needs more work"), std::string::npos) << given.messages.back();
  EXPECT_LT(given.held, kept.held);
}

// A program that can name a generated waveform by a text, or a wave file of
// a generated name, keeps what it may name.
TEST(DirectEvaluation, WaveformsThatATextOrAFileMayNameAreKept) {
  const std::string program = loopOf(60, "wave w = zeros(1);", writtenBodies[0]);
  const Outcome plain = compiled(program, true, 0, 0, 0, true);
  ASSERT_GT(plain.givenBack, 0u);
  // The name of a waveform given back, which a text then plays.
  const Outcome kept = compiled(program, true, 0, 0);
  const size_t first =
      static_cast<size_t>(std::find(plain.records.begin(), plain.records.end(), std::string()) - plain.records.begin());
  ASSERT_LT(first, kept.records.size());
  const std::string name = kept.records[first].substr(0, kept.records[first].find(' '));
  ASSERT_EQ(name.substr(0, 2), "__");
  const std::vector<std::string> named = {
      loopOf(60, "wave w = zeros(1);", writtenBodies[0], "playWave(\"" + name + "\");\n"),
      loopOf(60, "wave w = zeros(1);", writtenBodies[0],
             "string s = \"_\";\nplayWave(s + \"" + name.substr(1) + "\");\n"),
      loopOf(60, "wave w = zeros(1);", writtenBodies[0], "playWave('" + name + "');\n"),
  };
  for (const std::string& source : named) {
    const Outcome given = compiled(source, true, 0, 0, 0, true);
    const Outcome kept = compiled(source, true, 0, 0, 0, false);
    expectAlikeGivenBack(given, kept, source);
    EXPECT_EQ(given.givenBack, 0u) << source;
    EXPECT_EQ(given.failure, "") << source;
  }
  // A wave file registered first under a generated name keeps it; the
  // generated waveform of that name stays, and nothing names the file.
  const Outcome filed = compiled(program, true, 0, 0, 0, true, name);
  const Outcome filedKept = compiled(program, true, 0, 0, 0, false, name);
  expectAlikeGivenBack(filed, filedKept, "a file named " + name);
  EXPECT_GT(filed.givenBack, 0u);
  EXPECT_FALSE(filed.records.at(2).empty());
}

// The records and bytes a loop of written iterations leaves held grow by far
// less than its iterations once they are given back.
TEST(DirectEvaluation, RecordsHeldAfterWrittenIterationsGrowByFarLessThanThem) {
  for (const char* body : writtenBodies) {
    std::vector<uint64_t> held, records;
    for (int count : {100, 400}) {
      const Outcome given = compiled(loopOf(count, "wave w = zeros(1);", body), true, 0, 0, 0, true);
      held.push_back(given.held);
      records.push_back(static_cast<uint64_t>(
          std::count_if(given.records.begin(), given.records.end(), [](const std::string& r) { return !r.empty(); })));
    }
    // Kept: a record or two in every iteration. Given back: those of the
    // iterations whose statements the general way did, one at each check
    // of the budget.
    EXPECT_LE(records[1], records[0] + 300 / 16) << body;
    EXPECT_LE(held[1], held[0] + 300 * 64) << body;
  }
}

// Waveform calls whose waveforms equal calls made before are found again the
// direct way, and so are calls the generator makes anew without a refusal:
// the differential test above passes either way, so the count of assignments
// done directly tells. A loop whose wave statement calls a random function
// gives the count of its condition and step alone.
TEST(DirectEvaluation, WavesFoundAgainAreAssignedTheDirectWay) {
  const auto source = [](const std::string& body) {
    return "cvar n = 0;\nwave v = zeros(4);\nfor (cvar j = 0; j < 40; j++) {\n" + body +
           "\n}\nplayWave(1, v);\nsetUserReg(0, n);\n";
  };
  const Outcome alone = compiled(source("wave w = randomUniform(16 + j);"), true, 0, 0);
  ASSERT_EQ(alone.failure, "");
  const struct {
    const char* what;
    std::string body;
    uint64_t direct;  // wave statements done directly, at least (0: none)
  } loops[] = {
      {"a wave declared in every iteration", "wave w = join(zeros(16), ones(16 + j % 4));", 30},
      {"a new wave in every iteration", "wave w = ones(16 + j);", 39},
      {"a new wave of a wave written in every iteration", "v[0] = j;\nwave w = cut(v, 0, 2);", 39},
      {"an element written into the wave declared in every iteration", "wave a = ones(8 + j % 2);\na[j % 8] = 0;", 70},
      {"a wave assigned in every iteration", "v = scale(ones(8 + j % 2),\n  0.5);", 30},
      {"two waves declared in every iteration", "wave w = ones(8 + j % 2);\nwave x = zeros(4 + j % 3);", 60},
      {"a random wave in every iteration", "wave w = randomUniform(8 + j % 2);", 0},
      {"a join of the wave declared in the same iteration", "wave a = ones(8 + j % 2);\nwave b = join(ones(4), a);",
       60},
      {"an element of the wave declared in the same iteration", "wave a = ones(8 + j % 2);\nn = n + a[j % 8];", 60},
      {"an element written into a wave assigned again, in a body of operators alone",
       "v = join(ones(2), zeros(j % 3 + 1));\nv[0] = j % 5;\nn = n + v[0];", 110},
  };
  for (const auto& loop : loops) {
    const Outcome direct = compiled(source(loop.body), true, 0, 0);
    const Outcome general = compiled(source(loop.body), false, 0, 0);
    EXPECT_EQ(direct.failure, "") << loop.what;
    EXPECT_TRUE(direct.listing == general.listing) << loop.what;
    EXPECT_EQ(direct.work, general.work) << loop.what;
    EXPECT_EQ(direct.waves, general.waves) << loop.what;
    EXPECT_GE(direct.direct, alone.direct + loop.direct) << loop.what;
    if (loop.direct == 0) {
      EXPECT_EQ(direct.direct, alone.direct) << loop.what;
    }
  }
}

// A statement that the direct way gives back (its work does not fit before the
// budget's next check, or it departs) is done the general way with nothing
// below it tried again: however deep its operators nest, each iteration costs
// one try besides its general evaluation, not one a nested operator.
TEST(DirectEvaluation, AStatementGivenBackIsTriedOnceHoweverDeepItsOperatorsNest) {
  for (int terms : {2, 50, 400, 1500}) {
    for (const std::string& tail : {std::string(), std::string("\nd = d + s;")}) {
      const std::string source = loop("cvar a = 1;\nstring s = \"t\";", deepSum(terms) + tail);
      const Outcome direct = compiled(source, true, 0, 0);
      const Outcome general = compiled(source, false, 0, 0);
      const std::string where = std::to_string(terms) + " terms" + (tail.empty() ? "" : " and a text");
      EXPECT_EQ(direct.messages, general.messages) << where;
      EXPECT_EQ(direct.work, general.work) << where;
      // The loop's condition, its step and the body's statements: a few tries an iteration.
      EXPECT_LE(direct.tries, 6u * iterations) << where;
    }
  }
}

// A loop's body takes the direct way as often wherever it stands: the names
// of the waves it makes, which come from where the body stands, decide no
// look-up that its calls find again, and a statement that departs, by its
// shape or because its waves are new, departs a few times, not in every
// iteration. Each body is placed on the lines 4 to 43 (blank lines before
// its loop), and a function of more cvars than a few finds them by name.
TEST(DirectEvaluation, ABodyDepartsAFewTimesOnWhicheverLineItStands) {
  constexpr int rounds = 500;
  const std::string head = "cvar c = 0;\ncvar n = 0;\n";
  const struct {
    const char* what;
    std::string functions;
    std::string body;
  } bodies[] = {
      {"two user-function calls", g, "c = g(c, i); n = g(n, c);"},
      {"min, max, abs, floor and a ternary", "",
       "c = c > 500 ? max(c - i % 7, 0) : min(c + abs(n - i), 1000); n = floor((n * 3 + i) / 2) % 65521;"},
      {"a small joined wave", "", "wave w = join(zeros(16), ones(16 + i % 8)); n = n + 1;"},
      {"a join of the wave just made", "",
       "wave a = join(zeros(8 + i % 3), ones(8)); wave b = join(ones(4), a); n = n + b[13];"},
      {"a join whose inner join is an argument", "",
       "wave b = join(ones(4), join(zeros(8 + i % 3), ones(8))); n = n + b[13];"},
      {"a user function with a cvar", "const h(const a, const b) { cvar t = a * 3; return (t + b) % 1009; }",
       "c = h(c, i);"},
      {"a user function of 17 cvars", cvarFunction(17), "c = k(c, i);"},
      {"a user function of 60 cvars", cvarFunction(60), "c = k(c, i);"},
      {"a statement that departs by its shape", "", "c = c + (i << 1); n = n + 1;"},
  };
  for (const auto& body : bodies) {
    uint64_t direct = 0;
    for (int blank = 0; blank < 40; ++blank) {
      const std::string source = head + body.functions + "\n" + std::string(static_cast<size_t>(blank), '\n') +
                                 "for (cvar i = 0; i < " + std::to_string(rounds) + "; i++) {\n  " + body.body +
                                 "\n}\nsetUserReg(0, c + n);\n";
      const Outcome out = compiled(source, true, 0, 0);
      const std::string where = std::string(body.what) + " on line " + std::to_string(5 + blank);
      ASSERT_EQ(out.failure, "") << where;
      // A departure by a node's shape is decided once for the node: the
      // statement, then each operator on the way to the shift, once each.
      EXPECT_LE(out.departures, body.functions.empty() && body.body.find("<<") != std::string::npos ? 4u : 80u)
          << where;
      if (blank == 0) direct = out.direct;
      EXPECT_EQ(out.direct, direct) << where;
    }
  }
}

// A body of hundreds of distinct waveform calls finds each again the direct
// way in the iterations after the first few, as the general evaluation does:
// the calls kept grow with them, instead of taking each other's places.
TEST(DirectEvaluation, ABodyOfManyDistinctWaveformCallsFindsThemAgain) {
  for (int count : {300, 600, 1500}) {
    std::string body;
    for (int k = 0; k < count; ++k) body += "w = vect(" + std::to_string(k) + ");\n";
    const std::string source = "wave w;\n" + loop("", body);
    const Outcome direct = compiled(source, true, 0, 0);
    const Outcome general = compiled(source, false, 0, 0);
    ASSERT_EQ(direct.failure, "") << count;
    EXPECT_EQ(direct.work, general.work) << count;
    EXPECT_EQ(direct.waves, general.waves) << count;
    // The first iteration makes every waveform; a few more find some of
    // them only by a search, while the calls kept grow (a statement that
    // departed is tried again after a few iterations). How many more
    // depends on where the nodes lie in memory: 67-94 % of the statements
    // of 1,500 calls are done directly, over 320 layouts; calls kept that
    // never grew beyond their first slots leave 16 % of them, 40 % of 600.
    EXPECT_LE(direct.departures, 4u * static_cast<uint64_t>(count)) << count;
    EXPECT_GE(direct.direct, static_cast<uint64_t>(count) * iterations / 2) << count << " " << direct.direct;
  }
}

// A call of a user function of many cvars whose work reaches the budget's
// checks takes the direct way whole, the checks made at the units where the
// general evaluation makes them. A call whose work would reach more checks
// than a statement done directly may is given back once: after that the
// general evaluation expands it at once, and the values of the cvars of its
// body take the direct way one by one, instead of none of them after a try
// whose work is thrown away. Either compiles as the general evaluation does.
TEST(DirectEvaluation, ACallPastTheBudgetsChecksTakesTheDirectWayUpToAFewOfThem) {
  const struct {
    int count;
    /// Whether its calls take the direct way whole.
    bool whole;
  } functions[] = {{17, true}, {100, true}, {600, true}, {3000, true}, {6000, false}};
  for (const auto& function : functions) {
    const std::string source = loop(cvarFunction(function.count), "c = k(c, i);");
    const Outcome direct = compiled(source, true, 0, 0);
    const Outcome general = compiled(source, false, 0, 0);
    const std::string where = std::to_string(function.count) + " cvars";
    ASSERT_EQ(direct.failure, "") << where;
    expectAlike(direct, general, where);
    // Its work reached checks.
    EXPECT_GE(general.questions, (general.work[0] + general.work[1]) / CompileBudget::pollUnits) << where;
    if (function.whole) {
      // The call in every iteration but the first two, and the loop's step.
      EXPECT_GE(direct.direct, 2u * (iterations - 2)) << where;
    } else {
      // The operand of each cvar's value but the first, in every iteration but the first two.
      EXPECT_GE(direct.operands, static_cast<uint64_t>(function.count - 1) * (iterations - 2)) << where;
    }
  }
}

/// A sum of `terms` terms `t1 % 3`, its operators nested about log2(terms) deep.
std::string balancedSum(int terms) {
  if (terms == 1) return "t1 % 3";
  return "(" + balancedSum(terms / 2) + " + " + balancedSum(terms - terms / 2) + ")";
}

/// A user function `k` of two cvars whose return expression of `terms` terms holds most of its work.
std::string returnHeavyFunction(int terms) {
  return "const k(const a, const b) { cvar t0 = a; cvar t1 = t0 + b; return (t1 + " + balancedSum(terms) +
         ") % 1000; }";
}

// A call of a function of a few cvars whose return expression holds most of
// its work reaches the budget's checks mostly outside the cvars of its body,
// where their places are not noted: once given back, it goes the general way
// in the iterations whose work would reach a check, instead of being tried
// and thrown away in each of them, and takes the direct way in the others.
// What the direct way throws away is a few calls' work (the return
// expression's larger operators given back once each) and, in an iteration
// that reaches a check, an operator too small to be noted, not a call's work
// in most of the iterations.
TEST(DirectEvaluation, ACallWhoseWorkLiesInItsReturnIsNotTriedPastEveryCheck) {
  constexpr int rounds = 200;
  for (int terms : {300, 450}) {
    const std::string source = "cvar c = 0;\n" + returnHeavyFunction(terms) + "\nfor (cvar i = 0; i < " +
                               std::to_string(rounds) + "; i++) {\n  c = k(c, i);\n}\nsetUserReg(0, c);\n";
    const Outcome direct = compiled(source, true, 0, 0);
    const Outcome general = compiled(source, false, 0, 0);
    const std::string where = std::to_string(terms) + " terms";
    ASSERT_EQ(direct.failure, "") << where;
    expectAlike(direct, general, where);
    const uint64_t call = (general.work[0] + general.work[1]) / rounds;
    // Its work reaches a check in half of the iterations or more.
    EXPECT_GE(call, CompileBudget::pollUnits / 2) << where;
    EXPECT_LE(direct.unitsGivenBack, 16 * call + rounds * (CompileBudget::pollUnits / 8)) << where;
    // The call in the iterations whose work reaches no check.
    EXPECT_GE(direct.direct, rounds - 1 + rounds / 20) << where;
  }
}

// A compilation whose calls of functions of many cvars reach the budget's
// checks, ended midway at the work limit anywhere in a call or cancelled at
// any of the checks that calls reach, ends with the direct way as the general
// evaluation ends it: the same message at the same line, the same work, the
// same questions at the same units, the same texts kept. Calls of 200 and of
// 600 cvars (a call reaches a check or two), two in one statement, and in
// both operands of a conditional expression (the one not taken read with the
// values locked).
TEST(DirectEvaluation, ACallPastTheBudgetsChecksEndsAsTheGeneralEvaluationEndsIt) {
  const auto source = [](int count, const std::string& body) {
    return "cvar c = 0;\ncvar d = 1;\n" + cvarFunction(count) + "\nfor (cvar i = 0; i < 12; i++) {\n" + body +
           "\n}\nsetUserReg(0, c + d);\n";
  };
  const auto longNames = [](std::string text) {
    for (size_t at = text.find(" t"); at != std::string::npos; at = text.find(" t", at + 2))
      text.replace(at, 2, " t_a_name_of_more_than_thirty_two_letters_");
    return text;
  };
  const auto calling = [](std::string text) {
    const std::string step = "% 977 + 1;";
    for (size_t at = text.find(step); at != std::string::npos; at = text.find(step, at + 1))
      text.replace(at, step.size(), "% 977 + h(1);");
    return "const h(const x) { return x + 0; }\n" + text;
  };
  // Every tenth cvar calls a function of 40 cvars, so that checks come in
  // the bodies of the calls inside a call as well.
  const auto callingBodies = [](std::string text) {
    const std::string step = "% 977 + 1;";
    size_t steps = 0;
    for (size_t at = text.find(step); at != std::string::npos; at = text.find(step, at + 1))
      if (++steps % 10 == 0) text.replace(at, step.size(), "% 977 + h(1);");
    std::string h = "const h(const x) {";
    for (int k = 0; k < 40; ++k)
      h += " cvar u" + std::to_string(k) + " = " + (k == 0 ? "x" : "u" + std::to_string(k - 1)) + " + 1;";
    return h + " return u39 - 40; }\n" + text;
  };
  const struct {
    const char* what;
    std::string source;
  } shapes[] = {
      {"a call of 200 cvars", source(200, "c = k(c, i);")},
      {"two calls of 600 cvars in a statement", source(600, "c = k(c, i) % 1000 +\n  k(d, c) % 7;\nd = d + 1;")},
      {"calls of 200 cvars in a conditional expression", source(200, "d = i > 5 ? k(d, i) : k(i, d) + c;")},
      // Charges of more than a unit between two cvars of the body: a name a
      // unit long, a call of another user function.
      {"calls of 200 cvars of long names", longNames(source(200, "c = k(c, i);"))},
      {"calls of 200 cvars calling a function", calling(source(200, "c = k(c, i);"))},
      {"calls of 200 cvars calling a function of 40 cvars", callingBodies(source(200, "c = k(c, i);"))},
  };
  for (const auto& shape : shapes) {
    const Outcome full = compiled(shape.source, false, 0, 0);
    ASSERT_EQ(full.failure, "") << shape.what;
    const uint64_t total = full.work[0] + full.work[1];
    struct End {
      uint64_t workLimit;
      uint64_t cancelAt;
    };
    std::vector<End> ends;
    // Limits a few hundred units apart over several checks, in iterations that the direct way takes part in.
    for (uint64_t k = 0; k < 12; ++k) ends.push_back({total / 2 + k * 433, 0});
    // Each question from the middle on.
    for (uint64_t k = full.questions / 2; k <= full.questions; ++k) ends.push_back({0, k});
    for (const End& end : ends) {
      const Outcome general = compiled(shape.source, false, end.workLimit, end.cancelAt);
      const Outcome direct = compiled(shape.source, true, end.workLimit, end.cancelAt);
      const std::string where = std::string(shape.what) + ", work limit " + std::to_string(end.workLimit) +
                                ", cancelled at " + std::to_string(end.cancelAt);
      // Ended there: refused, or cancelled (a program of nothing).
      if (end.workLimit != 0) {
        EXPECT_NE(general.failure, "") << where;
      } else {
        EXPECT_GE(general.questions, end.cancelAt) << where;
      }
      expectAlike(direct, general, where);
      EXPECT_GT(direct.direct, 0u) << where;
    }
  }
}

}  // namespace
}  // namespace vexal::awg::direct_test
