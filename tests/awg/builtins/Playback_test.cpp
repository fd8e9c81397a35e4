// Waveform playback: play argument lists (numbered and unnumbered channels on
// groups of 1, 2 and 4 cores), the play forms, indexed, auxiliary, DIO and zero
// playback, externally selected playback, wave indices and table entries.
#include "awg/backend/ProgramNode.h"
#include "awg/builtins/BuiltinCall.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using testing::BuiltinCall;
using testing::Lines;
using testing::messagesOf;

/// Waves every case may play: w and v (32 samples), w2 and w3 (64 and 48),
/// w100 (100 samples), big (1024) and d (two channels of 32 samples).
const char* const waves = "wave w = ones(32);\nwave v = zeros(32);\nwave w2 = ones(64);\nwave w3 = rect(48, 0.5);\n"
                          "wave w100 = ones(100);\nwave big = ones(1024);\n";

/// The warning of a wave grown or interleaved to the length of a longer one.
const char* const lengthsDiffer = "warning 1: the given waveforms are not of same length, shorter waveforms will be "
                                  "filled with zeros to match the length of the longest waveform";

// Returns a configuration step for a Player: compile core number core of a group of cores. The
// lambda captures by copy, as it is called after this function has returned. Explicit loads are on
// unless the caller turns them off, which changes what a core without waves plays.
std::function<void(AWGCompilerConfig&)> group(uint64_t cores, uint64_t core, bool explicitLoad = true) {
  return [=](AWGCompilerConfig& c) {
    c.coreCount = cores;
    c.coreIndex = core;
    c.explicitLoad = explicitLoad;
  };
}

/// A program scope with the waves, for the device type.
struct Player : BuiltinCall {
  // Runs the wave declarations first and adds d after them, so that a test body can name these
  // waves in its first call. The variables stay declared for later run() calls on the same player.
  explicit Player(DeviceType type, const std::function<void(AWGCompilerConfig&)>& configure = {})
      : BuiltinCall(type, configure) {
    run(waves);
    // No waveform function makes several channels: d is registered directly.
    std::vector<double> samples(64, 0.5);
    // Signal takes the samples of both channels in one vector: 64 values over 2 channels give the
    // 32 samples per channel that d is meant to have.
    auto two = e.wavetable->addGeneratedWaveform(Signal(samples, 2), "twoChannels", {});
    // Binds the variable d to the generated waveform's name, the same link that wave() follows
    // from a variable to its table entry.
    e.global->declareWave("d", two->name);
  }
  // Looks up in two steps: the variable's value is the name of a waveform, and the wavetable finds
  // the waveform by that name. The result is a shared pointer, so an EXPECT_EQ against it tests
  // for the same object, not for equal samples.
  std::shared_ptr<Waveform> wave(const std::string& variable) {
    return e.wavetable->getWaveform(e.global->readWave(variable, true).value.toString());
  }
  /// The messages of the calls after the waves were made (which make none).
  Lines callMessages() const { return messages(); }
};

