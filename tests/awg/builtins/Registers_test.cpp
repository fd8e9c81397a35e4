// User registers and device settings, random numbers, and the messages of
// error() and info() with the real-time logger reset.
#include "awg/backend/ProgramNode.h"
#include "awg/builtins/BuiltinCall.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

#include <random>

namespace vexal::awg {
namespace {

using testing::BuiltinCall;
using testing::Lines;
using testing::messagesOf;

// Sets only the size of the group and leaves the core index as the device's default configuration
// has it. Group size alone decides whether the calls below add a synchronisation.
std::function<void(AWGCompilerConfig&)> cores(uint64_t count) {
  return [count](AWGCompilerConfig& c) { c.coreCount = count; };
}

TEST(UserRegisters, WritesGoThroughTheMailbox) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("setUserReg(15, 3);");
  // The order matters: the value goes to the register's own address 15, then 11 to address 16 and
  // the register number to 17, and the trap comes last, once the three stores are done.
  EXPECT_EQ(c.entries(), (Lines{"addi R4, R0, 3", "st R4, 15", "addi R4, R0, 11", "st R4, 16", "addi R4, R0, 15",
                                "st R4, 17", "trap"}));
  EXPECT_EQ(c.e.value(), "void None");
  BuiltinCall dorvik(DeviceType::DORVIK);
  dorvik.run("setUserReg(2, x);");
  // The value of x is already in R1 and is stored without a load. DORVIK also reads address 0 and
  // writes the same value back before the trap, a step that BRALOLI does not have.
  EXPECT_EQ(dorvik.entries(), (Lines{"st R1, 2", "addi R4, R0, 11", "st R4, 16", "addi R4, R0, 2", "st R4, 17",
                                     "ld R5, 0", "st R5, 0", "trap"}));
  BuiltinCall grouped(DeviceType::DORVIK, cores(2));
  // DORVIK accepts register 1023, while BRALOLI stops at 15. In a group, the write ends with the
  // same store to address 110 that sync() makes on this device.
  grouped.run("setUserReg(1023, 1);");
  EXPECT_EQ(grouped.entries().back(), "st R0, 110");
  BuiltinCall hollenGroup(DeviceType::BRALOLI, cores(2));
  hollenGroup.run("setUserReg(0, 1);");
  EXPECT_EQ(hollenGroup.entries().back(), "[sync_hollen]");
  // On BRALOLI, the group synchronisation is a node of its own that the back end has to resolve,
  // not a plain store as on DORVIK.
  EXPECT_EQ(hollenGroup.node()->kind, nodeSyncHollen);
  BuiltinCall qaGroup(DeviceType::BRALOQA, cores(2));
  qaGroup.run("setUserReg(0, 1);");
  // BRALOQA adds no synchronisation for the same group size, so the trap stays the last entry.
  EXPECT_EQ(qaGroup.entries().back(), "trap");
}

TEST(UserRegisters, ReadsWaitOnDorvikAndSynchroniseTheGroup) {
  BuiltinCall c(DeviceType::DORVIK);
  c.run("getUserReg(4);");
  // After the read, DORVIK stores 1165 to address 105, the wait that the test's name speaks of.
  // BRALOLI, checked below, makes the load alone.
  EXPECT_EQ(c.entries(), (Lines{"ld R4, 4", "addi R5, R0, 1165", "st R5, 105"}));
  EXPECT_EQ(c.e.value(), "var R4");
  BuiltinCall braloli(DeviceType::BRALOLI);
  braloli.run("getUserReg(4);");
  EXPECT_EQ(braloli.entries(), Lines{"ld R4, 4"});
  BuiltinCall grouped(DeviceType::DORVIK, cores(2));
  grouped.run("getUserReg(4);");
  // The synchronisation comes after the wait, so the value has been read before the cores are
  // brought together.
  EXPECT_EQ(grouped.entries(), (Lines{"ld R4, 4", "addi R5, R0, 1165", "st R5, 105", "st R0, 110"}));
  BuiltinCall sweep(DeviceType::BRALOQA);
  sweep.run("getSweeperLength(1);");
  // The sweeper length is read like a user register, with a plain load from a fixed address. The
  // argument 1 only selects it and does not appear in the code.
  EXPECT_EQ(sweep.entries(), Lines{"ld R4, 35"});
}

TEST(UserRegisters, Refusals) {
  // Each entry gives the device, the call and the message. Note that setSeqIndex is refused under
  // the name setID, so a search for the called name in that message finds nothing.
  testing::expectRefusals({
      {DeviceType::BRALOLI, "setUserReg(1024, 1);", "setUserReg register must be in the range of 0 to 15"},
      {DeviceType::BRALOLI, "setUserReg(-1, 1);", "setUserReg register must be in the range of 0 to 15"},
      {DeviceType::BRALOLI, "setUserReg(x, 1);", "setUserReg expects a const as first argument"},
      {DeviceType::BRALOLI, "setUserReg(1);", "setUserReg expects exactly two arguments"},
      {DeviceType::BRALOLI, "setUserReg(1, s);", "setUserReg expects a var or const as second argument"},
      {DeviceType::BRALOLI, "getUserReg(1024);", "getUserReg register arguments must be in the range of 0 to 15"},
      {DeviceType::BRALOLI, "getUserReg(x);", "function 'getUserReg' expects (const) as argument"},
      {DeviceType::BRALOLI, "getUserReg();", "getUserReg expects exactly one const argument"},
      {DeviceType::BRALOLI, "getSweeperLength(2);", "getSweeperLength argument must be 1"},
      {DeviceType::BRALOLI, "getSweeperLength();",
       "getSweeperLength expects zero arguments or a single const argument"},
      {DeviceType::FENWYQA, "setSeqIndex(5);", "function 'setID' not supported on FENWYQA devices"},
      {DeviceType::BRALOLI, "setID(s);", "function 'setID' expects a single const, cvar or var argument"},
      {DeviceType::BRALOLI, "setRate();", "setRate expects just one const argument"},
      {DeviceType::BRALOLI, "setRate(x);", "setRate expects a const argument"},
      {DeviceType::DORVIK, "setPrecompClear(x);", "setPrecompClear expects a const argument"},
      {DeviceType::DORVIK, "setPrecompClear(1, 2);", "setPrecompClear expects just one const argument"},
      {DeviceType::BRALOLI, "lock(s);", "it's just possible to lock variables of type wave"},
      {DeviceType::BRALOLI, "lock();", "lock expects exactly one argument"},
      {DeviceType::BRALOLI, "unlock(x);", "it's just possible to unlock variables of type wave"},
      {DeviceType::BRALOLI, "sync(1);", "function 'sync' expects no arguments"},
  });
  // Registers are not range-checked inside a function being checked; each call is.
  BuiltinCall c(DeviceType::BRALOLI);
  // While the definition is checked, n has no value yet, so the range test must be put off. The
  // call f(2000) supplies the value, and then the same statement is refused.
  c.run("void f(const n) { setUserReg(n, 1); }");
  EXPECT_TRUE(c.messages().empty());
  c.run("f(2000);");
  EXPECT_EQ(c.messages(), Lines{"error 1: setUserReg register must be in the range of 0 to 15"});
}

TEST(DeviceSettings, NodeEntriesForTheBackEnd) {
  BuiltinCall id(DeviceType::DORVIK);
  id.run("setID(n);");
  // The var n is already in R3 and is stored directly to address 33, with no extra register.
  EXPECT_EQ(id.entries(), Lines{"st R3, 33"});
  BuiltinCall rate(DeviceType::BRALOLI);
  rate.run("setRate(3);");
  EXPECT_EQ(rate.entries(), Lines{"[rate]"});
  // The rate travels in the node's globalRate field; the entry itself is only a marker for the
  // back end.
  EXPECT_EQ(rate.node()->globalRate, 3);
  // The argument is reduced to a flag: 7 becomes 1 and 0 stays 0.
  for (const auto& [call, value] : {std::pair{"setPrecompClear(7);", 1}, std::pair{"setPrecompClear(0);", 0}}) {
    BuiltinCall precomp(DeviceType::DORVIK);
    precomp.run(call);
    EXPECT_EQ(precomp.node()->kind, nodeSetPrecomp);
    EXPECT_EQ(precomp.node()->precomp, value) << call;
  }
  BuiltinCall locks(DeviceType::BRALOQA);
  // The wave is declared in a run of its own, so that node() after the next run is the lock and
  // not something made by the declaration.
  locks.run("wave w = ones(32);");
  locks.run("lock(w);");
  EXPECT_EQ(locks.node()->kind, nodeLock);
  ASSERT_NE(locks.node()->waveform, nullptr);
  // The node must point to the waveform behind the variable, so its name is compared with the name
  // stored as the value of w.
  EXPECT_EQ(locks.node()->waveform->name, locks.e.global->readWave("w", true).value.toString());
  locks.run("unlock(w);");
  EXPECT_EQ(locks.node()->kind, nodeUnlock);
  // On these two devices sync() is accepted but makes no code. It still gives a void value, so it
  // can stand as a statement in programs meant for several devices.
  for (DeviceType type : {DeviceType::BRALOQA, DeviceType::FENWYSG}) {
    BuiltinCall sync(type);
    sync.run("sync();");
    EXPECT_TRUE(sync.entries().empty());
    EXPECT_EQ(sync.e.value(), "void None");
  }
  BuiltinCall dorvikSync(DeviceType::DORVIK);
  dorvikSync.run("sync();");
  // A store to address 110 is made here without cores(), so an explicit sync() does not depend on
  // the test setting up a group.
  EXPECT_EQ(dorvikSync.entries(), Lines{"st R0, 110"});
  BuiltinCall hollenSync(DeviceType::BRALOLI);
  hollenSync.run("sync();");
  EXPECT_EQ(hollenSync.entries(), Lines{"[sync_hollen]"});
}

TEST(RandomNumbers, RunTimeGeneratorSeedRangeAndValue) {
  BuiltinCall c(DeviceType::DORVIK);
  c.run("setPRNGRange(5, 5);\nsetPRNGRange(0, 65534);\nsetPRNGSeed(1);\nsetPRNGSeed(65535);\nsetPRNGSeed(0.5);");
  // Address 117 gets the lower bound and 118 the number of values, upper - lower + 1: the range 5
  // to 5 gives 1, and 0 to 65534 gives 65535. An upper bound of 65535 would give 65536, which no
  // longer fits 16 bits.
  EXPECT_EQ(c.stores(),
            (testing::Stores{{117, 5}, {118, 1}, {117, 0}, {118, 65535}, {116, 1}, {116, 65535}, {116, 0}}));
  BuiltinCall var(DeviceType::FENWYSG);
  var.run("setPRNGSeed(x);");
  // A var seed is stored straight from its register. Its value is not known while compiling, so
  // the range checks on constant seeds can't apply to it.
  EXPECT_EQ(var.entries(), Lines{"st R1, 116"});
  var.run("getPRNGValue();");
  EXPECT_EQ(var.entries(), Lines{"ld R4, 119"});
  // The loaded register is also the value of the call, so a program can assign the random number
  // to a var.
  EXPECT_EQ(var.e.value(), "var R4");
  testing::expectRefusals({
      {DeviceType::DORVIK, "setPRNGRange(6, 5);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {DeviceType::DORVIK, "setPRNGRange(0, 65535);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {DeviceType::DORVIK, "setPRNGRange(-1, 3);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {DeviceType::DORVIK, "setPRNGRange(x, 3);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {DeviceType::DORVIK, "setPRNGRange(s, 3);",
       "setPRNGRange expects two const arguments (lower, upper) in range 0...65534, lower < upper"},
      {DeviceType::DORVIK, "setPRNGSeed(0);", "PRNG seed equal to zero is not valid"},
      {DeviceType::DORVIK, "setPRNGSeed(-3);", "PRNG seed expected to be positve"},
      {DeviceType::DORVIK, "setPRNGSeed(65536);", "PRNG seed exceeded maximum of 65535 (0xFFFF)"},
      {DeviceType::DORVIK, "setPRNGSeed();", "function 'setPRNGSeed' expects a single const, cvar or var argument"},
      // A text or a wave would write no seed: refused like a wrong count.
      {DeviceType::DORVIK, "setPRNGSeed(s);", "function 'setPRNGSeed' expects a single const, cvar or var argument"},
      {DeviceType::DORVIK, "wave w = ones(32);\nsetPRNGSeed(w);",
       "function 'setPRNGSeed' expects a single const, cvar or var argument"},
      {DeviceType::FENWYSG, "getPRNGValue(1);", "function 'getPRNGValue' expects no arguments"},
      {DeviceType::FENWYQA, "randomSeed();", "function 'randomSeed' not supported on FENWYQA devices"},
      {DeviceType::BRALOLI, "randomSeed(1);", "function 'randomSeed' expects 0 arguments, 1 given"},
  });
}

TEST(RandomNumbers, RandomSeedChangesTheCompileTimeGenerator) {
  // Compiles a program from nothing and returns the samples of its first randomUniform waveform.
  // The configuration, wavetable and compiler are new for each call, so the only state that could
  // pass between two results is a seed taken from outside.
  auto samples = [](const std::string& program) {
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::BRALOLI);
    DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
    CompileBudget budget;
    // The wavetable is shared with the compiler, so that its waveforms can still be read here
    // after compile() has returned.
    auto wavetable = std::make_shared<Wavetable>(constants, 0, budget);
    Compiler compiler(config, constants, wavetable);
    compiler.compile(program);
    for (const auto& w : wavetable->waveforms())
      if (w->functionName == "randomUniform") return w->signal.samples;
    // An empty result means that no such waveform was found.
    return std::vector<double>{};
  };
  const std::string plain = "wave r = randomUniform(64);\nplayWave(r);";
  const std::string seeded = "randomSeed();\nwave r = randomUniform(64);\nplayWave(r);";
  // Needed before the comparisons: if the search found nothing, two empty results would be equal
  // and the next check would pass without testing anything.
  ASSERT_FALSE(samples(plain).empty());
  EXPECT_EQ(samples(plain), samples(plain)) << "every compilation starts the generator afresh";
  EXPECT_NE(samples(seeded), samples(seeded));
  EXPECT_NE(samples(seeded), samples(plain));
  // The afresh start is the standard seed.
  std::mt19937_64 standard;
  // Skips 9999 values, so that the next one is the 10000th, which the C++ standard fixes for a
  // default-constructed mt19937_64. This checks the library's generator and does not run the
  // compiler.
  standard.discard(9999);
  EXPECT_EQ(standard(), 9981545732273789042ull);
}

TEST(Messages, ErrorAndInfoReportAfterOptimisation) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("error(\"amplitude %1% too high\", 3);");
  ASSERT_EQ(c.e.result->asmList.size(), 1u);
  // The instruction holds only a label, which the compiler's text table turns into the message.
  // The first letter gives the kind, e for error and i for info, and the formatted text follows
  // it.
  EXPECT_EQ(c.e.compiler->texts().text(c.e.result->asmList[0].instruction.label), "eamplitude 3 too high");
  struct Case {
    const char* call;
    const char* label;
  };
  // Numbers with a fraction are shown with six significant digits, so 1234567.5 becomes
  // 1.23457e+06, while the whole number 1234567 keeps its digits. Placeholders are numbered: "%2%
  // %1%" puts the text of s, ab, before the 1. The width in %1$5d pads the 7 with four spaces.
  const Case cases[] = {
      {"info(\"value %1%\", 2.5);", "ivalue 2.5"},
      {"info(\"n=%1%\", 1234567);", "in=1234567"},
      {"info(\"n=%1%\", 1234567.5);", "in=1.23457e+06"},
      {"info(\"%1%\", 0.1);", "i0.1"},
      {"info(\"a %1% b\", \"x\");", "ia x b"},
      {"info(\"%2% %1%\", 1, s);", "iab 1"},
      {"error(\"plain\");", "eplain"},
      // numbers up to 1000 in a directive; digits after a directive are text
      {"info(\"%1$5d|%2$.3f|\", 7, 2.5);", "i    7|2.500|"},
      {"info(\"100%% %1% 12345678901\", 2);", "i100% 2 12345678901"},
      {"info(\"%|1$6t|%1%\", 2);", "i      2"},
      // whole numbers as 32-bit integers: past 2^31 they turn round
      {"info(\"%1%\", 3000000000);", "i-1294967296"},
  };
  for (const Case& k : cases) {
    BuiltinCall m(DeviceType::DORVIK);
    m.run(k.call);
    // ASSERT, because the next line takes the first entry of the list.
    ASSERT_EQ(m.e.result->asmList.size(), 1u) << k.call;
    EXPECT_EQ(m.e.compiler->texts().text(m.e.result->asmList[0].instruction.label), k.label) << k.call;
  }
  // Reported once the optimiser keeps the code, at the call's line.
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(DeviceType::FENWYSG);
  DeviceConstants constants = getDeviceConstants(DeviceType::FENWYSG);
  // The program uses no waves, so the compiler is given no wavetable.
  Compiler compiler(config, constants, nullptr);
  // An error() call that survives to the end makes the compilation throw. The one under if (0) is
  // removed with its branch and must not be reported.
  EXPECT_THROW(compiler.compile("var x = 1;\ninfo(\"x is %1%\", 1);\nif (0) {\n  error(\"never\");\n}\n"
                                "error(\"amplitude %1% too high\", 3);\n"),
               CompilerException);
  EXPECT_EQ(testing::messageLines(compiler), (Lines{"info 2: x is 1", "error 6: amplitude 3 too high"}));
}

TEST(Messages, Refusals) {
  struct Case {
    DeviceType type;
    const char* call;
    const char* message;
  };
  // The value ~5 is taken as an unsigned 32-bit number, 4294967296 - 6 = 4294967290. The argument
  // number in a message counts the format text as argument 1, so the second value of an error()
  // call is argument 3.
  const Case cases[] = {
      {DeviceType::BRALOLI, "error(5);",
       "error 1: invalid argument type const in function 'error'; expects argument '1' to be string"},
      {DeviceType::BRALOLI, "error(\"x %1%\", x);",
       "error 1: invalid argument type var in function 'error'; expects argument '2' to be string"},
      {DeviceType::BRALOLI, "error();", "error 1: function 'error' accepts a single argument"},
      {DeviceType::BRALOQA, "resetRTLoggerTimestamp(0);",
       "error 1: function 'resetRTLoggerTimestamp' expects no arguments"},
      {DeviceType::BRALOLI, "resetRTLoggerTimestamp();",
       "error 1: function 'resetRTLoggerTimestamp' not supported on BRALOLI devices"},
      // A whole number is shown as a 32-bit integer; one that has none is refused with all its digits and what
      // shows it, not the library's words.
      {DeviceType::BRALOLI, "info(\"%1%\", ~5);",
       "error 1: argument 2 of info (4294967290) does not fit the 32-bit integer that a message shows of a whole "
       "number: show it in a larger unit, as `info(\"n = %1% thousand\", n / 1000)` does"},
      {DeviceType::BRALOLI, "info(\"%1%\", 5000000000);",
       "error 1: argument 2 of info (5000000000) does not fit the 32-bit integer that a message shows of a whole "
       "number: show it in a larger unit, as `info(\"n = %1% thousand\", n / 1000)` does"},
      {DeviceType::BRALOLI, "error(\"%1% %2%\", 1, -1e10);",
       "error 1: argument 3 of error (-10000000000) does not fit the 32-bit integer that a message shows of a whole "
       "number: show it in a larger unit, as `error(\"n = %1% thousand\", n / 1000)` does"},
      {DeviceType::BRALOLI, "info(\"%1%\", 1e300 * 1e300);",
       "error 1: argument 2 of info (inf) does not fit the 32-bit integer that a message shows of a whole number"},
  };
  for (const Case& k : cases) EXPECT_EQ(messagesOf(k.type, k.call), Lines{k.message}) << k.call;
  // What the formatter refuses is refused in the compiler's words (tests/awg/values/NumberRefusals_test.cpp).
  const auto refusedText = [](const std::string& call) {
    const Lines lines = messagesOf(DeviceType::BRALOLI, call);
    // Calling rfind with position 0 tests whether the line starts with this prefix. Only the start
    // is compared, so the explanation that follows may be reworded without breaking the test, but
    // there must be exactly one message.
    return lines.size() == 1 && lines[0].rfind("error 1: the text of info (", 0) == 0;
  };
  // Both mismatches are refused: a value without a placeholder here, and a placeholder without a
  // value on the next line.
  EXPECT_TRUE(refusedText("info(\"no placeholders\", 1);"));
  EXPECT_TRUE(refusedText("info(\"%1% %2%\", 1);"));
  // A number in a directive larger than a message needs is ill-formed: the formatter
  // would read it into an int unchecked, or make a text of gigabytes of it.
  for (const char* call :
       {"info(\"%1$999999999d\", 2);", "info(\"%1$.999999999f\", 2.5);", "info(\"x %10000000000000000000%\", 2);",
        "info(\"%|1001t|%1%\", 2);", "info(\"%1$1001d\", 2);"})
    EXPECT_TRUE(refusedText(call)) << call;
  BuiltinCall qa(DeviceType::BRALOQA), dorvik(DeviceType::DORVIK);
  qa.run("resetRTLoggerTimestamp();");
  dorvik.run("resetRTLoggerTimestamp();");
  // The reset is a single store of R0, which reads as zero. The address depends on the device: 98
  // on BRALOQA and 109 on DORVIK.
  EXPECT_EQ(qa.entries(), Lines{"st R0, 98"});
  EXPECT_EQ(dorvik.entries(), Lines{"st R0, 109"});
}

}  // namespace
}  // namespace vexal::awg
