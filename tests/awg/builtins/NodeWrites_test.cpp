// Node writes by path: setInt and setDouble in indirect (mailbox and trap) and
// direct mode, value encodings, the record of written nodes, device prefixes
// and the MF option.
#include "awg/builtins/BuiltinCall.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::BuiltinCall;
using testing::Lines;
using testing::messagesOf;
using testing::Stores;

TEST(NodeWrites, IndirectIntegerWriteGoesThroughTheMailboxAndATrap) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("setInt(\"sigouts/0/on\", 1);");
  EXPECT_EQ(c.entries(), (Lines{"addi R4, R0, 1", "st R4, 16", "addi R4, R0, 7680", "st R4, 17", "addi R4, R0, 1",
                                "st R4, 18", "addi R4, R0, 0", "addiu R4, R4, 260096", "st R4, 20", "trap"}));
  EXPECT_EQ(c.stores(), (Stores{{16, 1}, {17, 0x1E00}, {18, 1}, {20, 0x3F800000}}));
  EXPECT_EQ(c.nodes(), (std::vector<int>{0x1E00, 1}));
  EXPECT_TRUE(c.messages().empty());
  // The same node written again is recorded once.
  c.run("setDouble(\"sigouts/0/on\", 0);\nsetDouble(\"sigouts/0/offset\", 0.25);");
  EXPECT_EQ(c.nodes(), (std::vector<int>{0x1E00, 1, 0x1E30, 1}));
}

TEST(NodeWrites, IndirectWritesOnDorvikReadAddressZeroBackAndSynchroniseTheGroup) {
  BuiltinCall one(DeviceType::DORVIK);
  one.run("setDouble(\"sigouts/1/offset\", 0.5, 2);");
  EXPECT_EQ(one.entries(), (Lines{"addi R4, R0, 3", "st R4, 16", "addi R4, R0, 7088", "st R4, 17", "addi R4, R0, 0",
                                  "addiu R4, R4, 258048", "st R4, 18", "addi R4, R0, 0", "addiu R4, R4, 262144",
                                  "st R4, 20", "ld R5, 0", "st R5, 0", "trap"}));
  EXPECT_EQ(one.stores(), (Stores{{16, 3}, {17, 0x1BB0}, {18, 0x3F000000}, {20, 0x40000000}, {0, 0}}));
  BuiltinCall group(DeviceType::DORVIK, [](AWGCompilerConfig& c) { c.coreCount = 2; });
  group.run("setDouble(\"sigouts/1/offset\", 0.5, 2);");
  EXPECT_EQ(group.entries().back(), "st R0, 110");
  EXPECT_EQ(group.entries()[group.entries().size() - 2], "trap");
}

TEST(NodeWrites, ValueEncodingsOfEveryKind) {
  struct Case {
    DeviceType type;
    const char* call;
    Stores stores;
    std::vector<int> nodes;
  };
  const Case cases[] = {
      // indirect int64: command 2, low and high words, no warning for a value that fits
      {DeviceType::BRALOLI,
       "setInt(\"outputpwas/0/samplecount\", 1000);",
       {{16, 2}, {17, 0x4320}, {18, 1000}, {19, 0}, {20, 0x3F800000}},
       {0x4320, 2}},
      // indirect double: command 4, the double's bits
      {DeviceType::BRALOLI,
       "setDouble(\"pids/1/center\", 1.5);",
       {{16, 4}, {17, 0x4974}, {18, 0}, {19, 0x3FF80000}, {20, 0x3F800000}},
       {0x4974, 2}},
      // direct frequency: low word, high word, code
      {DeviceType::BRALOLI, "setDouble(\"oscs/0/freq\", 1e6);", {{23, 0x68ACF135}, {25, 0x24}, {24, 0}}, {0x1400, 2}},
      // direct int32 with its code
      {DeviceType::BRALOLI, "setInt(\"demods/3/oscselect\", 2);", {{23, 2}, {22, 0x3000004C}}, {0x1690, 1}},
      // direct phase on DORVIK
      {DeviceType::DORVIK, "setDouble(\"sines/3/phaseshift\", 90);", {{23, 0x200000}, {22, 0xAC}}, {0x15D4, 1}},
      // direct int32 on BRALOQA
      {DeviceType::BRALOQA, "setInt(\"qas/0/integration/length\", 4096);", {{23, 4096}, {22, 0x34}}, {0x673C, 1}},
      // a float node written by setInt takes the float representation
      {DeviceType::BRALOLI,
       "setInt(\"sigouts/1/range\", 1);",
       {{16, 3}, {17, 0x1E44}, {18, 0x3F800000}, {20, 0x3F800000}},
       {0x1E44, 1}},
      // a var value is stored from its register; float and double take commands 12 and 13
      {DeviceType::BRALOLI,
       "x = 7;\nsetDouble(\"sigouts/1/range\", x);",
       {{16, 12}, {17, 0x1E44}, {18, 7}, {20, 0x3F800000}},
       {0x1E44, 1}},
      {DeviceType::BRALOLI,
       "x = 7;\nsetDouble(\"pids/0/center\", x);",
       {{16, 13}, {17, 0x4874}, {18, 7}, {20, 0x3F800000}},
       {0x4874, 2}},
      {DeviceType::BRALOLI,
       "x = -3;\nsetInt(\"outputpwas/1/samplecount\", x);",
       {{16, 2}, {17, 0x43A0}, {18, 0xFFFFFFFD}, {19, 0}, {20, 0x3F800000}},
       {0x43A0, 2}},
  };
  for (const Case& k : cases) {
    BuiltinCall c(k.type);
    c.run(k.call);
    Stores stores = c.stores();
    // The read-back of address 0 on DORVIK is no part of the write itself.
    stores.erase(std::remove_if(stores.begin(), stores.end(), [](const auto& s) { return s.address == 0; }),
                 stores.end());
    // x's own assignment stores nothing
    EXPECT_EQ(stores, k.stores) << k.call;
    EXPECT_EQ(c.nodes(), k.nodes) << k.call;
    EXPECT_TRUE(c.messages().empty()) << k.call;
  }
}

