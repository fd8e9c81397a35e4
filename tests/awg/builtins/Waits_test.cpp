// Trigger waits per core generation (mask waits, mapped-index waits, the node
// wait), the external trigger claim, cycle waits and timed execution.
#include "awg/backend/ProgramNode.h"
#include "awg/builtins/BuiltinCall.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::BuiltinCall;
using testing::Lines;
using testing::messagesOf;

// Checks what the trigger, cycle and timed waits compile to on different device types. Tables pair
// a call with the instruction lines or the messages expected for it; the instruction tables go
// through expectEmissions, which compiles a row in its own BuiltinCall, while the refusals compare
// message texts. Registers are numbered from the start of a compilation and the external trigger
// claim lasts through it, so tests that depend on either choose deliberately between one
// BuiltinCall and several.
struct Emission {
  DeviceType type;
  const char* call;
  // The exact instruction lines in order, register numbers included. An empty list means that the
  // call emits nothing, as wait(0) does on BRALOLI.
  Lines entries;
};

void expectEmissions(const std::vector<Emission>& cases) {
  for (const Emission& k : cases) {
    // A new compilation for every row: the first free register is R4 again, and a DIO or Trelk
    // claim made by one row can't refuse the next.
    BuiltinCall c(k.type);
    c.run(k.call);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(c.messages().empty()) << k.call << ": " << c.messages().front();
    EXPECT_EQ(c.entries(), k.entries) << k.call << " on " << awgDeviceTypeName(k.type);
  }
}

// A mask wait loads a mask and the value to compare with, then gives both registers to wtrig.
// Where both are the same number one register may serve twice, as in waitTrigger(3, 3), but
// waitAnaTrigger(2, 1) loads its 2 twice. The mask comes from the index: waitDigTrigger(1, 0) has
// 4 and waitDigTrigger(2, 1) has 8. The mask 65536 takes an addi and an addiu. waitDemodSample
// waits twice on one mask, first for the bit set and then for it clear.
TEST(TriggerWaits, MaskWaitsOfTheHollenGeneration) {
  expectEmissions({
      {DeviceType::BRALOLI, "waitTrigger(3, 3);", {"addi R4, R0, 3", "wtrig R4, R4"}},
      {DeviceType::BRALOLI, "waitTrigger(3, 0);", {"addi R4, R0, 3", "addi R5, R0, 0", "wtrig R4, R5"}},
      {DeviceType::DORVIK, "waitTrigger(12, 4);", {"addi R4, R0, 12", "addi R5, R0, 4", "wtrig R4, R5"}},
      {DeviceType::BRALOLI, "waitDigTrigger(1, 0);", {"addi R4, R0, 4", "wtrig R4, R0"}},
      {DeviceType::BRALOQA, "waitDigTrigger(2, 1);", {"addi R4, R0, 8", "wtrig R4, R4"}},
      {DeviceType::BRALOLI, "waitAnaTrigger(2, 1);", {"addi R4, R0, 2", "addi R5, R0, 2", "wtrig R4, R5"}},
      {DeviceType::BRALOQA, "waitAnaTrigger(1, 0);", {"addi R4, R0, 1", "addi R5, R0, 0", "wtrig R4, R5"}},
      {DeviceType::BRALOLI, "waitDIOTrigger();", {"addi R4, R0, 0", "addiu R4, R4, 65536", "wtrig R4, R4"}},
      {DeviceType::BRALOQA, "waitTrelkTrigger();", {"addi R4, R0, 0", "addiu R4, R4, 65536", "wtrig R4, R4"}},
      {DeviceType::BRALOLI, "waitDemodOscPhase(3);", {"addi R4, R0, 64", "wtrig R4, R4"}},
      {DeviceType::BRALOLI,
       "waitDemodSample(1);",
       {"addi R4, R0, 8192", "addi R5, R0, 8192", "addi R6, R0, 0", "wtrig R4, R5", "wtrig R4, R6"}},
      {DeviceType::BRALOQA, "waitQAResultTrigger();", {"addi R4, R0, 32", "wtrig R4, R4"}},
  });
}

