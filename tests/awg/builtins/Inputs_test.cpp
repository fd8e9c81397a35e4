// Trigger, DIO, counter and Trelk data access, and quantum-analyzer control:
// the readers' values on the register model, the packed start words.
#include "awg/builtins/BuiltinCall.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::BuiltinCall;
using testing::Lines;
using testing::messagesOf;
using testing::SequencerMachine;
using testing::Stores;

/// The register that holds a reader's result after the program ran with the inputs.
int32_t readerValue(DeviceType type, const std::string& call, const std::vector<std::pair<int, int32_t>>& inputs) {
  BuiltinCall c(type);
  c.run(call);
  // Only errors count here, because getTrigger is also read this way and gives a deprecation
  // warning.
  for (const std::string& m : c.messages()) EXPECT_EQ(m.find("error"), std::string::npos) << call << ": " << m;
  SequencerMachine machine;
  // The inputs must be in place before the run, since the loads fetch them while the entries
  // execute.
  for (const auto& [address, value] : inputs) machine.setInput(address, value);
  machine.run(c.all);
  // The result names the register that the compiler chose, so callers need not know it. The call
  // must return a value, as front() needs at least one.
  return machine.reg(c.e.result->values.front().reg);
}

TEST(TriggerAccess, TriggerReadsGiveOneBitOrTheMaskedWord) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("getDigTrigger(2);");
  // Trigger 2 has the mask 8 on this device. The masked word replaces the loaded one in R4; if it
  // is 0, brz skips the addi and the 0 stays as the result, otherwise the addi turns it into 1.
  EXPECT_EQ(c.entries(),
            (Lines{"addi R5, R0, 8", "ld R4, 34", "andr R4, R5", "brz R4, dtzero0", "addi R4, R0, 1", "dtzero0:"}));
  EXPECT_EQ(c.e.value(), "var R4");
  // Run in the same scope as the read before it. The label number goes on from dtzero0 to atzero1,
  // although another built-in is called.
  c.run("getAnaTrigger(1);");
  EXPECT_EQ(c.entries().back(), "atzero1:") << "every read has a label of its own";
  // 0x9 AND 8 is 8, which becomes 1; the extra bit 0x1 has no effect.
  EXPECT_EQ(readerValue(DeviceType::BRALOLI, "getDigTrigger(2);", {{34, 0x8 | 0x1}}), 1);
  // 0x4 lies outside the mask 8, so the branch is taken and the result is 0.
  EXPECT_EQ(readerValue(DeviceType::BRALOLI, "getDigTrigger(2);", {{34, 0x4}}), 0);
  // The masks depend on the device: 0x4 counts for trigger 1 here, but not for trigger 2 on
  // BRALOLI above.
  EXPECT_EQ(readerValue(DeviceType::DORVIK, "getDigTrigger(1);", {{34, 0x4}}), 1);
  EXPECT_EQ(readerValue(DeviceType::BRALOQA, "getAnaTrigger(2);", {{34, 0x3}}), 1);
  // The deprecated getTrigger keeps the masked word as it is.
  EXPECT_EQ(readerValue(DeviceType::BRALOLI, "getTrigger(3);", {{34, 0x2 | 0x8}}), 2);
}

TEST(TriggerAccess, DigitalTriggersThatNoDeviceHasAreRefused) {
  // Only triggers 1 and 2 have masks: a read of another would always give 0.
  for (DeviceType type : {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::FENWYSG})
    for (const char* call : {"getDigTrigger(3);", "getDigTrigger(8);", "getDigTrigger(0);", "getDigTrigger(9);"})
      EXPECT_EQ(messagesOf(type, call), Lines{"error 1: 'getDigTrigger' index must be 1 or 2"}) << call;
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "getAnaTrigger(1);"),
            Lines{"error 1: function 'getAnaTrigger' not supported on DORVIK devices"});
  // x is a variable, so its value is not known while compiling and no mask could be chosen for it.
  EXPECT_EQ(messagesOf(DeviceType::BRALOLI, "getDigTrigger(x);"),
            Lines{"error 1: function 'getDigTrigger' expects (const) as argument"});
}