// Gives just the messages that the call adds, from a Player of its own, so that no state passes
// from one call to the next. Use it where only messages matter; tests that look at nodes or
// entries keep their own Player.
Lines playMessages(DeviceType type, const std::string& call,
                   const std::function<void(AWGCompilerConfig&)>& configure = {}) {
  Player p(type, configure);
  // Counted after the constructor has run the waves, so that whatever it reported is cut off
  // below.
  const size_t before = p.messages().size();
  p.run(call);
  Lines all = p.messages();
  return Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

// In these cases the low seven bits of the output mask belong to the first channel of the waveform
// and the next seven to the second. So v as a second wave on channel 1 clears bit 7 (0x3F7E), and
// on channel 2 bit 8 (0x3EFE).
TEST(PlayArguments, NumberedAndUnnumberedChannelsOnOneCore) {
  struct Case {
    const char* call;
    // A cleared bit selects an output, starting from 0x3FFF with none selected: channel 1 clears
    // bit 0 and leaves 0x3FFE, channel 2 clears bit 1 and leaves 0x3FFD, and one wave on both
    // leaves 0x3FFC.
    int32_t outputMask;
    int32_t channelMask;  ///< of the play configuration: channels of the combined waveform
    // The value -1 means that the call gave no rate. In playWave(1, w, 2) no wave follows the 2,
    // so it is taken as the rate and not as a channel number.
    int32_t rate;
  };
  const Case cases[] = {
      {"playWave(w);", 0x3FFE, 1, -1},
      {"playWave(2, w);", 0x3FFD, 1, -1},
      {"playWave(1, 2, w);", 0x3FFC, 1, -1},
      // A channel given again in another group is no duplicate; the two waves make two channels.
      {"playWave(1, w, 1, v);", 0x3F7E, 3, -1},
      {"playWave(w, v);", 0x3EFE, 3, -1},
      {"playWave(1, w, 2);", 0x3FFE, 1, 2},
      {"playWave(w, 3);", 0x3FFE, 1, 3},
      // A two-channel wave takes two slots, the second through a filler.
      {"playWave(d);", 0x3EFE, 3, -1},
      // An empty name on channel 1: only w is combined, on the second channel.
      {"playWave(1, \"\", 2, w);", 0x3EFF, 2, -1},
  };
  for (const Case& k : cases) {
    // A new player for each case, so that node() belongs to this call and waveforms combined by an
    // earlier case are not in the wavetable.
    Player p(DeviceType::BRALOLI);
    p.run(k.call);
    // The text after << is evaluated only when the expectation fails, that is when there is a
    // message, so front() is not called on an empty list.
    EXPECT_TRUE(p.callMessages().empty()) << k.call << ": " << p.callMessages().front();
    // ASSERT leaves the test here, because the next line dereferences the node.
    ASSERT_NE(p.node(), nullptr) << k.call;
    const ProgramNode& node = *p.node();
    EXPECT_EQ(node.kind, nodePlay) << k.call;
    EXPECT_EQ(node.outputMask, k.outputMask) << k.call;
    EXPECT_EQ(node.channelMask, k.channelMask) << k.call;
    EXPECT_EQ(node.rate, k.rate) << k.call;
    ASSERT_EQ(node.coreWaveforms.size(), 1u);
    // With one core, the per-core list has a single entry, and it is the same object as the
    // waveform that the node plays.
    EXPECT_EQ(node.coreWaveforms[0], node.waveform) << k.call;
  }
  // The waves of two groups are interleaved into one generated waveform of the longest length.
  Player two(DeviceType::BRALOLI);
  // Channel 1 is named in two groups, so w (32 samples) and w2 (64) become the two channels of one
  // waveform, and w is filled with 32 zeros.
  two.run("playWave(1, w, 1, w2);");
  EXPECT_EQ(two.messages(), Lines{lengthsDiffer});
  EXPECT_EQ(two.node()->waveform->functionName, "playWave");
  EXPECT_EQ(two.node()->waveform->signal.channels, 2u);
  // The length counts samples per channel: 64 here, although the signal has two channels.
  EXPECT_EQ(two.node()->waveform->signal.length, 64u);
  Player one(DeviceType::BRALOLI);
  one.run("playWave(w);");
  // A single wave on one core needs no combining, so the node refers to the wavetable's own entry
  // for w instead of a generated copy.
  EXPECT_EQ(one.node()->waveform, one.wave("w"));
}

// The whole message list is compared, so a refused call must report exactly one error and no
// follow-up messages. The number after "error" is the line within the program text, which is 1 for
// these one-line calls.
TEST(PlayArguments, Refusals) {
  struct Case {
    const char* call;
    const char* message;
  };
  const Case cases[] = {
      {"playWave();", "function 'playWave' expects at least 1 argument(s), 0 arguments given"},
      {"playWave(1, 1, w);", "Channel 1 has been defined multiple times"},
      {"playWave(w, 1, w2);", "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {"playWave(1);", "no waveform found in function playWave"},
      {"playWave(3, w);", "can't play channel 3, valid values for channel are from 1 to 2"},
      {"playWave(0, w);", "can't play channel 0, valid values for channel are from 1 to 2"},
      {"playWave(w, v, w);", "can't play channel 3, valid values for channel are from 1 to 2"},
      {"playWave(w, d);", "can't play channel 3, valid values for channel are from 1 to 2"},
      {"playWave(1, w, 2, v, 1, w);", "playWave expects at most 2 channels, 3 given"},
      {"playWave(\"\", w);", "waveform '' does not exist"},
      {"playWave(\"nothing\");", "waveform 'nothing' does not exist"},
      {"playWave(w, 3, 4);", "mixing of numbered and unnumbered channels [ playWave(1,w1,w2) ] is not allowed"},
      {"playWave(w, x);", "playWave sample rate can only be described with a const, not with a var"},
      {"playWave(x);", "playWave expects the name of the waveform as a string or wave"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(playMessages(DeviceType::BRALOLI, k.call), Lines{std::string("error 1: ") + k.message}) << k.call;
  // Kept apart from the table because the message contains the generated name of d, which has to
  // be read from the player that made the call.
  Player named(DeviceType::BRALOLI);
  // One channel number takes a wave of one channel. Without a number, the same d is accepted and
  // spreads over two outputs, as the first test shows.
  named.run("playWave(1, d);");
  EXPECT_EQ(named.messages(),
            Lines{"error 1: wave '" + named.wave("d")->name + "' expected to have 1 channel(s) but has 2"});
  // One core of one channel: the second channel of a two-channel wave has no slot.
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playWave(d);", [](AWGCompilerConfig& c) { c.channelsPerCore = 1; }),
            Lines{"error 1: can't play channel 2, valid values for channel are from 1 to 1"});
  // The duplicate test counts global channels: 3 is core 1's first channel.
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "playWave(3, 3, w);", group(2, 0)),
            Lines{"error 1: Channel 3 has been defined multiple times"});
}

TEST(PlayArguments, WavesOfAGroupAreCombinedPerCoreToTheLongestLength) {
  // Two cores of two channels: w on core 0, w2 on core 1.
  for (uint64_t core : {0u, 1u}) {
    // The same call is compiled once for each core of the group. The node describes both cores
    // through coreWaveforms, while waveform, outputMask and playLength are those of the compiled
    // core.
    Player p(DeviceType::DORVIK, group(2, core));
    p.run("playWave(1, w, 3, w2);");
    ASSERT_EQ(p.callMessages(), Lines{lengthsDiffer}) << core;
    const ProgramNode& node = *p.node();
    ASSERT_EQ(node.coreWaveforms.size(), 2u);
    // The expression 1 - core is the index of the other core: 1 for core 0 and 0 for core 1.
    EXPECT_EQ(node.coreWaveforms[1 - core]->signal.length, 64u) << "the other core's wave";
    EXPECT_EQ(node.waveform, node.coreWaveforms[core]);
    EXPECT_EQ(node.waveform->signal.length, 64u);
    // The mask counts channels within the compiled core. Channel 3 is the first channel of core 1,
    // so both compilations clear bit 0 and get 0x3FFE.
    EXPECT_EQ(node.outputMask, 0x3FFE);
    // The play lasts 64 samples on core 0 too, although its own w has only 32: both cores play for
    // the length of the longest wave.
    EXPECT_EQ(node.playLength, 64);
    // The compiled core's grown wave is the program's; the other's is kept aside.
    EXPECT_TRUE(p.e.wavetable->hasWaveform(node.waveform->name));
  }
  Player core0(DeviceType::DORVIK, group(2, 0));
  core0.run("playWave(1, w, 3, w2);");
  // A functionName of "playWave" marks a waveform made by the play call. It tells the grown w
  // apart from the original, which came from ones().
  EXPECT_EQ(core0.node()->waveform->functionName, "playWave") << "w grown to 64 samples";
  // The longest wave is used as it is: the entry for core 1 is the very object behind w2.
  EXPECT_EQ(core0.node()->coreWaveforms[1], core0.wave("w2")) << "w2 is long enough";
  // Compiled for core 1, core 0's grown w is kept out of the program's wavetable.
  Player core1(DeviceType::DORVIK, group(2, 1));
  core1.run("playWave(1, w, 3, w2);");
  EXPECT_EQ(core1.node()->coreWaveforms[0]->functionName, "playWave");
  EXPECT_FALSE(core1.e.wavetable->hasWaveform(core1.node()->coreWaveforms[0]->name));

  // Four cores: channels 1, 3, 5, 8 are cores 0, 1, 2 and 3.
  Player four(DeviceType::DORVIK, group(4, 2));
  four.run("playWave(1, w, 3, w2, 5, w3, 8, w100);");
  // w3 grown to w100's 100 samples, and 100 is not aligned to 16 on DORVIK.
  ASSERT_EQ(
      four.callMessages(),
      (Lines{lengthsDiffer, "warning 1: waveform '" + four.node()->waveform->name +
                                "' size 100 is not aligned to 16 samples and will be zero-extended to 112 samples"}));
  const ProgramNode& node = *four.node();
  ASSERT_EQ(node.coreWaveforms.size(), 4u);
  // The growth to the longest wave brings the four signals to 100 samples. The extension to 112
  // that the warning announces is not applied to the signals here.
  for (const auto& waveform : node.coreWaveforms) EXPECT_EQ(waveform->signal.length, 100u);
  EXPECT_EQ(node.outputMask, 0x3FFE);
  EXPECT_EQ(node.waveform, node.coreWaveforms[2]);
  Player fourLast(DeviceType::DORVIK, group(4, 3));
  fourLast.run("playWave(1, w, 3, w2, 5, w3, 8, w100);");
  // With two channels per core, channel 8 falls on core (8 - 1) / 2 = 3 with remainder 1, so bit 1
  // is cleared and 0x3FFD is left.
  EXPECT_EQ(fourLast.node()->outputMask, 0x3FFD) << "channel 8 is core 3's second";
  // The channel mask counts channels of the waveform, not outputs. One wave gives 1 even when it
  // plays on the core's second output.
  EXPECT_EQ(fourLast.node()->channelMask, 1);
  EXPECT_EQ(fourLast.node()->waveform, fourLast.wave("w100"));
}

TEST(Playback, APlayOfACoreWithoutWaves) {
  // With explicit loads, a play entry without waveform; the other core's wave stays in the node.
  Player explicitLoads(DeviceType::DORVIK, group(2, 0));
  // Channel 3 is the first channel of core 1, so core 0, which is compiled here, has nothing to
  // play but still gets a node.
  explicitLoads.run("playWave(3, w);");
  EXPECT_EQ(explicitLoads.node()->kind, nodePlay);
  EXPECT_EQ(explicitLoads.node()->waveform, nullptr);
  EXPECT_EQ(explicitLoads.node()->noWaveform, true);
  EXPECT_EQ(explicitLoads.node()->coreWaveforms[1], explicitLoads.wave("w"));
  // Without them, a dummy play of zeros and a wait as long as the play.
  Player dummy(DeviceType::DORVIK, group(2, 0, false));
  dummy.run("playWave(3, w2);");
  // The division is of integers, and adding 7 makes it round up: 71 / 8 is 8, and 8 - 3 gives the
  // 5 that is written to address 30.
  EXPECT_EQ(dummy.entries(), (Lines{"[dummyplay]", "addi R4, R0, 5", "st R4, 30"}));  // (64 + 7) / 8 - 3
  EXPECT_EQ(dummy.node()->kind, nodeDummyPlay);
  EXPECT_EQ(dummy.node()->coreWaveforms[1], dummy.wave("w2"));
  // Generated waveforms are found by function name and arguments. The zeros must be as long as w2,
  // 64 samples, for the dummy play to last as long as the other core's play.
  EXPECT_NE(dummy.e.wavetable->findGeneratedWaveform("zeros", {Value(64u)}), nullptr);
  // Checks the same wait through the simulated stores: R0 reads as zero, so the addi leaves
  // exactly 5 in R4.
  EXPECT_EQ(dummy.stores().back(), (testing::SequencerMachine::Store{30, 5}));
}

TEST(Playback, PlayFormsAndTheirChecks) {
  Player now(DeviceType::BRALOQA);
  // The second argument is the rate. That the play is immediate shows in the node's indexed field,
  // which plain and indexed plays share for this purpose.
  now.run("playWaveNow(w, 1);");
  EXPECT_TRUE(now.node()->indexed) << "the now flag";
  EXPECT_EQ(now.node()->rate, 1);
  Player digital(DeviceType::DORVIK);
  // The first argument is the trigger index, not a channel number. The test plays big because this
  // command needs at least 128 samples; w2 with 64 is refused below.
  digital.run("playWaveDigTrigger(2, big);");
  ASSERT_TRUE(digital.callMessages().empty());
  EXPECT_EQ(digital.node()->configBits, 2) << "the trigger index";
  EXPECT_EQ(digital.node()->waveform, digital.wave("big"));
  struct Case {
    DeviceType type;
    const char* call;
    const char* message;
    // An empty function leaves the device's default configuration. The prefetch case switches
    // explicit loads off, as the same prefetch(w) on DORVIK makes a load node under the default
    // configuration.
    std::function<void(AWGCompilerConfig&)> configure;
  };
  const Case cases[] = {
      {DeviceType::DORVIK, "playWaveDigTrigger(3, w);", "'playWaveDigTrigger' index must be 1 or 2", {}},
      {DeviceType::DORVIK,
       "playWaveDigTrigger(x, w);",
       "function 'playWaveDigTrigger' expects (const) as argument",
       {}},
      {DeviceType::DORVIK,
       "playWaveDigTrigger(1);",
       "playWaveDigTrigger expects the name of the waveform as a string or wave",
       {}},
      {DeviceType::DORVIK,
       "playWaveDigTrigger(1, w2);",
       "minimal waveform length for playWaveDigTrigger() command is 128 samples",
       {}},
      {DeviceType::DORVIK, "playWaveDigTrigger(1, big);",
       "function 'playWaveDigTrigger' is not supported in multi-core mode", group(2, 0)},
      {DeviceType::DORVIK, "prefetch(w);", "explicit prefetch is not supported on this HW type", group(1, 0, false)},
      {DeviceType::BRALOLI, "prefetch(w);", "function 'prefetch' not supported on BRALOLI devices", {}},
      {DeviceType::BRALOLI, "waitWave(1);", "function 'waitWave' expects no arguments", {}},
      {DeviceType::DORVIK, "waitPlayQueueEmpty(1);", "function 'waitPlayQueueEmpty' expects no arguments", {}},
  };
  for (const Case& k : cases)
    EXPECT_EQ(playMessages(k.type, k.call, k.configure), Lines{std::string("error 1: ") + k.message}) << k.call;

  Player prefetch(DeviceType::DORVIK);
  prefetch.run("prefetch(w);");
  EXPECT_EQ(prefetch.node()->kind, nodePlainLoad);
  EXPECT_EQ(prefetch.node()->playLength, 32);
  EXPECT_EQ(prefetch.node()->waveform, prefetch.wave("w"));
  Player waits(DeviceType::DORVIK);
  waits.run("waitWave();\nwaitPlayQueueEmpty();");
  EXPECT_EQ(waits.entries(), (Lines{"wwvf", "wprf"}));
}

TEST(Playback, ParametersOfAFunctionBeingCheckedPlayNothing) {
  Player p(DeviceType::BRALOLI);
  // While f is only being checked, its parameter v has no waveform to look up, so the four plays
  // must pass without messages. The call f(w) then runs the body with a real wave.
  p.run("void f(wave v) { playWave(v); playWaveIndexed(v, 0, 16); playAuxWave(v); playZero(32); }");
  EXPECT_TRUE(p.callMessages().empty());
  p.run("f(w);");
  EXPECT_TRUE(p.callMessages().empty());
  const Lines entries = p.entries();
  // Counts the play entries instead of comparing the full list, because an indexed play also adds
  // entries for its offset. The four plays of the body give one "[play]" each.
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "[play]"), 4);
}

