// Joining, interleaving, multiplying and scaling waveforms; marker waveforms.
#include "WaveformFixture.h"

namespace vexal::awg::testing {
namespace {

using CombiningWaveforms = WaveformFixture;
using Samples = std::vector<double>;
using Markers = std::vector<uint8_t>;

// Without a length argument, join puts the inputs end to end, and the result's marker bits unite
// those of the inputs: 1 and 2 give 3.
TEST_F(CombiningWaveforms, JoinAppendsAndInterpolatesAtJunctions) {
  named("three", Signal({0.2, 0.1, 0.0}, {1, 0, 1}, {1}));
  named("two", Signal({1.0, 0.9}, {2, 0}, {2}));
  Signal joined = run("join", {S("three"), S("two")});
  EXPECT_EQ(joined.samples, (Samples{0.2, 0.1, 0.0, 1.0, 0.9}));
  EXPECT_EQ(joined.markerBits, Markers{3});
  // A third argument of 2 inserts two frames at the junction. They step from the last sample 0.0
  // to the next input's first sample 1.0 in halves, giving 0.5 and 1.0, so the last inserted frame
  // already equals the frame after it. Length grows from 5 to 7.
  Signal smooth = run("join", {S("three"), S("two"), U(2)});
  EXPECT_EQ(smooth.samples, (Samples{0.2, 0.1, 0.0, 0.5, 1.0, 1.0, 0.9}));
  EXPECT_EQ(smooth.markers, (Markers{1, 0, 1, 3, 3, 2, 0}));
  EXPECT_EQ(smooth.length, 7u);
  // Arguments after the interpolation length are not used.
  EXPECT_EQ(run("join", {S("three"), S("two"), U(2), S("ignored")}).samples, smooth.samples);
}

// Interpolation works on frames, channel by channel. From the last frame (0.25, 0.5) to the next
// first frame (0.75, 1), two steps give (0.5, 0.75) and (0.75, 1). Twelve samples in two channels
// make length 6.
TEST_F(CombiningWaveforms, JoinInterpolatesFramesOfSeveralChannels) {
  named("a", {0, 0, 0.25, 0.5}, 2);
  named("b", {0.75, 1, 1, 1}, 2);
  Signal joined = run("join", {S("a"), S("b"), U(2)});
  EXPECT_EQ(joined.samples, (Samples{0, 0, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 0.75, 1, 1, 1}));
  EXPECT_EQ(joined.channels, 2);
  EXPECT_EQ(joined.length, 6u);
  // Each channel's marker bits hold the markers of its own samples.
  named("m", Signal({0, 0, 0, 0}, {0, 2, 1, 0}, {0, 0}));
  // The input m declares marker bits {0, 0}, yet the result reports {1, 2}: channel 0 holds
  // markers 0 and 1, channel 1 holds 2 and 0. The bits must therefore come from the markers
  // themselves, not just from what the inputs declare.
  Signal marked = run("join", {S("a"), S("m")});
  EXPECT_EQ(marked.markers, (Markers{0, 0, 0, 0, 0, 2, 1, 0}));
  EXPECT_EQ(marked.markerBits, (Markers{1, 2}));
}

TEST_F(CombiningWaveforms, JoinOfPlaceholdersAndEmptyJunctions) {
  named("p100", Signal::makePlaceholder(100, {1}));
  named("p50", Signal::makePlaceholder(50, {0}));
  // The 10 interpolation frames asked for do not appear in the length, which is 100 + 50, because
  // placeholders have no samples to interpolate between.
  Signal joined = run("join", {S("p100"), S("p50"), U(10)});
  EXPECT_TRUE(joined.placeholder);
  EXPECT_EQ(joined.length, 150u);
  EXPECT_EQ(joined.markerBits, Markers{1});

  // Interpolation runs from the last frame so far to the next input's first
  // frame; a junction where either is missing gets no frames.
  named("none", std::vector<double>{});
  named("w", {0.5, 1});
  EXPECT_EQ(run("join", {S("none"), S("w"), U(3)}).samples, (Samples{0.5, 1}));
  // The empty middle input leaves 1 as the last frame so far. The single frame inserted before the
  // second w runs the whole way from 1 to 0.5, which is why 0.5 stands twice in the result.
  EXPECT_EQ(run("join", {S("w"), S("none"), S("w"), U(1)}).samples, (Samples{0.5, 1, 0.5, 0.5, 1}));
  // A channel-less first input (an empty cut) leaves the count to the second.
  named("cut", Signal({}, {}, {}));
  EXPECT_EQ(run("join", {S("cut"), S("w")}).channels, 1);
}

TEST_F(CombiningWaveforms, JoinHoldsThePlaceholdersZerosItReadsAndTheMarkersOfEachInput) {
  named("p", Signal::makePlaceholder(100, {1}));
  named("w", {0.5, 1});
  // One channel whose marker bits do not show the marker of its samples.
  named("q", Signal({0, 0, 0}, {0, 4, 0}, {0}));
  // The baseline is read after all inputs are registered, so the difference at the end counts just
  // what join adds.
  const uint64_t before = table_->sampleMemory();
  Signal joined = run("join", {S("p"), S("w"), S("q")});
  Samples expected(100, 0.0);
  expected.insert(expected.end(), {0.5, 1, 0, 0, 0});
  EXPECT_EQ(joined.samples, expected);
  // The 5 unites bit 1, declared by the placeholder, with bit 4, found in q's second marker
  // although q declares 0.
  EXPECT_EQ(joined.markerBits, Markers{5});
  // The placeholder's zeros, made as join reads them, are held as the
  // result's samples are: a sample and its marker byte each.
  EXPECT_EQ(table_->sampleMemory() - before, (100 + 105) * (sizeof(double) + 1));
}

// Frame k holds sample k of each input. As a ends after two samples, the third frame is (0, 0.5),
// and the differing lengths raise one warning.
TEST_F(CombiningWaveforms, InterleaveMakesChannelsAndPadsShortInputs) {
  named("a", Signal({0.1, 0.2}, {1, 0}, {1}));
  named("b", Signal({0.3, 0.4, 0.5}, {0, 2, 0}, {2}));
  Signal frames = generator_.interleave({S("a"), S("b")});
  EXPECT_EQ(frames.samples, (Samples{0.1, 0.3, 0.2, 0.4, 0, 0.5}));
  EXPECT_EQ(frames.markers, (Markers{1, 0, 0, 2, 0, 0}));
  EXPECT_EQ(frames.channels, 2);
  EXPECT_EQ(frames.markerBits, (Markers{1, 2}));
  EXPECT_EQ(frames.length, 3u);
  EXPECT_EQ(warnings_.size(), 1u);

  // Called by name, interleave stores the same six samples as one channel. The length therefore
  // counts 6 samples instead of 3 frames, and a single marker bits entry remains, the first.
  Signal registered = run("interleave", {S("a"), S("b")});
  EXPECT_EQ(registered.samples, frames.samples);
  EXPECT_EQ(registered.channels, 1);
  EXPECT_EQ(registered.markerBits, Markers{1});
  EXPECT_EQ(registered.length, 6u);

  warnings_.clear();
  // Waves of one length filled to the length given: filled as asked, without a word of lengths.
  Signal padded = generator_.interleave({S("a"), S("a"), U(4)});
  EXPECT_EQ(padded.samples, (Samples{0.1, 0.1, 0.2, 0.2, 0, 0, 0, 0}));
  EXPECT_TRUE(warnings_.empty());
  // Here the inputs differ among themselves, 2 samples against 3, so the warning returns even
  // though a length is given.
  generator_.interleave({S("a"), S("a"), S("b"), U(4)});
  EXPECT_EQ(warnings_.size(), 1u) << "warned once, however many inputs are short";
  warnings_.clear();
  EXPECT_EQ(generator_.interleave({S("a"), S("a")}).length, 2u);
  EXPECT_TRUE(warnings_.empty());
}

// The channels of the inputs add up, 1 + 2 = 3, and their marker bits are listed in argument
// order. The call by name again turns this into one channel, so 100 frames of 3 become length 300.
TEST_F(CombiningWaveforms, InterleaveOfPlaceholders) {
  named("p", Signal::makePlaceholder(100, {1}));
  named("q", Signal::makePlaceholder(100, {0, 2}));
  Signal frames = generator_.interleave({S("p"), S("q")});
  EXPECT_TRUE(frames.placeholder);
  EXPECT_EQ(frames.channels, 3);
  EXPECT_EQ(frames.markerBits, (Markers{1, 0, 2}));
  Signal registered = run("interleave", {S("p"), S("q")});
  EXPECT_TRUE(registered.placeholder);
  EXPECT_EQ(registered.channels, 1);
  EXPECT_EQ(registered.length, 300u);
}

// The result is as long as the longest input, and what a shorter input lacks counts as zero, so
// the last two products are 0. Unlike interleave, this raises no warning about lengths.
TEST_F(CombiningWaveforms, MultiplyFillsShortInputsWithZero) {
  named("four", Signal({0.5, 0.5, 0.5, 0.5}, {3, 3, 1, 1}, {3}));
  named("two", Signal({0.5, -1}, {3, 2}, {3}));
  Signal product = run("multiply", {S("four"), S("two")});
  EXPECT_EQ(product.samples, (Samples{0.25, -0.5, 0, 0}));
  // Markers are multiplied as numbers, just as samples are: 3 * 3 = 9, 3 * 2 = 6, and 1 * 0 = 0
  // past the end of the shorter input.
  EXPECT_EQ(product.markers, (Markers{9, 6, 0, 0}));
  EXPECT_TRUE(warnings_.empty());
  named("big", Samples{2.0});
  named("small", Samples{0.25});
  // The final product 2.0 * 0.25 = 0.5 is within full scale, yet the warning comes: the check does
  // not look at the end result alone.
  EXPECT_EQ(run("multiply", {S("big"), S("small")}).samples, Samples{0.5});
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "multiply has a higher amplitude than 1.0, waveform amplitude will be limited to 1.0"});
  named("p", Signal::makePlaceholder(8, {1}));
  named("q", Signal::makePlaceholder(4, {2}));
  Signal silent = run("multiply", {S("p"), S("q")});
  EXPECT_TRUE(silent.placeholder);
  EXPECT_EQ(silent.length, 8u);
  // For placeholders the marker bits are united, 1 and 2 to 3, and the length is that of the
  // longer one.
  EXPECT_EQ(silent.markerBits, Markers{3});
}

