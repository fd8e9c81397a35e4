/*
 * Checks how the samples of a chunk are turned into named columns for HDF5. The type of the second
 * argument to extractColumns picks the element type, and the result maps each column name to its
 * values; a sample type without columns of that element type gives an empty map. Most tests build
 * a chunk with chunkOf, extract it for several element types and compare names and values. The
 * last tests cover SampleBlocks, which fills column buffers in rounds, and the chunk made around a
 * single sample.
 */
#include "fileformats/hdf5/ColumnExtraction.h"

#include <gtest/gtest.h>

#include "fileformats/support/TestNodes.h"

namespace vexal {
namespace {

using testing::demodSample;
using testing::impedanceSample;
using testing::scopeWave;
using testing::sweeperWave;

// Copies by iterator range, because the chunk's sample container need not be a std::vector.
template <typename T>
qvDataChunk<T> chunkOf(std::vector<T> samples) {
  qvDataChunk<T> chunk;
  chunk.samples.assign(samples.begin(), samples.end());
  return chunk;
}

// Gives the names in the order of the map, which is sorted by name; the expected lists are
// therefore alphabetical and not in the order of the sample's members.
template <typename E>
std::vector<std::string> namesOf(const NamedColumns<E>& columns) {
  std::vector<std::string> names;
  for (const auto& [name, values] : columns) names.push_back(name);
  return names;
}

TEST(ColumnExtraction, DemodulatorColumnsFollowTheSamples) {
  const auto chunk = chunkOf(std::vector<CoreDemodSample>{demodSample(0), demodSample(1)});
  const auto doubles = extractColumns(chunk, 0.0);
  EXPECT_EQ(namesOf(doubles), (std::vector<std::string>{"auxin0", "auxin1", "frequency", "phase", "x", "y"}));
  EXPECT_EQ(doubles.at("x"), (std::vector<double>{0.25, 1.25}));
  EXPECT_EQ(doubles.at("auxin1"), (std::vector<double>{20.0, 21.0}));
  const auto integers = extractColumns(chunk, uint64_t{0});
  EXPECT_EQ(integers.at("timestamp"), (std::vector<uint64_t>{1000, 1001}));
  // DIO bits are widened without sign: all bits set reads 4294967295, never a negative number.
  EXPECT_EQ(integers.at("dio"), (std::vector<uint64_t>{4294967295u, 4294967295u}));
  EXPECT_EQ(integers.at("trigger"), (std::vector<uint64_t>{1, 2}));
  // The 32-bit DIO and trigger values appear among the 64-bit columns only, so asking for 32-bit
  // columns gives an empty map and not a second copy.
  EXPECT_TRUE(extractColumns(chunk, uint32_t{0}).empty());
  EXPECT_TRUE(extractColumns(chunk, std::string()).empty());
}

TEST(ColumnExtraction, EmptyChunkGivesEveryColumnWithoutElements) {
  const auto doubles = extractColumns(chunkOf(std::vector<CoreImpedanceSample>{}), 0.0);
  // The count is asserted first, since the loop below would pass on an empty map without checking
  // anything.
  ASSERT_EQ(doubles.size(), 8u);
  for (const auto& [name, values] : doubles) EXPECT_TRUE(values.empty()) << name;
}

TEST(ColumnExtraction, ImpedanceKeepsFlagsAt32Bits) {
  const auto chunk = chunkOf(std::vector<CoreImpedanceSample>{impedanceSample(1)});
  EXPECT_EQ(namesOf(extractColumns(chunk, 0.0)),
            (std::vector<std::string>{"bias", "drive", "frequency", "imagz", "param0", "param1", "phase", "realz"}));
  // The value has its top bit set, so a signed conversion or a lost high bit would show.
  EXPECT_EQ(extractColumns(chunk, uint32_t{0}).at("flags"), (std::vector<uint32_t>{0x80000001u}));
  EXPECT_EQ(extractColumns(chunk, uint64_t{0}).at("timestamp"), (std::vector<uint64_t>{2001}));
}

TEST(ColumnExtraction, EveryWaveOfAScopeChunkIsWritten) {
  // The waves have different lengths, 5 samples and 3, so a column that used the first wave's
  // length for both would be found out.
  const auto chunk = chunkOf(std::vector<CoreScopeWave>{scopeWave(1), scopeWave(2, 3)});
  const auto bytes = extractColumns(chunk, uint8_t{0});
  EXPECT_EQ(bytes.size(), 10u);
  // Columns with a value per channel hold four elements for each wave, 8 for the two. Columns with
  // a value per wave hold 2.
  EXPECT_EQ(bytes.at("channelinput"), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3}));
  EXPECT_EQ(bytes.at("triggerinput"), (std::vector<uint8_t>{4, 4}));
  const auto counts = extractColumns(chunk, uint32_t{0});
  EXPECT_EQ(counts.size(), 6u);
  EXPECT_EQ(counts.at("samplecount"), (std::vector<uint32_t>{5, 3}));
  const auto floats = extractColumns(chunk, 0.0f);
  EXPECT_EQ(namesOf(floats), (std::vector<std::string>{"channelscaling", "wave"}));
  EXPECT_EQ(floats.at("channelscaling").size(), 8u);
  // The samples of the second wave follow those of the first.
  EXPECT_EQ(floats.at("wave"), (std::vector<float>{1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 2.0f, 2.5f, 3.0f}));
  const auto doubles = extractColumns(chunk, 0.0);
  EXPECT_EQ(namesOf(doubles), (std::vector<std::string>{"channeloffset", "dt"}));
  EXPECT_EQ(doubles.at("channeloffset"), (std::vector<double>{0.0, 0.1, 0.2, 0.3, 0.0, 0.1, 0.2, 0.3}));
  const auto integers = extractColumns(chunk, uint64_t{0});
  EXPECT_EQ(namesOf(integers),
            (std::vector<std::string>{"firstsampletimestamp", "timestamp", "totalsamples", "triggertimestamp"}));
  EXPECT_EQ(integers.at("timestamp"), (std::vector<uint64_t>{3001, 3002}));
  EXPECT_EQ(integers.at("totalsamples"), (std::vector<uint64_t>{5, 3}));
}