TEST(Playback, LengthWarnings) {
  Player p(DeviceType::DORVIK);
  // The waves are declared in the same program as the plays, so the warnings carry the lines of
  // the plays, 3 and 4. Here 20 samples are raised to the minimum of 32, while 40 is above it and
  // goes up to the next multiple of 16, which is 48.
  p.run("wave brief = ones(20);\nwave odd = ones(40);\nplayWave(brief);\nplayWave(odd);");
  const Lines messages = p.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "warning 3: waveform '" + p.wave("brief")->name +
                          "' size 20 is below the minimal waveform length and will be zero-extended to 32 samples"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "warning 4: waveform '" + p.wave("odd")->name +
                          "' size 40 is not aligned to 16 samples and will be zero-extended to 48 samples"),
            messages.end());
}

TEST(IndexedPlayback, SectionsOfAWaveform) {
  Player p(DeviceType::BRALOLI);
  // The section ends exactly at the end of big, 512 + 512 = 1024, which is still allowed.
  p.run("playWaveIndexed(big, 512, 512);");
  EXPECT_EQ(p.entries(), (Lines{"addi R4, R0, 512", "[setvar]", "[play]"}));
  // A constant offset must first be put in a register, so the first node sets the register and the
  // play is the node after it.
  EXPECT_EQ(p.node()->kind, nodeSetVar);
  ASSERT_NE(p.node()->next, nullptr);
  EXPECT_EQ(p.node()->next->indexRegister, 4);
  EXPECT_EQ(p.node()->next->playLength, 512);
  Player var(DeviceType::BRALOQA);
  // The offset n already lives in R3, so neither a load nor a set-variable node is needed and the
  // play is the first node. The last argument is the rate.
  var.run("playWaveIndexedNow(big, n, 64, 2);");
  EXPECT_EQ(var.entries(), Lines{"[play]"});
  EXPECT_EQ(var.node()->indexRegister, 3);
  EXPECT_TRUE(var.node()->indexed);
  EXPECT_EQ(var.node()->rate, 2);

  struct Case {
    const char* call;
    // Carries its own prefix, unlike the tables above, because a length of 0 gives a warning and
    // the other cases give errors. For the range checks, 1000 + 32 = 1032 passes the 1024 samples
    // of big, and 2000 is already beyond them as an offset.
    const char* message;
  };
  const Case cases[] = {
      {"playWaveIndexed(w, 0);",
       "error 1: function 'playWaveIndexed' expects at least 3 argument(s), 2 arguments given"},
      {"playWaveIndexed(w, 0, 1, 2, 3);",
       "error 1: mixing of numbered and unnumbered channels [ playWaveIndexed(1,w1,w2) ] is not allowed"},
      {"playWaveIndexed(w, 0, n);",
       "error 1: playWaveIndexed expects the number of samples to play as a const argument"},
      {"playWaveIndexed(1, w, 0);",
       "error 1: playWaveIndexed expects an offset and a length, just one parameter given"},
      {"playWaveIndexed(big, 1000, 32);", "error 1: playWaveIndexed length is too long for the given offset"},
      {"playWaveIndexed(big, 2000, 16);", "error 1: playWaveIndexed offset is higher than the waveform length itself"},
      {"playWaveIndexed(big, 0, 2048);", "error 1: playWaveIndexed length is too long for the given offset"},
      {"playAuxWaveIndexed(w, 0, 16, 6);", "error 1: playAuxWaveIndexed sample rate can not be greater than 14.0 MHz"},
      {"playWaveIndexed(w, 0, 0);", "warning 1: playWaveIndexed length is 0, no wave will be played"},
  };
  for (const Case& k : cases) EXPECT_EQ(playMessages(DeviceType::BRALOLI, k.call), Lines{k.message}) << k.call;
  Player zero(DeviceType::BRALOLI);
  // The warning comes with no code at all: even the register load for the offset is left out.
  zero.run("playWaveIndexed(w, 0, 0);");
  EXPECT_TRUE(zero.entries().empty());
  for (DeviceType type : {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::FENWYSG})
    EXPECT_EQ(playMessages(type, "prefetchIndexed(w, 0, 16);"),
              Lines{"error 1: function 'prefetchIndexed' not supported on " + awgDeviceTypeName(type) + " devices"});
}