// Here the wait is a store of R0 to an address that selects the trigger: waitDigTrigger(1) stores
// to 66 and waitDigTrigger(2) to 67. The Trelk wait depends on the device: DORVIK shares address
// 92 with the DIO wait and then writes 25 to 105, the address wait() stores its cycle count to,
// while the FENWY devices use 89 alone.
TEST(TriggerWaits, MappedIndexWaitsOfTheIstrovGeneration) {
  expectEmissions({
      {DeviceType::DORVIK, "waitDigTrigger(1);", {"st R0, 66"}},
      {DeviceType::FENWYQA, "waitDigTrigger(2);", {"st R0, 67"}},
      {DeviceType::FENWYSG, "waitDIOTrigger();", {"st R0, 92"}},
      {DeviceType::DORVIK, "waitTrelkTrigger();", {"st R0, 92", "addi R4, R0, 25", "st R4, 105"}},
      {DeviceType::FENWYQA, "waitTrelkTrigger();", {"st R0, 89"}},
      {DeviceType::FENWYSG, "waitTrelkTrigger();", {"st R0, 89"}},
      {DeviceType::DORVIK, "waitSineOscPhase(2);", {"st R0, 69"}},
      {DeviceType::DORVIK, "waitCntTrigger(1);", {"[wtrig]"}},
  });
  // The table shows this wait merely as "[wtrig]", without its number, so the value for index 0
  // has to be read from the node itself.
  BuiltinCall counter(DeviceType::DORVIK);
  counter.run("waitCntTrigger(0);");
  EXPECT_EQ(counter.node()->kind, nodeWtrig);
  EXPECT_EQ(counter.node()->wtrigValue, 26);
}

// The same name takes two constants on BRALOLI and one on DORVIK, so a call valid on one is
// refused on the other. An unsupported device is reported ahead of a bad argument:
// waitAnaTrigger(x) on DORVIK complains about the device, not about x.
TEST(TriggerWaits, Refusals) {
  testing::expectRefusals({
      {DeviceType::BRALOLI, "waitDigTrigger(1);", "function 'waitDigTrigger' expects (const, const) as arguments"},
      {DeviceType::BRALOLI, "waitDigTrigger(3, 1);", "'waitDigTrigger' index must be 1 or 2"},
      {DeviceType::DORVIK, "waitDigTrigger(3);", "'waitDigTrigger' index must be either 1 or 2"},
      {DeviceType::DORVIK, "waitDigTrigger(1, 1);", "function 'waitDigTrigger' expects (const) as argument"},
      {DeviceType::DORVIK, "waitAnaTrigger(x);", "function 'waitAnaTrigger' not supported on DORVIK devices"},
      {DeviceType::BRALOLI, "waitAnaTrigger(3, 1);", "'waitAnaTrigger' index must be 1 or 2"},
      {DeviceType::BRALOLI, "waitTrigger(x, 1);", "function 'waitTrigger' expects (const, const) as arguments"},
      {DeviceType::DORVIK, "waitCntTrigger(-1);", "'waitCntTrigger' index must be either 0 or 1"},
      {DeviceType::DORVIK, "waitCntTrigger(x);", "function 'waitCntTrigger' expects (const) as argument"},
      {DeviceType::DORVIK, "waitCntTrigger(1, 2);",
       "function 'waitCntTrigger' expects a single const, cvar or var argument"},
      {DeviceType::BRALOLI, "waitDemodSample(9);", "'waitDemodSample' index must be between 1 and 8"},
      {DeviceType::BRALOLI, "waitDemodOscPhase(0);", "'waitDemodOscPhase' index must be between 1 and 8"},
      {DeviceType::BRALOLI, "waitDemodOscPhase();", "function 'waitDemodOscPhase' expects (const) as argument"},
      {DeviceType::DORVIK, "waitSineOscPhase(3);", "'waitSineOscPhase' index must be 1 or 2"},
      {DeviceType::DORVIK, "waitDIOTrigger(1);", "function 'waitDIOTrigger' expects no arguments"},
      {DeviceType::BRALOLI, "waitTrelkTrigger();", "function 'waitTrelkTrigger' not supported on BRALOLI devices"},
      {DeviceType::BRALOQA, "waitQAResultTrigger(1);", "function 'waitQAResultTrigger' expects no arguments"},
  });
  // A grouped DORVIK refuses sine-phase waits whatever the argument.
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "waitSineOscPhase(1);",
                       [](AWGCompilerConfig& c) {
                         c.coreCount = 2;
                         // Index 1 is within the range of 1 to 2, so the refusal can come only
                         // from the grouping.
                         c.channelGrouping = 2;
                       }),
            Lines{"error 1: waitSineOscPhase is not supported in 2x4 channel grouping mode"});
  // The second argument of waitDemodOscPhase only warns.
  BuiltinCall deprecated(DeviceType::BRALOLI), plain(DeviceType::BRALOLI);
  // Two separate compilations, so that both number their registers from the same start and their
  // instructions can be compared directly.
  deprecated.run("waitDemodOscPhase(3, 0);");
  plain.run("waitDemodOscPhase(3);");
  EXPECT_EQ(deprecated.messages(),
            Lines{"warning 1: second argument to waitDemodOscPhase is deprecated and will be ignored"});
  // Equal entries show that the ignored argument leaves no trace, not even a register loaded with
  // its 0.
  EXPECT_EQ(deprecated.entries(), plain.entries());
}