TEST(NodeWrites, PrecisionLossOnlyWarns) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("setInt(\"sigouts/0/on\", 1.5);");
  EXPECT_EQ(c.messages(),
            Lines{"warning 1: node 'sigouts/0/on' requires an integer value, therefore the double precision is lost"});
  EXPECT_EQ(c.stores()[2], (testing::SequencerMachine::Store{18, 1}));
  BuiltinCall negative(DeviceType::BRALOLI);
  negative.run("setInt(\"outputpwas/0/samplecount\", -1);");
  EXPECT_EQ(negative.messages(),
            Lines{"warning 1: node 'outputpwas/0/samplecount' requires an long value, therefore the double precision "
                  "is lost"});
  EXPECT_EQ(negative.stores(), (Stores{{16, 2}, {17, 0x4320}, {18, 0xFFFFFFFF}, {19, 0xFFFFFFFF}, {20, 0x3F800000}}));
  // A scale that is no whole number warns with "integer" as well.
  EXPECT_EQ(messagesOf(DeviceType::BRALOLI, "setDouble(\"sigouts/0/offset\", 0.5, 1.5);"),
            Lines{"warning 1: node 'sigouts/0/offset' requires an integer value, therefore the double precision is "
                  "lost"});
  // The direct 64-bit check accepts what fits 64 bits.
  EXPECT_TRUE(messagesOf(DeviceType::DORVIK, "setDouble(\"oscs/1/freq\", -3);").empty());
}

TEST(NodeWrites, DevicePrefixesSkipTheCoreTheyName) {
  BuiltinCall core1(DeviceType::DORVIK, [](AWGCompilerConfig& c) {
    c.coreCount = 2;
    c.coreIndex = 1;
  });
  core1.run("setInt(\"/1/sigouts/0/on\", 1);");
  EXPECT_TRUE(core1.entries().empty());
  EXPECT_TRUE(core1.nodes().empty());
  BuiltinCall core0(DeviceType::DORVIK, [](AWGCompilerConfig& c) { c.coreCount = 2; });
  core0.run("setInt(\"/1/sigouts/0/on\", 1);");
  EXPECT_EQ(core0.nodes(), (std::vector<int>{0x1B00, 1}));
  EXPECT_EQ(messagesOf(DeviceType::BRALOLI, "setInt(\"/1/\", 1);"), Lines{"error 1: node '/1/' doesn't exist"});
  // The message shows the path behind the prefix.
  EXPECT_EQ(messagesOf(DeviceType::BRALOLI, "setInt(\"/2/sigouts/9/on\", 1);"),
            Lines{"error 1: node 'sigouts/9/on' doesn't exist"});
  BuiltinCall huge(DeviceType::BRALOLI);
  EXPECT_THROW(huge.run("setInt(\"/4294967296/sigouts/0/on\", 1);"), std::out_of_range);
}

