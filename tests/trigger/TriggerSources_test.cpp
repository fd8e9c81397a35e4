/*
 * Checks how a source text such as "/dev1/demods/0/sample.x" is turned into a signal index and a
 * hardware trigger mask, and how TriggerSettings fills its fields. Each text is split by
 * PathSignalPair and handed to two independent lookups, either of which may succeed or throw on
 * its own. The parameterised test runs both lookups for every table row. The settings tests then
 * cover the values after construction and the hysteresis thresholds, which depend on the edge set
 * before the call.
 */
#include "trigger/TriggerSources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/utilities/PathSignalPair.h"
#include "support/ThrownText.h"
#include "trigger/TriggerSettings.h"

namespace vexal {
namespace {

// Negative, so it cannot collide with a real index or mask, 0 included. The test casts to unsigned
// only after ruling this value out.
constexpr std::int64_t kNone = -1;

// One text with both expected results. "sample.x" gives index 0 and no mask, "sample.trigin3"
// gives index 254 and mask 0x1, and "sample.tri" gives neither.
struct SourceCase {
  std::string text;
  std::int64_t index;  // kNone: signalIndexFromNode throws
  std::int64_t mask;   // kNone: hwTriggerIndexFromNode throws
};

// The two messages differ only in "HW", which is how a failure shows which of the two lookups
// refused the source. Both end with the lower-case path and signal name.
std::string triggerError(const std::string& pair) { return "Illegal source path/signal for trigger: " + pair + "."; }
std::string hwError(const std::string& pair) { return "Illegal source path/signal for HW trigger: " + pair + "."; }

class SourceResolution : public ::testing::TestWithParam<SourceCase> {};

// Both lookups run for each row even when the first is expected to throw, so a row also proves
// that one result does not depend on the other.
TEST_P(SourceResolution, GivesTheSignalIndexAndTheHardwareMask) {
  const SourceCase& c = GetParam();
  const PathSignalPair pair(c.text);
  // The expected error text is built from the parts of the pair, not from c.text, and lowered here
  // because the messages carry the lower-case form whatever case the source was written in.
  const std::string lowered = [&] {
    std::string t = pair.path() + "." + pair.signalName();
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return t;
  }();
  // An index of 254 does not promise a mask: "sample.trig" passes this lookup with 254 and still
  // makes the next one throw.
  if (c.index == kNone) {
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { signalIndexFromNode(pair); }), triggerError(lowered));
  } else {
    EXPECT_EQ(signalIndexFromNode(pair), static_cast<std::uint64_t>(c.index));
  }
  if (c.mask == kNone) {
    EXPECT_EQ(test::thrownText<QVAPIException>([&] { hwTriggerIndexFromNode(pair); }), hwError(lowered));
  } else {
    EXPECT_EQ(hwTriggerIndexFromNode(pair), static_cast<std::uint64_t>(c.mask));
  }
}