TEST(TriggerAccess, DioCountersAndTrelkData) {
  struct Case {
    DeviceType type;
    const char* call;
    Lines entries;
  };
  // The same call can read another address on another device: getDIOTriggered uses 96 on BRALOLI
  // and 104 on DORVIK, and the raw Trelk data comes from 96, 104 or 106. For the writers, a
  // constant is first loaded into R4, while the variable x is stored straight from its own
  // register R1.
  const Case cases[] = {
      {DeviceType::BRALOLI, "getDIO();", {"ld R4, 32"}},
      {DeviceType::BRALOLI, "getDIOTriggered();", {"ld R4, 96"}},
      {DeviceType::DORVIK, "getDIOTriggered();", {"ld R4, 104"}},
      {DeviceType::DORVIK, "getCnt(1);", {"ld R4, 101"}},
      {DeviceType::BRALOQA, "getTrelkData(TRELK_DATA_RAW);", {"ld R4, 96"}},
      {DeviceType::DORVIK, "getTrelkData(TRELK_DATA_RAW);", {"ld R4, 104"}},
      {DeviceType::FENWYQA, "getTrelkData(TRELK_DATA_RAW);", {"ld R4, 106"}},
      {DeviceType::FENWYSG, "getTrelkData(TRELK_DATA_ESMOR_REGISTER);", {"ld R4, 108"}},
      {DeviceType::DORVIK, "getTrelkData(TRELK_DATA_ESMOR_DECODER);", {"ld R4, 107"}},
      {DeviceType::BRALOLI, "setTrigger(5);", {"addi R4, R0, 5", "st R4, 34"}},
      {DeviceType::FENWYSG, "setTrigger(x);", {"st R1, 34"}},
      {DeviceType::DORVIK, "setDIO(x);", {"st R1, 32"}},
      {DeviceType::FENWYQA, "setDIO(7);", {"addi R4, R0, 7", "st R4, 32"}},
  };
  for (const Case& k : cases) {
    // A new scope for each case makes the register numbers start at R4 again and drops any claim
    // on DIO or Trelk triggering left by the case before.
    BuiltinCall c(k.type);
    c.run(k.call);
    EXPECT_TRUE(c.messages().empty()) << k.call;
    EXPECT_EQ(c.entries(), k.entries) << k.call;
  }
  // The messages are given without "error 1: ", which expectRefusals adds. It also demands that
  // the refusal is the only message of the call.
  testing::expectRefusals({
      {DeviceType::DORVIK, "getCnt(2);", "getCnt counter argument must be either 0 or 1"},
      {DeviceType::DORVIK, "getCnt(-1);", "getCnt counter argument must be either 0 or 1"},
      {DeviceType::DORVIK, "getCnt();", "function 'getCnt' expects a single const, cvar or var argument"},
      {DeviceType::BRALOQA, "getTrelkData(TRELK_DATA_RAW + 2);", "Invalid Trelk data_type provided"},
      {DeviceType::FENWYQA, "getTrelkData(1);", "Invalid Trelk data_type provided"},
      {DeviceType::DORVIK, "getTrelkData(c);", "function 'getTrelkData' expects (const) as argument"},
      {DeviceType::DORVIK, "getTrelkData();", "function 'getTrelkData' expects 1 argument(s), 0 argument(s) given"},
      {DeviceType::BRALOLI, "getDIO(1);", "function 'getDIO' expects no arguments"},
      {DeviceType::BRALOLI, "setTrigger(s);", "setTrigger expects a single const or var argument"},
      {DeviceType::BRALOLI, "setDIO();", "function 'setDIO' expects a single const, cvar or var argument"},
  });
  // Both lines run in one scope, so the claim made by the first still holds at the second, and
  // only the second is refused. The next check takes the two kinds in the opposite order.
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "getTrelkData(TRELK_DATA_RAW);\nvar d = getDIO();"),
            Lines{"error 2: DIO and Trelk external triggering can't be mixed in the same program"});
  // getDIO(1) has claimed DIO before its count was checked.
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "getDIO(1);\nvar t = getTrelkData(0);"),
            (Lines{"error 1: function 'getDIO' expects no arguments",
                   "error 2: DIO and Trelk external triggering can't be mixed in the same program"}));
}