TEST(AuxiliaryPlayback, AuxiliaryWavesFillEveryAuxiliaryChannel) {
  Player p(DeviceType::BRALOLI);
  p.run("playAuxWave(w);");
  const ProgramNode& node = *p.node();
  EXPECT_EQ(node.rate, 5);
  // The value 0x3FC3 has bits 2 to 5 cleared, one for each of the four auxiliary channels,
  // although the call names only one wave.
  EXPECT_EQ(node.outputMask, 0x3FC3);
  EXPECT_TRUE(node.outputFlag);
  EXPECT_EQ(node.playLength, 0);
  // Unlike playWave, an auxiliary play leaves the per-core list empty and the play length at 0, so
  // code that reads nodes can't rely on either here.
  EXPECT_TRUE(node.coreWaveforms.empty());
  // One channel of four: the others get zeros of w's length, all as one channel.
  EXPECT_EQ(node.waveform->functionName, "playWaveI");
  EXPECT_EQ(node.waveform->signal.channels, 1u);
  EXPECT_EQ(node.waveform->signal.length, 4u * 32u);
  Player rated(DeviceType::BRALOLI);
  rated.run("playAuxWave(w, 7);");
  EXPECT_EQ(rated.node()->rate, 5);
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playAuxWave(w, 6);"),
            Lines{"error 1: playAuxWave sample rate can not be greater than 14.0 MHz"});
  Player indexed(DeviceType::BRALOQA);
  indexed.run("playAuxWaveIndexed(1, w, 2, w, 0, 16);");
  EXPECT_EQ(indexed.node()->next->rate, 5);
  // The combined waveform holds the whole of w for four channels, 4 * 32 = 128 samples. The
  // section length of 16 does not shorten it.
  EXPECT_EQ(indexed.node()->next->waveform->signal.length, 4u * 32u);
}