// The same signal name can mean a different bit in another family, so masks cannot be carried over
// between paths: trigin1 is 0x4 for demodulators and counters but 0x1 for trigger streams, and
// trigawgtrig1 is 0x400 for demodulators but 0x1 for trigger streams. Where a family numbers its
// lines in sequence, the first and last are listed to pin both ends, as with trigawgtrig1 at 0x400
// and trigawgtrig4 at 0x2000.
INSTANTIATE_TEST_SUITE_P(
    EveryFamily, SourceResolution,
    ::testing::Values(
        // Demodulator samples: every signal name, in any case.
        SourceCase{"/DEV1234/DEMODS/0/SAMPLE.X", 0, kNone}, SourceCase{"/dev1/demods/3/sample.realz", 0, kNone},
        SourceCase{"/dev1/demods/0/sample.y", 1, kNone}, SourceCase{"/dev1/demods/0/sample.imagz", 1, kNone},
        SourceCase{"/dev1/demods/0/sample.r", 2, kNone}, SourceCase{"/dev1/demods/0/sample.absz", 2, kNone},
        SourceCase{"/dev1/demods/0/sample.theta", 3, kNone}, SourceCase{"/dev1/demods/0/sample.angle", 3, kNone},
        SourceCase{"/dev1/demods/0/sample.phasez", 3, kNone}, SourceCase{"/dev1/demods/0/sample.freq", 4, kNone},
        SourceCase{"/dev1/demods/0/sample.phase", 5, kNone}, SourceCase{"/dev1/demods/0/sample.auxin0", 6, kNone},
        SourceCase{"/dev1/demods/0/sample.param0", 6, kNone}, SourceCase{"/dev1/demods/0/sample.auxin1", 7, kNone},
        SourceCase{"/dev1/demods/0/sample.param1", 7, kNone}, SourceCase{"/dev1/demods/0/sample.dio", 8, kNone},
        // Hardware trigger lines of demodulator samples: trigin3 is bit 0 and trigin1 bit 2.
        SourceCase{"/dev1/demods/0/sample.trigin3", 254, 0x1}, SourceCase{"/dev1/demods/0/sample.trigdio0", 254, 0x1},
        SourceCase{"/dev1/demods/0/sample.trigin4", 254, 0x2}, SourceCase{"/dev1/demods/0/sample.TrigDio1", 254, 0x2},
        SourceCase{"/dev1/demods/0/sample.trigin1", 254, 0x4}, SourceCase{"/dev1/demods/0/sample.trigin2", 254, 0x8},
        SourceCase{"/dev1/demods/0/sample.trigout3", 254, 0x10},
        SourceCase{"/dev1/demods/0/sample.trigout4", 254, 0x20},
        SourceCase{"/dev1/demods/0/sample.trigout1", 254, 0x40},
        SourceCase{"/dev1/demods/0/sample.trigout2", 254, 0x80},
        SourceCase{"/dev1/demods/0/sample.trigdemod1phase", 254, 0x100},
        SourceCase{"/dev1/demods/0/sample.trigdemod4phase", 254, 0x100},
        SourceCase{"/dev1/demods/0/sample.trigdemod2phase", 254, 0x200},
        SourceCase{"/dev1/demods/0/sample.trigdemod8phase", 254, 0x200},
        SourceCase{"/dev1/demods/0/sample.trigawgtrig1", 254, 0x400},
        SourceCase{"/dev1/demods/0/sample.trigawgtrig4", 254, 0x2000},
        SourceCase{"/dev1/demods/0/sample.trigawgmarker1", 254, 0x4000},
        SourceCase{"/dev1/demods/0/sample.trigawgmarker4", 254, 0x20000},
        // "trig" alone selects the trigger bits but names no line; "tri" is no signal at all.
        SourceCase{"/dev1/demods/0/sample.trig", 254, kNone}, SourceCase{"/dev1/demods/0/sample.tri", kNone, kNone},
        SourceCase{"/dev1/demods/0/sample.trigawgtrig5", 254, kNone},
        // Impedance samples share the demodulator's table.
        SourceCase{"/dev2/imps/0/sample.realz", 0, kNone}, SourceCase{"/dev2/imps/1/sample.phasez", 3, kNone},
        SourceCase{"/dev2/imps/0/sample.param1", 7, kNone}, SourceCase{"/dev2/imps/0/sample.trigin1", 254, 0x4},
        // Auxiliary inputs: the two channels only.
        SourceCase{"/dev3/auxins/0/sample.auxin0", 6, kNone}, SourceCase{"/dev3/auxins/0/sample.AUXIN1", 7, kNone},
        SourceCase{"/dev3/auxins/0/sample.x", kNone, kNone}, SourceCase{"/dev3/auxins/0/sample.trigin1", kNone, kNone},
        // Counters: the value and their own trigger lines.
        SourceCase{"/dev4/cnts/0/sample.value", 9, kNone}, SourceCase{"/dev4/cnts/0/sample.trigin3", 254, 0x1},
        SourceCase{"/dev4/cnts/0/sample.trigin1", 254, 0x4}, SourceCase{"/dev4/cnts/0/sample.trigin2", 254, 0x8},
        SourceCase{"/dev4/cnts/0/sample.trigawgtrig2", 254, 0x800},
        SourceCase{"/dev4/cnts/0/sample.triginhd1", 254, 0x1}, SourceCase{"/dev4/cnts/0/sample.triginhd8", 254, 0x80},
        SourceCase{"/dev4/cnts/0/sample.trigout1", 254, kNone}, SourceCase{"/dev4/cnts/0/sample.x", kNone, kNone},
        // Trigger streams: any signal is the trigger bits.
        SourceCase{"/dev5/triggers/streams/0/sample.trigin1", 254, 0x1},
        SourceCase{"/dev5/triggers/streams/0/sample.trigin8", 254, 0x80},
        SourceCase{"/dev5/triggers/streams/1/sample.trigawgtrig1", 254, 0x1},
        SourceCase{"/dev5/triggers/streams/1/sample.trigawgtrig4", 254, 0x8},
        SourceCase{"/dev5/triggers/streams/0/sample.trigmiss3", 254, 0x4},
        SourceCase{"/dev5/triggers/streams/0/sample.trigmiss8", 254, 0x80},
        SourceCase{"/dev5/triggers/streams/0/sample.trigin9", 254, kNone},
        SourceCase{"/dev5/triggers/streams/0/sample.anything", 254, kNone},
        // Other paths: no family; the whole path must match.
        SourceCase{"/dev1/oscs/0/freq.x", kNone, kNone}, SourceCase{"/dev1/demods/0/sample/more.x", kNone, kNone},
        SourceCase{"/devx/demods/0/sample.x", kNone, kNone}));