TEST(TriggerAccess, SetDIORecordsTheDioOutputNodeWhereTheMapHasIt) {
  BuiltinCall braloli(DeviceType::BRALOLI);
  braloli.run("setDIO(5);\nsetDIO(6);");
  // Two calls leave the same pair as a single one would, as the one call on DORVIK below shows; a
  // repeated setDIO adds no further node.
  EXPECT_EQ(braloli.nodes(), (std::vector<int>{0x1C0C, 1}));
  BuiltinCall dorvik(DeviceType::DORVIK);
  dorvik.run("setDIO(5);");
  EXPECT_EQ(dorvik.nodes(), (std::vector<int>{0x1A0C, 1}));
  // These devices accept the call without a message but record no node.
  for (DeviceType type : {DeviceType::BRALOQA, DeviceType::FENWYQA, DeviceType::FENWYSG}) {
    BuiltinCall c(type);
    c.run("setDIO(5);");
    EXPECT_TRUE(c.messages().empty());
    EXPECT_TRUE(c.nodes().empty());
    // The claim on DIO does not depend on the node: the mode is set here as well, so a later Trelk
    // read in the program would be refused.
    EXPECT_EQ(c.e.compiler->getExternalTriggerMode(), 1);
  }
}

TEST(QuantumAnalyzer, StartWordsOfBothAnalyzers) {
  struct Case {
    DeviceType type;
    const char* call;
    Stores stores;
  };
  // On BRALOQA the word for address 34 is the trigger outputs plus 16 for results, 32 for the
  // monitor and the integrator mask times 65536. startQA(QA_INT_0, 1, 3, 2) thus gives 2 + 16 + 32
  // + 65536 = 65586. startQA leaves the 16 out when the mask is 0, but startQAResult(0) still sets
  // it. On FENWYQA, the address 7 goes to bit 22 and the trigger 200 to bit 24, and bit 30 is
  // absent when no integration is chosen. The unsigned suffixes are needed because 200 << 24 does
  // not fit a signed 32-bit integer.
  const Case cases[] = {
      // BRALOQA: the result address, the pulse, then the trigger outputs alone
      {DeviceType::BRALOQA, "startQA();", {{33, 0}, {34, 16 + 65536u * 1023}, {34, 0}}},
      {DeviceType::BRALOQA, "startQA(QA_INT_0, 1, 3, 2);", {{33, 3}, {34, 2 + 16 + 32 + 65536}, {34, 2}}},
      {DeviceType::BRALOQA, "startQA(0, true);", {{33, 0}, {34, 32}, {34, 0}}},
      {DeviceType::BRALOQA, "startQA(QA_INT_ALL, 0, 31, 255);", {{33, 31}, {34, 255 + 16 + 65536u * 1023}, {34, 255}}},
      {DeviceType::BRALOQA, "startQAResult(0);", {{34, 16}, {34, 0}}},
      {DeviceType::BRALOQA, "startQAResult(3, 4);", {{34, 4 + 16 + 3 * 65536}, {34, 4}}},
      {DeviceType::BRALOQA, "startQAMonitor();", {{34, 32}, {34, 0}}},
      {DeviceType::BRALOQA, "startQAMonitor(5);", {{34, 37}, {34, 5}}},
      // FENWYQA: generator mask and trigger to 120; monitor, start, address and integrations to 121
      {DeviceType::FENWYQA, "startQA(QA_GEN_ALL);", {{120, 0xFFFF}, {121, (1u << 30) | 0xFFFF}}},
      {DeviceType::FENWYQA,
       "startQA(3, 0x10, 1, 7, 200);",
       {{120, (200u << 24) | 3}, {121, (1u << 31) | (1u << 30) | (7u << 22) | 0x10}}},
      {DeviceType::FENWYQA, "startQA(1, 0, 0, 0, 0);", {{120, 1}, {121, 0}}},
  };
  // The stores are compared rather than the entries, so a case fixes which words reach which
  // address and in what order, but not how they are built in registers.
  for (const Case& k : cases) {
    BuiltinCall c(k.type);
    c.run(k.call);
    // The older start built-ins only warn that they are deprecated.
    for (const std::string& m : c.messages())
      EXPECT_NE(m.find("is deprecated, please use 'startQA'"), std::string::npos) << k.call << ": " << m;
    EXPECT_EQ(c.stores(), k.stores) << k.call;
  }
  BuiltinCall result(DeviceType::BRALOQA);
  result.run("getQAResult();");
  EXPECT_EQ(result.entries(), Lines{"ld R4, 97"});
  EXPECT_EQ(result.e.value(), "var R4");
}

