/*
 * Checks how the blocks of a shot are joined before a processor sees them. A recording processor
 * stands behind the assembler: the first block makes the assembler ask for a chunk, blocks that
 * leave the shot open call the hook, and the last block hands the chunk over for processing. The
 * result of addBlock() tells that a shot came to its end, not that it was processed: a shot with a
 * lost block ends with true and is still dropped. Joined samples lie channel after channel,
 * whatever their order in the blocks.
 */
#include "scope/ScopeShotAssembler.h"

#include <gtest/gtest.h>

#include "scope/support/ScopeRecords.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using detail::ScopeChunk;
using detail::ScopeShotAssembler;
using testing::int16Block;
using testing::ProcessorBench;

/// Records what the assembly asks of its processor; the shot goes into a chunk of its own.
class RecordingProcessor : public detail::ScopeProcessor {
 public:
  explicit RecordingProcessor(ProcessorBench& bench)
      : ScopeProcessor(bench.settings, bench.result, bench.names, bench.clock) {}
  void reset() override { ++resets; }
  // Opens the chunk that the assembler fills. The member keeps it reachable, so a test can look at
  // a shot that never gets as far as process().
  std::shared_ptr<ScopeChunk> beginChunk(const CoreScopeWave& first) override {
    ++begins;
    chunk = std::make_shared<ScopeChunk>();
    chunk->samples.push_back(CoreScopeWave::initFromHeader(first));
    return chunk;
  }
  void process(const std::shared_ptr<ScopeChunk>& c) override {
    ++processed;
    shot = c->samples.back();
  }
  void hook(const std::shared_ptr<ScopeChunk>&) override { ++hooks; }

  int resets = 0, begins = 0, processed = 0, hooks = 0;
  std::shared_ptr<ScopeChunk> chunk;
  CoreScopeWave shot;
};

struct AssemblyFixture : ::testing::Test {
  ProcessorBench bench;
  std::shared_ptr<RecordingProcessor> processor = std::make_shared<RecordingProcessor>(bench);
  ScopeShotAssembler assembler{processor};

  // Block `number` of a one-channel 16-bit shot of 6 samples in blocks of 2: samples 10 × number + j.
  static CoreScopeWave block(uint32_t number, uint32_t sequence = 7, uint32_t last = 2) {
    // Block 1 carries 10 and 11 and the stamp 1001, so the values in a joined shot show which
    // block they came from. The block whose number equals last gets the end marker.
    CoreScopeWave b = int16Block(1, 6, {static_cast<int16_t>(10 * number), static_cast<int16_t>(10 * number + 1)});
    b.blocknumber = number;
    b.sequencenumber = sequence;
    b.blockmarker = number == last ? 1 : 0;
    b.timestamp = 1000 + number;
    return b;
  }
};

TEST_F(AssemblyFixture, ThreeBlockShotIsJoinedAndProcessedOnce) {
  EXPECT_FALSE(assembler.addBlock(block(0), false));
  EXPECT_FALSE(assembler.addBlock(block(1), false));
  EXPECT_TRUE(assembler.addBlock(block(2), false));
  // The hook runs for blocks 0 and 1, which leave the shot open; block 2 leads to process()
  // instead and gives the shot its time stamp, 1002.
  EXPECT_EQ(processor->hooks, 2);
  EXPECT_EQ(processor->processed, 1);
  EXPECT_EQ(processor->resets, 0);
  EXPECT_EQ(processor->shot.samplecount, 6u);
  EXPECT_EQ(processor->shot.timestamp, 1002u);
  EXPECT_EQ(processor->shot.flags, 0);
  EXPECT_EQ(std::vector<int16_t>(processor->shot.int16Samples.begin(), processor->shot.int16Samples.end()),
            (std::vector<int16_t>{0, 1, 10, 11, 20, 21}));
}