TEST(TriggerSettings, StartsWithTheDocumentedDefaults) {
  // The constructor argument is expected back in triggerIndex; the other values checked here are
  // fixed.
  const TriggerSettings s(3);
  EXPECT_EQ(s.type, 1);
  EXPECT_EQ(s.edge, 1);
  // The same number that the table above expects for sample.r and sample.absz.
  EXPECT_EQ(s.source, 2);
  EXPECT_EQ(s.eventcountMode, 1);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.holdoffCount, 0u);
  // Exact comparison of doubles works here because the expected value is the same literal, stored
  // without arithmetic.
  EXPECT_EQ(s.holdoffTime, 0.2);
  EXPECT_EQ(s.delay, -0.001);
  EXPECT_EQ(s.duration, 0.01);
  EXPECT_EQ(s.bits, 1);
  EXPECT_EQ(s.bitmask, 1u);
  EXPECT_EQ(s.hwtrigsource, 4);
  EXPECT_EQ(s.pulseMax, 0.001);
  EXPECT_EQ(s.gridMode, 0);
  EXPECT_EQ(s.gridOperation, 1);
  EXPECT_EQ(s.gridCols, 512u);
  EXPECT_EQ(s.triggerIndex, 3u);
}

// Edge 1 moves only the lower threshold, to -h, edge 2 only the upper one, to +h, and edge 3 both.
// The threshold that is not moved stays at 0.
struct HysteresisCase {
  std::int64_t edge;
  double h;
  double below;
  double above;
};

TEST(TriggerSettings, DerivesTheReArmThresholdsFromTheEdgeAtTheTimeOfTheCall) {
  for (const HysteresisCase& c :
       {HysteresisCase{3, 0.1, -0.1, 0.1}, HysteresisCase{1, 0.1, -0.1, 0.0}, HysteresisCase{2, 0.25, 0.0, 0.25}}) {
    TriggerSettings s(0);
    // The edge has to be set before setHysteresis, which reads it to decide which thresholds to
    // move.
    s.edge = c.edge;
    s.setHysteresis(c.h);
    EXPECT_EQ(s.hysteresis, c.h);
    EXPECT_EQ(s.hysteresisBelow, c.below) << c.edge;
    EXPECT_EQ(s.hysteresisAbove, c.above) << c.edge;
  }
  TriggerSettings s(0);
  s.edge = 1;
  s.setHysteresis(0.1);
  s.edge = 3;
  // With h = 0.1 and edge 3 a fresh call would give 0.1; the 0.0 left from edge 1 shows that code
  // changing the edge must call setHysteresis again.
  EXPECT_EQ(s.hysteresisAbove, 0.0) << "a later change of edge alone keeps the thresholds";
}

}  // namespace
}  // namespace vexal