TEST(QuantumAnalyzer, Refusals) {
  struct Case {
    DeviceType type;
    const char* call;
    const char* message;
  };
  // The arguments sit at different places on the two devices: address and trigger are arguments 3
  // and 4 on BRALOQA, but 4 and 5 on FENWYQA. The refused values are the first ones too large for
  // their fields: 0x10000 follows the 16-bit mask 0xFFFF, 1024 follows 1023, and 256 follows the
  // largest trigger, 255.
  const Case cases[] = {
      {DeviceType::FENWYQA, "startQA();", "function 'startQA' expects 1 to 5 arguments, 0 argument(s) given"},
      {DeviceType::FENWYQA, "startQA(1, 1, 0, 0, 0, 0);",
       "function 'startQA' expects 1 to 5 arguments, 6 argument(s) given"},
      {DeviceType::BRALOQA, "startQA(1, 0, 0, 0, 0);",
       "function 'startQA' expects 0 to 4 arguments, 5 argument(s) given"},
      {DeviceType::BRALOQA, "startQA(x);", "function 'startQA' expects (const) as argument"},
      {DeviceType::FENWYQA, "startQA(0x10000);", "invalid value for argument 1 of function startQA"},
      {DeviceType::BRALOQA, "startQA(1024);", "invalid value for argument 1 of function startQA"},
      {DeviceType::FENWYQA, "startQA(1, 1, 0, 32);", "invalid value for argument 4 of function startQA"},
      {DeviceType::FENWYQA, "startQA(1, 1, 0, 0, 256);", "invalid value for argument 5 of function startQA"},
      // Negative addresses and triggers would set bits of other fields: refused as well.
      {DeviceType::BRALOQA, "startQA(1, 0, -1);", "invalid value for argument 3 of function startQA"},
      {DeviceType::BRALOQA, "startQA(1, 0, 0, -1);", "invalid value for argument 4 of function startQA"},
      {DeviceType::FENWYQA, "startQA(1, 1, 0, -3);", "invalid value for argument 4 of function startQA"},
      {DeviceType::FENWYQA, "startQA(1, 1, 0, 0, -1);", "invalid value for argument 5 of function startQA"},
      {DeviceType::BRALOLI, "startQA();", "function 'startQA' not supported on BRALOLI devices"},
      {DeviceType::BRALOQA, "startQAMonitor(1, 2);",
       "function 'startQAMonitor' expects 1 or fewer argument(s), 2 arguments given"},
      {DeviceType::BRALOQA, "startQAResult(1, 2, 3);",
       "function 'startQAResult' expects 2 or fewer argument(s), 3 arguments given"},
      {DeviceType::BRALOQA, "getQAResult(1);", "function 'getQAResult' expects no arguments"},
  };
  for (const Case& k : cases) {
    const Lines messages = messagesOf(k.type, k.call);
    // Must stop the test here, because back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty()) << k.call;
    // Only the last message is compared. startQAMonitor and startQAResult warn about their
    // deprecation before the error, so expectRefusals, which wants exactly one message, would not
    // fit.
    EXPECT_EQ(messages.back(), std::string("error 1: ") + k.message) << k.call;
  }
}

}  // namespace
}  // namespace vexal::awg