TEST_F(CombiningWaveforms, ScaleKeepsMarkersAndLayout) {
  named("frames", Signal({0.5, -0.25, 1, 0}, {1, 2, 0, 0}, {1, 2}));
  Signal scaled = run("scale", {S("frames"), D(0.5)});
  EXPECT_EQ(scaled.samples, (Samples{0.25, -0.125, 0.5, 0}));
  EXPECT_EQ(scaled.markers, (Markers{1, 2, 0, 0}));
  EXPECT_EQ(scaled.channels, 2);
  EXPECT_EQ(scaled.length, 2u);
  named("p", Signal::makePlaceholder(8, {1}));
  // A factor of 3 raises no amplitude warning here, as a placeholder has no samples to scale.
  EXPECT_TRUE(run("scale", {S("p"), D(3)}).placeholder);
  EXPECT_TRUE(warnings_.empty());
}

// The marker value keeps its two low bits: 5 is binary 101 and gives 1, while -1 has every bit set
// and gives 3. The samples stay zero.
TEST_F(CombiningWaveforms, MarkerWaveforms) {
  Signal capped = run("marker", {U(10), I(5)});
  EXPECT_EQ(capped.samples, Samples(10, 0.0));
  EXPECT_EQ(capped.markers, Markers(10, 1));
  EXPECT_EQ(capped.markerBits, Markers{1});
  EXPECT_EQ(run("marker", {U(10), I(-1)}).markers, Markers(10, 3));
  // A length of 0 still records the marker bits asked for, although there are no samples to carry
  // them.
  EXPECT_EQ(run("mask", {U(0), I(2)}).markerBits, Markers{2});

  // The arguments are length, marker value, polynomial and start state. Each step emits the marker
  // when the state's lowest bit is set, then shifts right and, if that bit was set, applies the
  // polynomial by exclusive or. From 0x01 the states run B8, 5C, 2E, 17, B3, E1, C8, whose lowest
  // bits give the expected 1, 0, 0, 0, 1, 1, 1, 0.
  Signal lfsr = run("lfsrGaloisMarker", {U(8), U(1), U(0xB8), U(1)});
  EXPECT_EQ(lfsr.markers, (Markers{1, 0, 0, 0, 1, 1, 1, 0}));
  EXPECT_EQ(lfsr.samples, Samples(8, 0.0));
  EXPECT_EQ(lfsr.markerBits, Markers{1});
  EXPECT_EQ(run("lfsrGaloisMarker", {U(8), U(2), U(0xB8), U(1)}).markers, (Markers{2, 0, 0, 0, 2, 2, 2, 0}));
}

}  // namespace
}  // namespace vexal::awg::testing