// The first DIO or Trelk call claims the source for the whole program, and a later call for the
// other one is refused. The number in a message is the source line, so "error 2" blames the second
// call, whichever source came first.
TEST(TriggerWaits, OneExternalTriggerSourcePerProgram) {
  // Reading DIO claims the source just as waiting for it does.
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "var d = getDIO();\nwaitTrelkTrigger();"),
            Lines{"error 2: DIO and Trelk external triggering can't be mixed in the same program"});
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "waitTrelkTrigger();\nwaitDIOTrigger();"),
            Lines{"error 2: DIO and Trelk external triggering can't be mixed in the same program"});
  // Several DIO calls of different kinds share one claim without a message.
  EXPECT_TRUE(messagesOf(DeviceType::DORVIK, "waitDIOTrigger();\nsetDIO(1);\nvar d = getDIOTriggered();").empty());
  // A refused DIO call has claimed DIO already.
  EXPECT_EQ(messagesOf(DeviceType::DORVIK, "waitDIOTrigger(1);\nwaitTrelkTrigger();"),
            (Lines{"error 1: function 'waitDIOTrigger' expects no arguments",
                   "error 2: DIO and Trelk external triggering can't be mixed in the same program"}));
  // A refused device check claims nothing.
  BuiltinCall c(DeviceType::BRALOLI);
  // The refused call must run first, while the mode is still 0; after a DIO wait the mode would be
  // 1 and could not show that nothing was claimed.
  c.run("waitTrelkTrigger();");
  EXPECT_EQ(c.e.compiler->getExternalTriggerMode(), 0);
  c.run("waitDIOTrigger();");
  EXPECT_EQ(c.e.compiler->getExternalTriggerMode(), 1);
}

// While the body is checked at its definition, n has no value yet, so index ranges can be tested
// only when a call supplies one.
TEST(TriggerWaits, ParametersOfAFunctionBeingCheckedWaitForNothing) {
  BuiltinCall c(DeviceType::BRALOLI);
  c.run("void f(const n) { waitAnaTrigger(n, 1); waitDemodSample(n); waitDemodOscPhase(n); }");
  EXPECT_TRUE(c.messages().empty());
  // 2 is in range for all three waits: up to 2 for the analog trigger and up to 8 for the
  // demodulator ones.
  c.run("f(2);");
  EXPECT_TRUE(c.messages().empty());
  // 9 is beyond every range. The first refusal does not end the body, since the second wait
  // reports too, and the list is exact, so a third message would fail the test.
  c.run("f(9);");
  EXPECT_EQ(c.messages(), (Lines{"error 1: 'waitAnaTrigger' index must be 1 or 2",
                                 "error 1: 'waitDemodSample' index must be between 1 and 8"}));
}