TEST_F(AssemblyFixture, BrokenShotsAreDroppedWithTheirMessage) {
  struct Case {
    const char* name;
    std::vector<CoreScopeWave> blocks;
    std::vector<bool> returns;
    logging::Severity severity;
    const char* message;
    const char* told = nullptr;  // what the module's caller learns, when it is not the message
  };
  // With the 2 samples of block 0 this makes 7, one more than the 6 announced.
  CoreScopeWave tooLong = block(1);
  tooLong.samplecount = 5;
  tooLong.int16Samples.assign(5, 1);
  // Block 2 carries the end marker, so a shot still under assembly ends with true even when it is
  // broken. After a sequence mismatch, or without a first block, the assembler is skipping, and
  // the same block returns false.
  const std::vector<Case> cases = {
      {"lost block",
       {block(0), block(2)},
       {false, true},
       logging::Severity::warning,
       "Inconsistent segment assembly detected, ignoring segment."},
      {"sequence mismatch",
       {block(0), block(1, 8), block(2)},
       {false, false, false},
       logging::Severity::warning,
       "Detected non-matching sequence in continuation scope block. Lost data? Skip until next segment."},
      {"too many samples",
       {block(0), tooLong, block(2)},
       {false, false, true},
       logging::Severity::error,
       "Actual number of samples in scope blocks exceeds 'totalSamples'. Invalidating scope shot.",
       "Inconsistent segment assembly detected, ignoring segment."},
      {"continuation without start",
       {block(1), block(2)},
       {false, false},
       logging::Severity::warning,
       "Scope shot 7 came without its first block and was dropped."},
  };
  for (const Case& c : cases) {
    // A fresh bench and assembler per case keep skipping state and messages from carrying over.
    ProcessorBench localBench;
    auto local = std::make_shared<RecordingProcessor>(localBench);
    ScopeShotAssembler localAssembler(local);
    test::LogCapture log;
    for (std::size_t i = 0; i < c.blocks.size(); ++i)
      EXPECT_EQ(localAssembler.addBlock(c.blocks[i], false), c.returns[i]) << c.name << " block " << i;
    EXPECT_EQ(local->processed, 0) << c.name;
    EXPECT_TRUE(log.contains(c.severity, c.message)) << c.name;
    // The module's caller learns of the dropped shot too.
    EXPECT_EQ(localBench.settings.unusableShot, c.told ? c.told : c.message) << c.name;
  }
}

TEST_F(AssemblyFixture, LostBlockMarksTheShotAndIsNotCopied) {
  assembler.addBlock(block(0), false);
  assembler.addBlock(block(2), false);
  EXPECT_EQ(processor->chunk->samples.back().flags & 4, 4);
  // The count stays at the 2 samples of block 0, although block 2 brought 2 more.
  EXPECT_EQ(processor->chunk->samples.back().samplecount, 2u);
}

TEST_F(AssemblyFixture, InterleavedChannelsAreSeparated) {
  struct Case {
    uint8_t format;
    std::vector<int16_t> in;
  };
  // a0 b0 a1 b1 a2 b2 interleaved (format 4), or a0 a1 a2 b0 b1 b2 (format 0).
  for (const Case& c : {Case{4, {1, 11, 2, 12, 3, 13}}, Case{0, {1, 2, 3, 11, 12, 13}}}) {
    ProcessorBench localBench;
    auto local = std::make_shared<RecordingProcessor>(localBench);
    ScopeShotAssembler localAssembler(local);
    EXPECT_TRUE(localAssembler.addBlock(int16Block(2, 3, c.in, c.format), false));
    ASSERT_EQ(local->processed, 1) << int{c.format};
    // Both layouts must end in the same order, and format 4 turns into 0 because the joined
    // samples are no longer interleaved.
    EXPECT_EQ(local->shot.sampleformat, 0);
    EXPECT_EQ(std::vector<int16_t>(local->shot.int16Samples.begin(), local->shot.int16Samples.end()),
              (std::vector<int16_t>{1, 2, 3, 11, 12, 13}))
        << int{c.format};
  }
}

TEST_F(AssemblyFixture, InterleavedThirtyTwoBitAndFloatBlocksAreSeparatedAcrossBlocks) {
  CoreScopeWave first(1e-9);
  first.dt = 1e-8;
  first.enabledchannels = 3;
  first.channelenable = {1, 1, 0, 1};
  first.totalsamples = 4;
  first.sampleformat = 5;
  first.samplecount = 2;
  first.int32Samples = {1, 2, 3, 4, 5, 6};
  CoreScopeWave second = first;
  second.blocknumber = 1;
  second.blockmarker = 1;
  // Channel 0 takes 1 and 4 from the first block and 7 and 10 from the second, so a block's
  // samples go to an offset within each channel's run of 4. Channel 2 is off and takes no room
  // between the others.
  second.int32Samples = {7, 8, 9, 10, 11, 12};
  EXPECT_FALSE(assembler.addBlock(first, false));
  EXPECT_TRUE(assembler.addBlock(second, false));
  ASSERT_EQ(processor->processed, 1);
  EXPECT_EQ(processor->shot.sampleformat, 1);
  EXPECT_EQ(std::vector<int32_t>(processor->shot.int32Samples.begin(), processor->shot.int32Samples.end()),
            (std::vector<int32_t>{1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}));
}