TEST(AuxiliaryPlayback, DioWavesClaimTheDioTrigger) {
  Player p(DeviceType::BRALOLI);
  p.run("playDIOWave(w, 2);");
  EXPECT_EQ(p.node()->outputMask, 0x1FFF) << "channel 1 clears bit 13";
  EXPECT_EQ(p.node()->rate, 2);
  // Mode 1 is the claim of DIO, mode 2 that of Trelk, and 0 means that neither has been claimed. A
  // program can hold only one of the two claims.
  EXPECT_EQ(p.e.compiler->getExternalTriggerMode(), 1);
  // Without a rate argument the play would be too fast for DIO, which is why the accepted calls in
  // this test pass a rate of 2.
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playDIOWave(w);"),
            Lines{"error 1: playDIOWave sample rate can not be greater than 450 MHz"});
  EXPECT_EQ(playMessages(DeviceType::BRALOQA, "getTrelkData(TRELK_DATA_RAW);\nplayDIOWave(w, 2);"),
            Lines{"error 2: DIO and Trelk external triggering can't be mixed in the same program"});
}

TEST(AuxiliaryPlayback, ZeroPlaysAlignTheirLength) {
  Player p(DeviceType::DORVIK);
  p.run("playZero(10);");
  EXPECT_EQ(p.node()->playLength, 32);
  // No output bit is cleared and there is no waveform: a zero play only takes time.
  EXPECT_EQ(p.node()->outputMask, 0x3FFF);
  EXPECT_EQ(p.node()->waveform, nullptr);
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "playZero(10);"),
            Lines{"warning 1: play length 10 is below minimum of 32 samples, will be extended"});
  Player aligned(DeviceType::DORVIK);
  // The 40 samples are above the minimum of 32, so only the alignment applies: the next multiple
  // of 16 is 48. The second argument is the rate.
  aligned.run("playZero(40, 3);");
  EXPECT_EQ(aligned.node()->playLength, 48);
  EXPECT_EQ(aligned.node()->rate, 3);
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "playZero(40);"),
            Lines{"warning 1: play length 40 is not aligned to 16 samples and will be extended to 48 samples"});
  Player var(DeviceType::DORVIK);
  var.run("playZero(n);");
  // The length is known only at run time, so the node names the register of n and leaves
  // playLength at 0. On BRALOLI, a var length is refused.
  EXPECT_EQ(var.node()->lengthRegister, 3);
  EXPECT_EQ(var.node()->playLength, 0);
  // The limit is exclusive: 131072 itself is refused.
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playZero(131072);"),
            Lines{"error 1: function 'playZero' expects argument 1 to be less than 131072"});
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playZero(n);"),
            Lines{"error 1: playZero can't be called with var arguments"});
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playZero(32, 1, 2);"),
            Lines{"error 1: function 'playZero' expects 2 or fewer argument(s), 3 arguments given"});
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "playZero(32, x);"),
            Lines{"error 1: playZero sample rate can only be described with a const, not with a var"});
  // The length is a multiple of 16 (65536 * 16), so no alignment warning can hide the point of
  // this check.
  EXPECT_TRUE(playMessages(DeviceType::DORVIK, "playZero(1048576);").empty()) << "no limit beyond BRALO";
}