// BRALOLI waits up to 6 cycles with that many nops. Beyond that it sets a timer through address 26
// and waits on mask 131072, with 6 cycles of overhead taken off a constant: wait(7) writes 1. A
// variable's register is stored as it is, without the subtraction. DORVIK and the FENWY devices
// store the count to 105, even a 0. The at() call writes its time to 29 before it waits on mask
// 524288.
TEST(CycleWaits, WaitsOfBothCoreGenerations) {
  expectEmissions({
      {DeviceType::BRALOLI, "wait(0);", {}},
      {DeviceType::BRALOLI, "wait(6);", {"nop", "nop", "nop", "nop", "nop", "nop"}},
      {DeviceType::BRALOLI,
       "wait(7);",
       {"addi R4, R0, 0", "addiu R4, R4, 131072", "addi R5, R0, 1", "st R5, 26", "wtrig R4, R4"}},
      // 6.5 is above the overhead but truncates to 6: the timer gets 0.
      {DeviceType::BRALOQA,
       "wait(6.5);",
       {"addi R4, R0, 0", "addiu R4, R4, 131072", "addi R5, R0, 0", "st R5, 26", "wtrig R4, R4"}},
      {DeviceType::BRALOLI, "wait(x);", {"addi R4, R0, 0", "addiu R4, R4, 131072", "st R1, 26", "wtrig R4, R4"}},
      {DeviceType::DORVIK, "wait(3);", {"addi R4, R0, 3", "st R4, 105"}},
      {DeviceType::FENWYQA, "wait(0);", {"addi R4, R0, 0", "st R4, 105"}},
      {DeviceType::FENWYSG, "wait(x);", {"st R1, 105"}},
      {DeviceType::BRALOLI, "now();", {"st R0, 28"}},
      {DeviceType::BRALOQA,
       "at(-5);",
       {"addi R4, R0, -5", "st R4, 29", "addi R5, R0, 0", "addiu R5, R5, 524288", "wtrig R5, R5"}},
      {DeviceType::BRALOLI, "at(n);", {"st R3, 29", "addi R4, R0, 0", "addiu R4, R4, 524288", "wtrig R4, R4"}},
  });
  struct Case {
    DeviceType type;
    const char* call;
    // The complete list, warnings included: a logical value as cycle count gives a warning and no
    // error.
    Lines messages;
  };
  const Case cases[] = {
      {DeviceType::DORVIK, "wait(-1);", {"error 1: wait expects a positive argument"}},
      {DeviceType::BRALOLI, "wait(-1);", {"error 1: wait expects a positive argument"}},
      {DeviceType::BRALOLI, "wait(1, 2);", {"error 1: function 'wait' expects a single const, cvar or var argument"}},
      {DeviceType::BRALOLI, "wait(s);", {"error 1: function 'wait' expects a single const, cvar or var argument"}},
      {DeviceType::DORVIK,
       "wait(x > 3);",
       {"warning 1: function 'wait' called with logical value instead of cycle count"}},
      {DeviceType::BRALOLI,
       "at(x > 3);",
       {"warning 1: function 'at' called with logical value instead of cycle count"}},
      {DeviceType::DORVIK, "now();", {"error 1: function 'now' not supported on DORVIK devices"}},
      {DeviceType::BRALOLI, "now(1);", {"error 1: function 'now' expects no arguments"}},
      {DeviceType::BRALOLI, "at();", {"error 1: function 'at' expects a single const, cvar or var argument"}},
  };
  for (const Case& k : cases) EXPECT_EQ(messagesOf(k.type, k.call), k.messages) << k.call;
}

}  // namespace
}  // namespace vexal::awg