// The "wave" column holds every sample exactly: single precision unless 32-bit integers need double.
TEST(ColumnExtraction, ScopeSamplesKeepTheirValues) {
  using testing::scopeWaveHolding;
  // The flag tells which of the two maps must hold the "wave" column. The samples are listed as
  // doubles, which represent each of the sample types exactly.
  struct Case {
    const char* name;
    std::vector<CoreScopeWave> waves;
    bool doublePrecision;
    std::vector<double> samples;
  };
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold; it would become 16777216. A
  // single 32-bit wave therefore moves the column of the whole chunk to double, including the
  // 16-bit samples beside it, while 16-bit values alone fit a float.
  const Case cases[] = {
      {"16-bit, both layouts",
       {scopeWaveHolding(1, 0, {-32768, 0, 32767, 1}), scopeWaveHolding(2, 4, {5, 6})},
       false,
       {-32768, 0, 32767, 1, 5, 6}},
      {"32-bit",
       {scopeWaveHolding(1, 5, {-2147483648.0, 16777217, 2147483647, 0})},
       true,
       {-2147483648.0, 16777217, 2147483647, 0}},
      {"single precision",
       {scopeWaveHolding(1, 2, {-1.5, 3.25}), scopeWaveHolding(2, 6, {1e-3f, 7})},
       false,
       {-1.5, 3.25, 1e-3f, 7}},
      {"16-bit and 32-bit in one chunk",
       {scopeWaveHolding(1, 0, {1, 2}), scopeWaveHolding(2, 1, {16777217, 3})},
       true,
       {1, 2, 16777217, 3}},
      {"a format without a sample type adds none",
       {scopeWaveHolding(1, 3, {8, 9}), scopeWaveHolding(2, 2, {1, 2})},
       false,
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunk = chunkOf(c.waves);
    const auto floats = extractColumns(chunk, 0.0f);
    const auto doubles = extractColumns(chunk, 0.0);
    if (c.doublePrecision) {
      // The column must be in one map only, as both maps are written under the same names.
      EXPECT_EQ(floats.count("wave"), 0u);
      EXPECT_EQ(doubles.at("wave"), c.samples);
    } else {
      EXPECT_EQ(doubles.count("wave"), 0u);
      const std::vector<float>& wave = floats.at("wave");
      // Widening a float to double is exact, so comparing for equality is right here. The value
      // 1e-3f is written as a float literal for the same reason.
      EXPECT_EQ(std::vector<double>(wave.begin(), wave.end()), c.samples);
    }
  }
}

TEST(ColumnExtraction, SweeperTimestampIsTheWavesOwn) {
  CoreSweeperWave wave = sweeperWave(1, 4);
  // Gives the wave a signal with the same name as its own timestamp. The column must still hold
  // the single value 4001 and not these three.
  wave.getIntegerSignal("timestamp") = {1, 2, 3};
  const auto chunk = chunkOf(std::vector<CoreSweeperWave>{wave, sweeperWave(2, 6)});
  const auto integers = extractColumns(chunk, uint64_t{0});
  // The chunk has two waves, but the columns come from the first alone: one timestamp, and a count
  // column with the 4 elements of that wave. Scope chunks differ, as they join their waves.
  EXPECT_EQ(integers.at("timestamp"), (std::vector<uint64_t>{4001}));
  EXPECT_EQ(integers.at("count").size(), 4u);
  EXPECT_EQ(extractColumns(chunk, 0.0), wave.doubleColumnMap());
}

TEST(ColumnExtraction, TextsPassByteForByte) {
  // The byte 0xff cannot occur in UTF-8, so any conversion or check of the text would change it.
  // The empty text still takes up an element, which keeps values and timestamps in step.
  const auto chunk = chunkOf(std::vector<CoreString>{{1, "caf\xc3\xa9 \xff"}, {2, ""}});
  EXPECT_EQ(extractColumns(chunk, std::string()).at("value"), (std::vector<std::string>{"caf\xc3\xa9 \xff", ""}));
  EXPECT_EQ(extractColumns(chunk, uint64_t{0}).at("timestamp"), (std::vector<uint64_t>{1, 2}));
}

// The sample type has to be named in the call, since no parameter reveals it. A new element type
// of extractColumns needs its own line here to be covered.
template <typename T>
void expectNoColumns() {
  // The chunk holds a sample, so an empty map means that the type has no columns and not that
  // there was nothing to extract.
  const auto chunk = makeSingleSampleChunk(testing::plainSample<T>(1));
  EXPECT_TRUE(extractColumns(chunk, uint8_t{0}).empty());
  EXPECT_TRUE(extractColumns(chunk, uint16_t{0}).empty());
  EXPECT_TRUE(extractColumns(chunk, int32_t{0}).empty());
  EXPECT_TRUE(extractColumns(chunk, uint32_t{0}).empty());
  EXPECT_TRUE(extractColumns(chunk, 0.0f).empty());
  EXPECT_TRUE(extractColumns(chunk, 0.0).empty());
  EXPECT_TRUE(extractColumns(chunk, std::string()).empty());
  EXPECT_TRUE(extractColumns(chunk, int64_t{0}).empty());
  EXPECT_TRUE(extractColumns(chunk, uint64_t{0}).empty());
}

TEST(ColumnExtraction, OtherNodeTypesHaveNoColumns) {
  expectNoColumns<CoreAdvisorWave>();
  expectNoColumns<CorePwaWave>();
  expectNoColumns<CoreTriggerSample>();
  expectNoColumns<CoreComplex>();
  expectNoColumns<CoreVectorData>();
  expectNoColumns<std::string>();
}

TEST(ColumnExtraction, SampleBlocksHoldTwoRoundsApart) {
  SampleVector<CoreDemodSample> samples;
  // The values depend on the index, so a block read from the wrong position gives other numbers.
  for (uint64_t k = 0; k < 300; ++k) samples.push_back(demodSample(k));
  SampleBlocks<CoreDemodSample> blocks(samples);
  // Rounds that start and end inside a step of records, and one that reaches the last sample.
  blocks.fillSlot(0, 37, 100);
  // The second slot is filled before the first is read, to show that the two do not share buffers.
  // This round covers the samples 200 to 299, the last of the 300.
  blocks.fillSlot(1, 200, 100);
  // Selects the slot that buffers() shows from here on.
  blocks.read(0);
  for (uint64_t i = 0; i < 100; ++i) {
    // Columns are addressed by position, which follows the sample and not the alphabet: among the
    // doubles x is 0, y is 1 and auxin1 is 5. ASSERT stops at the first wrong element instead of
    // reporting up to a hundred.
    ASSERT_EQ(blocks.buffers<double>().columns[0][i], samples[37 + i].x) << i;
    ASSERT_EQ(blocks.buffers<uint64_t>().columns[0][i], samples[37 + i].timestamp) << i;
  }
  blocks.read(1);
  for (uint64_t i = 0; i < 100; ++i) {
    ASSERT_EQ(blocks.buffers<double>().columns[5][i], samples[200 + i].auxin1) << i;
    ASSERT_EQ(blocks.buffers<uint64_t>().columns[2][i], samples[200 + i].trigger) << i;
  }
  // Filling the slot read with another round replaces its values.
  blocks.fill(0, 3);
  // The new round holds the samples 0 to 2, so position 2 is samples[2]; before the refill the
  // same place held a value of samples[202].
  EXPECT_EQ(blocks.buffers<double>().columns[1][2], samples[2].y);
}

TEST(ColumnExtraction, SingleSampleChunkHasAFreshHeadAndHeader) {
  const auto chunk = makeSingleSampleChunk(scopeWave(3));
  ASSERT_EQ(chunk.samples.size(), 1u);
  EXPECT_EQ(chunk.samples[0].floatSamples.size(), 5u);
  // Asserted because the next lines dereference the header.
  ASSERT_TRUE(chunk.header);
  // The header starts from zero and takes nothing over from the sample, although the wave has
  // timestamps of its own.
  EXPECT_EQ(chunk.header->created_timestamp, 0u);
  EXPECT_EQ(chunk.header->grid_rows, 0u);
  EXPECT_FALSE(chunk.dataLoss());
  EXPECT_EQ(chunk.trigger(), 0u);
}

}  // namespace
}  // namespace vexal
