// Waveform functions called from sequencer programs: values, messages at their
// lines, call texts, wave declarations and random waveforms per compilation.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/support/Evaluation.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexal::awg {
namespace {

/// A DORVIK compiler with a wavetable, and the outcome of its last compilation.
struct WaveCompilation {
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  CompileBudget budget;
  std::shared_ptr<Wavetable> table = std::make_shared<Wavetable>(constants, 0, budget);
  std::unique_ptr<Compiler> compiler;
  std::string failure;

  WaveCompilation() {
    config.deviceType = DeviceType::DORVIK;
    compiler = std::make_unique<Compiler>(config, constants, table);
  }

  WaveCompilation& run(const std::string& source) {
    testing::compileOrKeepFailure(*compiler, source, failure);
    return *this;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& m : compiler->getMessages())
      out.push_back(std::string(messageKindName(m.kind)) + " " + std::to_string(m.line) + ": " + m.text);
    return out;
  }

  std::shared_ptr<Waveform> last() const { return table->waveforms().back(); }
};

TEST(WaveformCalls, ACallComputesTheWaveformIntoTheWavetable) {
  WaveCompilation c;
  c.run("const c;\ngauss(8, 4, 2);\n");
  EXPECT_EQ(c.failure, "");
  EXPECT_TRUE(c.messages().empty());
  ASSERT_EQ(c.table->waveforms().size(), 1u);
  auto gauss = c.last();
  EXPECT_EQ(gauss->name, "__gauss_2_0");
  EXPECT_EQ(gauss->line, 2);
  EXPECT_EQ(gauss->functionText, "gauss(8, 4, 2)");
  EXPECT_EQ(gauss->arguments, (std::vector<Value>{Value(8.0), Value(4.0), Value(2.0)}));
  EXPECT_EQ(gauss->signal.samples[4], 1.0);
}

TEST(WaveformCalls, ErrorsAndWarningsAreReportedAtTheCallsLine) {
  struct Case {
    std::string source;
    std::string failure;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"\n\ngauss(8, 4, 0);",
       "Compiler error while evaluating sequence",
       {"error 3: argument 3 (sigma) of gauss is not allowed to be 0"}},
      {"\nflip(\"nothing\");",
       "Compiler error while evaluating sequence",
       {"error 2: tried to 'flip' the unknown waveform 'nothing'"}},
      {"gauss();",
       "Compiler error while evaluating sequence",
       {"error 1: called function 'gauss' without arguments; string or const arguments expected"}},
      {"\nrect(8, 1.5);",
       "",
       {"warning 2: rect has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"}},
      {"mask(4, 1);", "", {"warning 1: function 'mask' is deprecated, please use 'marker'"}},
      {"nosuch(1);", "Compiler error while evaluating sequence", {"error 1: calling unknown function 'nosuch'"}},
  };
  for (const auto& k : cases) {
    WaveCompilation c;
    c.run(k.source);
    EXPECT_EQ(c.failure, k.failure) << k.source;
    EXPECT_EQ(c.messages(), k.messages) << k.source;
  }
}

TEST(WaveformCalls, WaveformsAsArgumentsAndLongCallTexts) {
  WaveCompilation c;
  c.table->addFileWaveform("a", Signal({0.25, 0.5}, 1), "/waves/a.bin", WaveformKind::BinaryFile);
  c.run("add(\"a\", 'a');\nvect(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 0);\n"
        "vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10);");
  EXPECT_EQ(c.failure, "");
  const auto& waves = c.table->waveforms();
  ASSERT_EQ(waves.size(), 4u);
  EXPECT_EQ(waves[1]->signal.samples, (std::vector<double>{0.5, 1.0}));
  EXPECT_EQ(waves[1]->functionText, "add(a, a)");
  // More than nine commas: cut before the ninth.
  EXPECT_EQ(waves[2]->functionText, "vect(0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9 ...)");
  EXPECT_EQ(waves[3]->functionText, "vect(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)");
}

// A call text cut before its ninth comma keeps no more memory than it shows:
// a loop that makes a new waveform of a long call in every iteration holds
// short texts, not every call's whole text.
TEST(WaveformCalls, ACutCallTextHoldsNoMoreThanItShows) {
  const std::string name = "n" + std::string(100000, 'x');
  WaveCompilation c;
  c.run("const " + name + " = 0;\nfor (cvar i = 0; i < 3; i++) {\n  vect(i / 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, " + name +
        ");\n}\n");
  EXPECT_EQ(c.failure, "");
  const auto& waves = c.table->waveforms();
  ASSERT_EQ(waves.size(), 3u);
  for (const auto& wave : waves) {
    EXPECT_EQ(wave->functionText, "vect(i / 4, 0, 0, 0, 0, 0, 0, 0, 0 ...)");
    EXPECT_LT(wave->functionText.capacity(), 100u);
  }
}