TEST(SelectedPlayback, DioAndTrelkSelection) {
  Player dio(DeviceType::DORVIK);
  dio.run("playWaveDIO();");
  EXPECT_EQ(dio.entries(), Lines{"wvfet R0, 1024"});
  Player sg(DeviceType::FENWYSG);
  sg.run("playWaveDIO();");
  EXPECT_EQ(sg.entries(), Lines{"wvfet R0, 4096"});
  Player trelk(DeviceType::DORVIK);
  trelk.run("playWaveTrelk(TRELK_DATA_ESMOR_DECODER);\nplayWaveTrelk(TRELK_DATA_ESMOR_REGISTER);\n"
            "playWaveTrelk(TRELK_DATA_RAW);");
  // Bit 10 (1024) is set in each of the three selections. The decoder adds 4096 and 8192 to make
  // 13312, and the register adds 8192 to make 9216.
  EXPECT_EQ(trelk.entries(), (Lines{"wvfet R0, 13312", "wvfet R0, 9216", "wvfet R0, 1024"}));
  EXPECT_EQ(trelk.e.compiler->getExternalTriggerMode(), 2);
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "playWaveTrelk(5);"), Lines{"error 1: Invalid Trelk data_type provided"});
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "playWaveTrelk(TRELK_DATA_RAW, 1);"),
            Lines{"error 1: function 'playWaveTrelk' expects 1 argument(s), 2 argument(s) given"});
  // The value of c is known to the compiler, but it is not a const, and the data type must be one.
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "playWaveTrelk(c);"),
            Lines{"error 1: function 'playWaveTrelk' expects (const) as argument"});
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "setWaveDIO(3, w);\nplayWaveTrelk(TRELK_DATA_RAW);"),
            Lines{"error 2: DIO and Trelk external triggering can't be mixed in the same program"});
  Player refused(DeviceType::BRALOLI);
  refused.run("playWaveTrelk(0);");
  // The call on BRALOLI must leave the trigger unclaimed, so that it can't cause a mixing error
  // later in the program.
  EXPECT_EQ(refused.e.compiler->getExternalTriggerMode(), 0);
  EXPECT_EQ(playMessages(DeviceType::FENWYSG, "playWaveDIO(1);"),
            Lines{"error 1: function 'playWaveDIO' expects no arguments"});
}

