// Adding, shifting, cutting, flipping, filtering and growing waveforms.
#include "WaveformFixture.h"

namespace vexal::awg::testing {
namespace {

using WaveformEdits = WaveformFixture;
using Samples = std::vector<double>;
using Markers = std::vector<uint8_t>;

// The sum runs to the end of the longest input, and a shorter input adds nothing past its own end.
// Differing lengths are no reason for a warning.
TEST_F(WaveformEdits, AddSumsSamplesAndMarkersUpToTheLongest) {
  named("four", Signal({0.1, 0.2, 0.3, 0.4}, {1, 0, 1, 0}, {1}));
  named("six", Signal({0.01, 0.02, 0.03, 0.04, 0.05, 0.06}, {2, 2, 0, 0, 0, 2}, {2}));
  Signal sum = run("add", {S("four"), S("six")});
  ASSERT_EQ(sum.samples.size(), 6u);
  // The first sum is a rounded 0.1 + 0.01, so it is compared with a tolerance. Samples 4 and 5
  // come from one input alone and must match exactly.
  EXPECT_DOUBLE_EQ(sum.samples[0], 0.11);
  EXPECT_EQ(sum.samples[4], 0.05);
  EXPECT_EQ(sum.samples[5], 0.06);
  EXPECT_EQ(sum.markers, (Markers{3, 2, 1, 0, 0, 2}));
  EXPECT_EQ(sum.markerBits, Markers{3});
  EXPECT_EQ(sum.length, 6u);
  EXPECT_TRUE(warnings_.empty());
}

// Both samples of a + b leave full scale at 1.3, but the call warns once, not once per sample.
TEST_F(WaveformEdits, AddWarnsOnceWhenARunningSumLeavesFullScale) {
  named("a", {0.8, 0.8});
  named("b", {0.5, 0.5});
  named("c", {-0.5, -0.5});
  // The samples keep 1.3: add itself does not clip, whatever its warning says about limiting.
  EXPECT_EQ(run("add", {S("a"), S("b")}).samples, (Samples{1.3, 1.3}));
  EXPECT_EQ(warnings_.size(), 1u);
  warnings_.clear();
  // Adding c brings the sum back to 0.8, yet the warning still comes, since inputs are added one
  // after another and the check sees 1.3 on the way.
  EXPECT_DOUBLE_EQ(run("add", {S("a"), S("b"), S("c")}).samples[0], 0.8);
  EXPECT_EQ(warnings_,
            std::vector<std::string>{"add has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"});
}

// When all inputs are placeholders, just the longest length and the united marker bits are worked
// out; no samples are made.
TEST_F(WaveformEdits, AddOfPlaceholdersStaysAPlaceholder) {
  named("p100", Signal::makePlaceholder(100, {1}));
  named("p200", Signal::makePlaceholder(200, {2}));
  Signal sum = run("add", {S("p100"), S("p200")});
  EXPECT_TRUE(sum.placeholder);
  EXPECT_EQ(sum.length, 200u);
  EXPECT_EQ(sum.markerBits, Markers{3});
  EXPECT_TRUE(sum.samples.empty());

  // A placeholder among real waveforms reads as silence.
  named("real", {0.5, 0.5});
  // One real input is enough to make the result real. It takes the placeholder's length of 100,
  // with silence after the two real samples.
  Signal mixed = run("add", {S("real"), S("p100")});
  EXPECT_FALSE(mixed.placeholder);
  EXPECT_EQ(mixed.samples.size(), 100u);
  EXPECT_EQ(mixed.samples[1], 0.5);
  EXPECT_EQ(mixed.samples[2], 0.0);
}

// A shift of n puts sample (i + n) modulo the length at position i, so positive shifts move
// samples towards the start.
TEST_F(WaveformEdits, CircshiftRotatesTowardsTheStart) {
  named("w", {1, 2, 3, 4});
  EXPECT_EQ(run("circshift", {S("w"), I(1)}).samples, (Samples{2, 3, 4, 1}));
  EXPECT_EQ(run("circshift", {S("w"), I(-1)}).samples, (Samples{4, 1, 2, 3}));
  EXPECT_EQ(run("circshift", {S("w"), I(5)}).samples, (Samples{2, 3, 4, 1}));
  // Shifts beyond the length wrap round in both directions: -9 on four samples leaves the same
  // rotation as -1.
  EXPECT_EQ(run("circshift", {S("w"), I(-9)}).samples, (Samples{4, 1, 2, 3}));
  named("frames", Signal({1, 10, 2, 20, 3, 30}, {1, 0, 0, 2, 0, 0}, {1, 2}));
  // The shift counts frames, so both channels and their markers move together by two entries.
  Signal shifted = run("circshift", {S("frames"), I(1)});
  EXPECT_EQ(shifted.samples, (Samples{2, 20, 3, 30, 1, 10}));
  EXPECT_EQ(shifted.markers, (Markers{0, 2, 0, 0, 1, 0}));
  EXPECT_EQ(shifted.channels, 2);
  EXPECT_EQ(shifted.length, 3u);
  named("silence", Signal::makePlaceholder(16, {0}));
  EXPECT_TRUE(run("circshift", {S("silence"), I(3)}).placeholder);
}

// Both ends belong to the stretch, so 2 to 4 takes three samples. A first index above the last one
// reads backwards.
TEST_F(WaveformEdits, CutTakesAnInclusiveStretchForwardOrBackward) {
  named("w", Signal({1, 2, 3, 4, 5, 6}, {0, 0, 1, 0, 2, 0}, {3}));
  Signal forward = run("cut", {S("w"), U(2), U(4)});
  EXPECT_EQ(forward.samples, (Samples{3, 4, 5}));
  EXPECT_EQ(forward.markers, (Markers{1, 0, 2}));
  EXPECT_EQ(forward.markerBits, Markers{3});
  EXPECT_EQ(run("cut", {S("w"), U(4), U(2)}).samples, (Samples{5, 4, 3}));
  // Equal ends give nothing rather than one sample. The result has no channels either, a case that
  // join and flip must cope with.
  Signal single = run("cut", {S("w"), U(3), U(3)});
  EXPECT_TRUE(single.samples.empty());
  EXPECT_EQ(single.channels, 0);
  EXPECT_EQ(single.length, 0u);
  EXPECT_FALSE(single.placeholder);

  named("frames", {1, 10, 2, 20, 3, 30}, 2);
  // The indices count frames: reading from frame 2 back to frame 1 reverses the frames but keeps
  // the channel order inside each.
  EXPECT_EQ(run("cut", {S("frames"), U(2), U(1)}).samples, (Samples{3, 30, 2, 20}));
  named("silence", Signal::makePlaceholder(100, {2}));
  Signal stretch = run("cut", {S("silence"), U(90), U(10)});
  EXPECT_TRUE(stretch.placeholder);
  // The length counts both ends here too: 90 - 10 + 1 = 81.
  EXPECT_EQ(stretch.length, 81u);
  EXPECT_TRUE(run("cut", {S("silence"), U(9), U(9)}).placeholder);
}

// Frames change places as a whole, so (3, 30) comes first and not (30, 3). Each marker stays with
// its sample.
TEST_F(WaveformEdits, FlipReversesWholeFrames) {
  named("frames", Signal({1, 10, 2, 20, 3, 30}, {1, 0, 0, 0, 0, 2}, {1, 2}));
  Signal flipped = run("flip", {S("frames")});
  EXPECT_EQ(flipped.samples, (Samples{3, 30, 2, 20, 1, 10}));
  EXPECT_EQ(flipped.markers, (Markers{0, 2, 0, 0, 1, 0}));
  EXPECT_EQ(flipped.channels, 2);
  EXPECT_EQ(flipped.length, 3u);
  named("w", {1, 2, 3});
  EXPECT_EQ(run("flip", {S("w")}).samples, (Samples{3, 2, 1}));
  // The empty, channel-less result of a cut flips to itself.
  Signal nothing = WaveformGenerator::reverseSignal(Signal({}, {}, {}));
  EXPECT_TRUE(nothing.samples.empty());
  EXPECT_EQ(nothing.channels, 0);
}

// With b = {1} and a = {1, -0.5}, each output is the input plus half the previous output, so a
// single 1 decays as 1, 0.5, 0.25, 0.125.
TEST_F(WaveformEdits, FilterRunsTheDifferenceEquation) {
  named("b", Samples{1});
  named("a", {1, -0.5});
  named("x", Signal({1, 0, 0, 0}, {3, 3, 3, 3}, {3}));
  Signal y = run("filter", {S("b"), S("a"), S("x")});
  EXPECT_EQ(y.samples, (Samples{1, 0.5, 0.25, 0.125}));
  // The markers of x do not pass through the filter: both the markers and the marker bits come out
  // as zero.
  EXPECT_EQ(y.markers, Markers(4, 0));
  EXPECT_EQ(y.markerBits, Markers{0});
  named("none", std::vector<double>{});
  EXPECT_TRUE(run("filter", {S("b"), S("a"), S("none")}).samples.empty());
}

// The length given is in frames: growing three frames of two channels to 5 appends two zero
// frames, four samples, with zero markers. A smaller length drops frames from the end instead.
TEST_F(WaveformEdits, GrowPadsWithZeroFramesOrCuts) {
  named("frames", Signal({1, 10, 2, 20, 3, 30}, {1, 0, 0, 0, 0, 2}, {1, 2}));
  Signal longer = generator_.grow({S("frames"), U(5)});
  EXPECT_EQ(longer.samples, (Samples{1, 10, 2, 20, 3, 30, 0, 0, 0, 0}));
  EXPECT_EQ(longer.markers, (Markers{1, 0, 0, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(longer.length, 5u);
  EXPECT_EQ(generator_.grow({S("frames"), U(2)}).samples, (Samples{1, 10, 2, 20}));
  named("silence", Signal::makePlaceholder(3, {0}));
  Signal grown = generator_.grow({S("silence"), U(64)});
  EXPECT_TRUE(grown.placeholder);
  EXPECT_EQ(grown.length, 64u);
  // Bound by the play built-ins, it runs through the generator's reuse.
  auto bound = [this](const WaveformGenerator::Arguments& a) { return generator_.grow(a); };
  // The function is handed in together with the name to store it under. The second request has the
  // same name and arguments, so it must return the very same record.
  auto first = generator_.generateWaveform("playWave", {S("frames"), U(5)}, bound, workRates::copiedSamples);
  EXPECT_EQ(generator_.generateWaveform("playWave", {S("frames"), U(5)}, bound, workRates::copiedSamples), first);
  EXPECT_EQ(first->functionName, "playWave");
}

}  // namespace
}  // namespace vexal::awg::testing