// Call texts show literals with five significant digits and expressions as
// their operators join them, however deep they nest and however often a
// loop evaluates them.
TEST(WaveformCalls, CallTextsShowLiteralsAndNestedExpressions) {
  std::string deep = "x", deepText = "x";
  for (int k = 0; k < 40; ++k) {
    deep = "(" + deep + (k % 2 ? " * 1)" : " - 0)");
    deepText += k % 2 ? " * 1" : " - 0";
  }
  WaveCompilation c;
  c.run("const x = 0.5;\nvect(1, 1.5, 1e-10, 0.1, 9007199254740992);\nvect(-x, ~1, !0, x + 2 * 3);\n"
        "vect(" +
        deep + ");\nfor (cvar i = 0; i < 2; i++) { vect(i + 0.125, 1e-10); }");
  EXPECT_EQ(c.failure, "");
  std::vector<std::string> texts;
  for (const auto& wave : c.table->waveforms()) texts.push_back(wave->functionText);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"vect(1, 1.5, 1e-10, 0.1, 9.0072e+15)", "vect(-x, ~1, !0, x + 2 * 3)",
                                      "vect(" + deepText + ")", "vect(i + 0.125, 1e-10)", "vect(i + 0.125, 1e-10)"}));
}

// A declared wave is an empty generated waveform named after its variable,
// whose record is made when something looks it up by name: a declaration
// whose initialiser replaces it at once leaves none.
TEST(WaveformCalls, AWaveDeclaredIsAnEmptyWaveformMadeWhenItsNameIsLookedUp) {
  const struct {
    const char* source;
    std::vector<std::string> names;  ///< the records made, in order
  } cases[] = {
      {"\nwave w;", {}},
      {"\nwave w = ones(32);", {"__ones_2_1"}},
      {"\nwave w;\nwave v = \"__w_2_0\";", {"__w_2_0"}},
      {"\nwave w = join(w, ones(32));", {"__ones_2_1", "__w_2_0", "__join_2_2"}},  // the join looks w up
      {"for (cvar i = 0; i < 3; i++) {\n  wave w = ones(32);\n}\nwave v = \"__w_2_2\";", {"__ones_2_1", "__w_2_2"}},
  };
  for (const auto& k : cases) {
    WaveCompilation c;
    c.run(k.source);
    EXPECT_EQ(c.failure, "") << k.source;
    std::vector<std::string> names;
    for (const auto& wave : c.table->waveforms()) names.push_back(wave->name);
    EXPECT_EQ(names, k.names) << k.source;
    for (const auto& wave : c.table->waveforms()) {
      if (wave->name.rfind("__w_", 0) == 0) {
        EXPECT_TRUE(wave->functionName.empty()) << k.source;
      }
    }
  }
}

// A loop that declares a wave in every iteration holds the records of the
// waves it makes, not a record per declaration.
TEST(WaveformCalls, ALoopOfWaveDeclarationsHoldsNoRecordPerIteration) {
  WaveCompilation c;
  c.run("for (cvar i = 0; i < 20000; i++) {\n  wave w = join(zeros(16), ones(16 + i % 4));\n}\n");
  ASSERT_EQ(c.failure, "");
  EXPECT_EQ(c.table->waveforms().size(), 9u);
  EXPECT_LT(c.compiler->budget().held(Holding::waveforms), 64u * 1024);
}

TEST(WaveformCalls, RandomWaveformsRepeatWithEveryCompilation) {
  WaveCompilation c;
  c.run("randomUniform(4);");
  std::vector<double> first = c.last()->signal.samples;
  EXPECT_EQ(first[0], 0.573641909735604);
  c.run("randomUniform(4);");
  EXPECT_EQ(c.table->waveforms().size(), 2u);
  EXPECT_EQ(c.last()->signal.samples, first);
  c.run("randomUniform(4);\nrandomUniform(4);");
  EXPECT_NE(c.last()->signal.samples, first) << "the second call draws on";
}