TEST(SelectedPlayback, SetWaveDIOReservesWaveMemory) {
  Player p(DeviceType::DORVIK);
  p.run("setWaveDIO(1, w100);");
  const ProgramNode& node = *p.node();
  EXPECT_EQ(node.kind, nodeTable);
  EXPECT_EQ(node.tableIndex, 1);
  EXPECT_EQ(node.waveform, p.wave("w100"));
  EXPECT_EQ(node.outputMask, 0x3FFE);
  // The node keeps the wave's own 100 samples; only the memory reservation is rounded up to 112.
  EXPECT_EQ(node.playLength, 100);
  // 100 samples are 112 in wave memory: 224 bytes under the DIO value 1.
  EXPECT_FALSE(p.e.wavetable->reserveWaveMemory(7, 0x100000 - 224));
  // The total must stay below 0x100000 bytes. With 224 bytes taken, 0x100000 - 224 would reach the
  // limit exactly and is refused, and one byte less fits.
  EXPECT_TRUE(p.e.wavetable->reserveWaveMemory(7, 0x100000 - 225));
  // Another waveform for the same DIO value replaces the earlier reservation.
  p.run("setWaveDIO(1, w);");
  EXPECT_FALSE(p.e.wavetable->reserveWaveMemory(7, 0x100000 - 64));
  // The 32 samples of w take 64 bytes, so the edge moves from 224 to 64. The earlier reservation
  // under 7 is replaced as well: added to this one, it would go far over the limit.
  EXPECT_TRUE(p.e.wavetable->reserveWaveMemory(7, 0x100000 - 65));
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "setWaveDIO(3);"),
            Lines{"error 1: function 'setWaveDIO' expects at least 2 argument(s), 1 arguments given"});
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "setWaveDIO(c, w);"),
            Lines{"error 1: setWaveDIO expects a const as the first argument"});
  Player full(DeviceType::DORVIK);
  // At 2 bytes per sample, 600000 samples need 1200000 bytes, more than the 1048576 available.
  // Only the last message is compared, as others may come before it.
  full.run("wave huge = ones(600000);\nsetWaveDIO(1, huge);");
  EXPECT_EQ(full.messages().back(), "error 2: setWaveDIO waveform too long; cache memory full");
}