// A path is matched against the device prefix "/<core>/<path>" (the path behind it of at least two word
// characters and slashes, ending in a word character), and a message quotes what it looks up cut to its
// first characters, however long a path the program makes.
TEST(NodeWrites, PathsBehindAPrefixAndTheirMessages) {
  const std::string longPath = "sigouts/" + std::string(150, 'x');
  const std::string shownLongPath = "sigouts/" + std::string(92, 'x') + "... (158 characters)";
  struct Case {
    std::string path;
    std::string message;  // "" when the write is left out on core 0
  };
  const Case cases[] = {
      {"/1/a", "node '/1/a' doesn't exist"},
      {"/1/ab", "node 'ab' doesn't exist"},
      {"/12/a/b_9", "node 'a/b_9' doesn't exist"},
      {"/1/sigouts/", "node '/1/sigouts/' doesn't exist"},
      {"/1/sig-outs", "node '/1/sig-outs' doesn't exist"},
      {"/1/sigouts\u00e9", "node '/1/sigouts\u00e9' doesn't exist"},
      {"//ab", "node '//ab' doesn't exist"},
      {"/1x/ab", "node '/1x/ab' doesn't exist"},
      {"/0/" + longPath, ""},
      {longPath, "node '" + shownLongPath + "' doesn't exist"},
      {"/1/" + longPath, "node '" + shownLongPath + "' doesn't exist"},
      {"/" + std::string(150, '0') + "1/ab", "node 'ab' doesn't exist"},
  };
  for (const Case& k : cases) {
    BuiltinCall c(DeviceType::DORVIK, [](AWGCompilerConfig& config) { config.coreCount = 2; });
    c.run("setDouble(\"" + k.path + "\", 1);");
    EXPECT_EQ(c.messages(), k.message.empty() ? Lines{} : Lines{"error 1: " + k.message}) << k.path;
    EXPECT_TRUE(c.nodes().empty()) << k.path;
  }
}

TEST(NodeWrites, OscillatorSelectionNeedsTheMultiFrequencyOption) {
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "setInt(\"sines/0/oscselect\", 1);"),
            Lines{"error 1: node 'sines/0/oscselect' requires MF option installed"});
  BuiltinCall c(DeviceType::DORVIK, [](AWGCompilerConfig& config) { config.deviceOptions = {"ME", "MF"}; });
  c.run("setInt(\"sines/0/oscselect\", 1);");
  EXPECT_EQ(c.stores(), (Stores{{23, 1}, {22, 0x9C}}));
  EXPECT_EQ(c.e.compiler->getRequiredOptions(), std::vector<std::string>{"MF"});
}

TEST(NodeWrites, Refusals) {
  struct Case {
    DeviceType type;
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {DeviceType::BRALOLI, "setInt(1, 2);", "setInt expects a string as first argument, const given"},
      {DeviceType::BRALOLI, "wave w = ones(32);\nsetInt(\"sigouts/0/on\", w);",
       "setInt expects a var or const as second argument, wave given"},
      {DeviceType::BRALOLI, "setInt(\"sigouts/0/on\");", "setInt expects 2 arguments"},
      {DeviceType::BRALOLI, "setDouble(\"sigouts/0/on\");", "setDouble expects 2 or 3 arguments"},
      {DeviceType::BRALOLI, "setDouble(s, s);", "setDouble expects a var or const as second argument, string given"},
      {DeviceType::BRALOLI, "setDouble(\"sigouts/0/on\", 1, x);",
       "setDouble expects a const as third argument, var given"},
      {DeviceType::BRALOLI, "setDouble(\"oscs/0/freq\", x);",
       "frequency node 'oscs/0/freq' can only be set using a const or cvar"},
      {DeviceType::DORVIK, "setInt(\"sines/0/phaseshift\", x);",
       "phase node 'sines/0/phaseshift' can only be set using a const or cvar"},
      {DeviceType::BRALOQA, "x = 1;\nsetDouble(\"oscs/0/freq\", x);",
       "frequency node 'oscs/0/freq' can only be set using a const or cvar"},
      {DeviceType::DORVIK, "setDouble(\"sines/0/amplitudes/0\", x);", nullptr},
      {DeviceType::BRALOLI, "setInt(\"sigouts/0/unknown\", 1);", "node 'sigouts/0/unknown' doesn't exist"},
  };
  for (const Case& k : cases) {
    BuiltinCall c(k.type);
    c.run(k.call);
    if (k.message) {
      ASSERT_EQ(c.messages().size(), 1u) << k.call;
      EXPECT_NE(c.messages()[0].find(k.message), std::string::npos) << k.call << ": " << c.messages()[0];
      EXPECT_TRUE(c.nodes().empty()) << k.call;
    } else {
      EXPECT_TRUE(c.messages().empty()) << k.call;
    }
  }
}

TEST(NodeWrites, APathParameterOfAFunctionBeingCheckedWritesNothing) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("void f(string p) { setInt(p, 1); }");
  EXPECT_TRUE(c.messages().empty());
  EXPECT_TRUE(c.nodes().empty());
  c.run("f(\"sigouts/1/on\");");
  EXPECT_EQ(c.nodes(), (std::vector<int>{0x1E40, 1}));
}

}  // namespace
}  // namespace vexal::awg