TEST(WaveformCalls, ACompilerWithoutTheCallersWavetableKeepsWaveformsInItsOwn) {
  AWGCompilerConfig config;
  DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  Compiler compiler(config, constants, nullptr);
  EXPECT_NO_THROW(compiler.compile("wave w = gauss(32, 1, 16, 4);\nplayWave(w);"));
  EXPECT_TRUE(compiler.getMessages().empty());
  // The play's channel slot 1 is the one channel in use.
  EXPECT_EQ(compiler.getChannels()[0] & 0x3FFF, 1);
}

/// Everything a compilation shows of its waveforms and what it charged: the
/// listing, each waveform's record and samples, the waveform index, the work of
/// each kind and the messages, written one after the other.
std::string outcomeText(const WaveCompilation& c) {
  std::ostringstream out;
  out << c.failure << "\n";
  for (const std::string& line : c.messages()) out << line << "\n";
  printProgramListing(out, c.compiler->program(), c.compiler->texts(), true);
  for (const auto& wave : c.table->waveforms()) {
    double sum = 0;
    for (double sample : wave->signal.samples) sum += sample;
    out << wave->name << " " << wave->functionName << " '" << wave->functionText << "' " << wave->line << " "
        << wave->useCount << " " << wave->modified << " " << wave->index << " " << wave->signal.length << " " << sum
        << " " << wave->arguments.size() << "\n";
  }
  if (c.failure.empty()) out << c.table->getJsonIndex() << "\n";
  for (size_t kind = 0; kind < workKindCount; ++kind)
    out << c.compiler->budget().workSpent(static_cast<WorkKind>(kind)) << " ";
  out << c.compiler->budget().workSpent() << "\n";
  return out.str();
}

/// 64-bit FNV-1a of a text.
uint64_t digest(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char byte : text) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

// Loops that declare a wave and join small waves in every iteration, find
// the waves they made before again, write an element of a shared wave, play
// what they made and run out of work: what they make, show and charge is
// fixed, whatever the evaluation does to be quick about it. The declared
// waves leave no records: each initialiser replaces its wave at once.
TEST(WaveformCalls, LoopsOfWaveDeclarationsMakeShowAndChargeTheSame) {
  struct Case {
    std::string source;
    uint64_t work;  ///< the work limit; 0 keeps the default
    size_t waveforms;
    uint64_t spent;
    uint64_t digest;
  };
  const Case cases[] = {
      {"cvar n = 0;\nfor (cvar i = 0; i < 40; i++) {\n  wave w = join(zeros(16), ones(16 + i % 8));\n  n = n + 1;\n}\n"
       "wave last = join(zeros(16), ones(17));\nplayWave(1, last);\n",
       0, 17, 2551, 0xc2d833108780c667ull},
      {"for (cvar i = 0; i < 12; i++) {\n  wave w = join(zeros(8), ones(8 + i % 3));\n  w[0] = 0.5;\n"
       "  playWave(1, w);\n}\n",
       0, 16, 1459, 0x48ef4b42ee9b4903ull},
      {"const k = 16;\nfor (cvar i = 0; i < 4; i++) {\n  wave a = ones(16);\n  wave b = ones(k);\n"
       "  wave c;\n  c = ones(8 + 8);\n}\nplayWave(1, ones(16));\nplayWave(1, scale(ones(k), 0.5));\n",
       0, 2, 433, 0xa002751dd6aa2397ull},
      {"cvar n = 0;\n\nfor (cvar i = 0; i < 100000; i++) {\n  wave w = join(zeros(16), ones(16 + i % 8));\n"
       "  n = n + 1;\n}\n",
       200000, 17, 200043, 0xfd73229baa5e9f61ull},
      {"cvar n = 4;\nfor (cvar i = 0; i < 6; i++) {\n  wave w = ones(n);\n  wave v = join(w, zeros(n));\n"
       "  n = n + i % 2;\n  playWave(1, v);\n}\nplayWave(1, ones(n));\n",
       0, 10, 973, 0xd3e1e78b62c34cfaull},
  };
  for (const Case& k : cases) {
    WaveCompilation c;
    if (k.work) {
      c.config.limits.work = k.work;
      c.compiler = std::make_unique<Compiler>(c.config, c.constants, c.table);
    }
    c.run(k.source);
    const std::string text = outcomeText(c);
    EXPECT_EQ(c.table->waveforms().size(), k.waveforms) << k.source;
    EXPECT_EQ(c.compiler->budget().workSpent(), k.spent) << k.source;
    EXPECT_EQ(digest(text), k.digest) << k.source << "\n" << text;
  }
}

}  // namespace
}  // namespace vexal::awg