TEST(WaveIndices, AssignWaveIndexStoresTheIndexAndThePlayConfiguration) {
  Player p(DeviceType::BRALOLI);
  p.run("assignWaveIndex(w, 5);");
  EXPECT_EQ(p.entries(), Lines{"[load]"});
  EXPECT_EQ(p.node()->waveform, p.wave("w"));
  // The index and the load flag are set on the shared wavetable entry of w, not on the node, so
  // they affect other uses of the same wave.
  EXPECT_EQ(p.wave("w")->index, 5);
  EXPECT_TRUE(p.wave("w")->load);
  // channel bits 01, no rate (bit 22), mask 0x3FFE in bits 6 to 19
  EXPECT_EQ(static_cast<uint32_t>(p.wave("w")->playConfig), 1u | (1u << 22) | (0x3FFEu << 6));
  Player two(DeviceType::DORVIK);
  // The last number has no wave after it and is taken as the index 3. The two waves are combined
  // first, as in playWave, and the index goes to the combined waveform.
  two.run("assignWaveIndex(1, w, 2, w2, 3);");
  const auto& combined = two.node()->waveform;
  EXPECT_EQ(combined->functionName, "playWave");
  EXPECT_EQ(combined->signal.channels, 2u);
  EXPECT_EQ(combined->index, 3);
  EXPECT_EQ(static_cast<uint32_t>(combined->playConfig) & 3u, 3u);
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "assignWaveIndex(w, x);"),
            Lines{"error 1: assignWaveIndex: only const waveform index allowed"});
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "assignWaveIndex(w);"),
            Lines{"error 1: assignWaveIndex: only const waveform index allowed"});
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "assignWaveIndex(w, 5, 6);"),
            Lines{"error 1: assignWaveIndex: unexpected arguments"});
  // The expected name is taken from a second, fresh player. This works only as long as the same
  // declarations produce the same generated names each time.
  EXPECT_EQ(playMessages(DeviceType::BRALOLI, "assignWaveIndex(w, 5);\nassignWaveIndex(w, 6);").back(),
            "error 2: waveform " + Player(DeviceType::BRALOLI).wave("w")->name + " has already assigned index");
}

TEST(WaveIndices, ExecuteTableEntry) {
  Player p(DeviceType::DORVIK);
  p.run("executeTableEntry(1023);\nexecuteTableEntry(n);\nexecuteTableEntry(c);");
  // A constant index goes into the immediate with R0 as the zero base. A var index goes through
  // its register, R3 for n, with 2048 set in the immediate to mark it. The cvar c is known at
  // compile time and becomes the immediate 3.
  EXPECT_EQ(p.entries(), (Lines{"wvfet R0, 1023", "wvfet R3, 2048", "wvfet R0, 3"}));
  Player sg(DeviceType::FENWYSG);
  sg.run("executeTableEntry(4095);\nexecuteTableEntry(n);");
  // FENWYSG takes indices up to 4095, so the mark for a register index is 8192 here, clear of the
  // index bits. On DORVIK, 1023 is the last valid index.
  EXPECT_EQ(sg.entries(), (Lines{"wvfet R0, 4095", "wvfet R3, 8192"}));
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "executeTableEntry(1024);"),
            Lines{"error 1: Invalid table index used for executeTableEntry"});
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "executeTableEntry(-1);"),
            Lines{"error 1: Invalid table index used for executeTableEntry"});
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "executeTableEntry(\"a\");"),
            Lines{"error 1: executeTableEntry expects a single const or var argument"});
  EXPECT_EQ(playMessages(DeviceType::DORVIK, "executeTableEntry();"),
            Lines{"error 1: function 'executeTableEntry' expects at least 1 argument(s), 0 arguments given"});
}

}  // namespace
}  // namespace vexal::awg