TEST_F(AssemblyFixture, ShapeChangesResetTheProcessor) {
  struct Case {
    const char* name;
    void (*change)(CoreScopeWave&);
    int resets;
  };
  const std::vector<Case> cases = {
      {"same shape", [](CoreScopeWave&) {}, 0},
      {"dt", [](CoreScopeWave& w) { w.dt = 2e-8; }, 1},
      {"NaN dt", [](CoreScopeWave& w) { w.dt = std::nan(""); }, 1},
      {"channel set", [](CoreScopeWave& w) { w.channelenable[1] = 1; }, 1},
      {"segments", [](CoreScopeWave& w) { w.totalsegments = 2; }, 1},
  };
  for (const Case& c : cases) {
    ProcessorBench localBench;
    auto local = std::make_shared<RecordingProcessor>(localBench);
    ScopeShotAssembler localAssembler(local);
    CoreScopeWave shot = int16Block(1, 2, {1, 2});
    localAssembler.addBlock(shot, false);
    c.change(shot);
    // The same shot goes in again after the change. The first one has no earlier shape to differ
    // from and causes no reset, and a reset does not cost the second shot: both are processed. A
    // NaN dt counts as a change from 1e-8 or any other number, since NaN compares unequal.
    localAssembler.addBlock(shot, false);
    EXPECT_EQ(local->resets, c.resets) << c.name;
    EXPECT_EQ(local->processed, 2) << c.name;
  }
}

TEST_F(AssemblyFixture, UnknownFormatAndOversizedShotsMakeNoChunk) {
  test::LogCapture log;
  CoreScopeWave unknown = block(0);
  unknown.sampleformat = 3;
  EXPECT_FALSE(assembler.addBlock(unknown, false));
  EXPECT_TRUE(log.contains(logging::Severity::error, "Unknown scope sample format 3"));
  // The refused first block leaves no shot open, so its continuations are turned away as well.
  EXPECT_FALSE(assembler.addBlock(block(1), false));
  EXPECT_FALSE(assembler.addBlock(block(2), false));
  EXPECT_EQ(processor->processed, 0);

  // A header announcing more samples than any shot can hold is refused before room is made for it.
  CoreScopeWave huge = block(0);
  // The 1 has to be 64 bits wide before the shift. 2^62 samples of 2 bytes would need 2^63 bytes.
  huge.totalsamples = uint64_t{1} << 62;
  EXPECT_FALSE(assembler.addBlock(huge, false));
  EXPECT_FALSE(assembler.addBlock(block(1), false));
  EXPECT_EQ(processor->processed, 0);
}

TEST_F(AssemblyFixture, CompleteWavesPassStraightThrough) {
  CoreScopeWave whole = int16Block(1, 5, {1, 2, 3, 4, 5});
  whole.blocknumber = 3;  // not looked at
  // Passing true declares the wave a whole shot, so it is processed at once and the hook stays
  // silent.
  EXPECT_TRUE(assembler.addBlock(whole, true));
  EXPECT_EQ(processor->processed, 1);
  EXPECT_EQ(processor->shot.int16Samples.size(), 5u);
  EXPECT_EQ(processor->hooks, 0);
}

TEST(DeinterleaveSamples, ChannelCountsOneToFourMatchAPlainLoop) {
  for (uint32_t channels = 1; channels <= 4; ++channels) {
    // 37 is odd, so an implementation that works in groups of 2, 4 or 8 has samples left over that
    // it must place too.
    const uint64_t count = 37;
    std::vector<int16_t> in(channels * count);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i);
    std::vector<int16_t> out(channels * (count + 5), -1);
    // Each channel gets a run of 42 places, with its samples from place 5 on. With 3 channels,
    // sample 1 of channel 2 goes to 2 × 42 + 5 + 1 = 90 and comes from input 2 + 1 × 3 = 5.
    detail::deinterleaveSamples(in.data(), count, channels, true, count, out.data() + 5, count + 5);
    for (uint32_t c = 0; c < channels; ++c)
      for (uint64_t j = 0; j < count; ++j)
        ASSERT_EQ(out[c * (count + 5) + 5 + j], in[c + j * channels]) << channels << " " << c << " " << j;
  }
}

}  // namespace
}  // namespace vexal
