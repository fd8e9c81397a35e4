/*
 * Checks the two processors that compute spectra, and the handler that builds waves for one of
 * them. RealFft takes float segments and writes a row of bins for each; Fenwy takes a complete
 * wave of interleaved I/Q pairs and writes scaled traces or a two-sided spectrum, depending on the
 * mode. The handler collects blocks per path, returns a wave once a path's last block is in, and
 * lends it the sample data, so recordDone() has to wait until the processor has run. The last test
 * covers how mode and value type select a processor.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <typeinfo>

#include "foundation/Exceptions.h"

#include "nodes/support/VectorBlocks.h"
#include "qvAPI.h"
#include "scope/FenwyScopeData.h"
#include "scope/RealFftScopeProcessor.h"
#include "scope/ScopeProcessorFactory.h"
#include "scope/support/ScopeRecords.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using detail::FenwyScopeProcessor;
using detail::RealFftScopeProcessor;
using testing::floatSegment;
using testing::ProcessorBench;

// A whole number of cycles fits the n samples exactly, so in a transform of the same length the
// tone sits in the bin numbered cycles and does not leak into others. The product is already a
// double when it is divided by n, so nothing is truncated.
std::vector<float> sine(std::size_t n, double amplitude, double cycles, double dc = 0.0) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(dc + amplitude * std::sin(2 * std::numbers::pi * cycles * i / n));
  return v;
}

TEST(RealFftScopeProcessor, RecordLayoutOfSegmentSpectra) {
  ProcessorBench bench;
  RealFftScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  // 1000 samples are cut to 512, the largest power of two that fits, and half of that gives 256
  // bins; four segments make 4 × 256 = 1024 values.
  for (uint32_t s = 0; s < 4; ++s) bench.feed(processor, floatSegment(std::vector<float>(1000, 0.0f), s, 4));
  const CoreScopeWave& record = bench.lastRecord();
  EXPECT_EQ(record.totalsamples, 1024u);
  EXPECT_EQ(record.floatSamples.size(), 1024u);
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_columns, 256u);
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_rows, 4u);
  EXPECT_EQ(record.channelmath[0], 3);
  EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
}

TEST(RealFftScopeProcessor, LinearSpectraOfSineAndDc) {
  struct Case {
    const char* name;
    std::vector<float> input;
    bool power;
    std::size_t bin;
    float expected;
  };
  // A sine of peak 1 reads 1.0, and power is the square of that peak value, 0.5² = 0.25. The DC
  // level reads 1.0 as well, so bin 0 must not get the doubling that a one-sided spectrum needs in
  // its other bins.
  const std::vector<Case> cases = {
      {"sine amplitude", sine(64, 1.0, 5), false, 5, 1.0f},
      {"sine power", sine(64, 1.0, 5), true, 5, 1.0f},
      {"sine of 0.5 as power", sine(64, 0.5, 5), true, 5, 0.25f},
      {"dc", std::vector<float>(64, 1.0f), false, 0, 1.0f},
  };
  for (const Case& c : cases) {
    ProcessorBench bench;
    bench.settings.fftPower = c.power;
    RealFftScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
    bench.feed(processor, floatSegment(c.input));
    const auto& v = bench.lastRecord().floatSamples;
    ASSERT_EQ(v.size(), 32u) << c.name;
    EXPECT_NEAR(v[c.bin], c.expected, 1e-5) << c.name;
    // The other bins must be empty, which holds because the window is left at the bench's default;
    // a Hann window would spill into the neighbours.
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (k != c.bin) {
        EXPECT_NEAR(v[k], 0.0f, 1e-5) << c.name << " bin " << k;
      }
    }
  }
}

TEST(RealFftScopeProcessor, SpectralDensityDividesByTheNoiseBandwidth) {
  // Hann window: enbw 1.5 bins; 64 points of 1 µs: the noise bandwidth is 1.5 / 64 µs.
  for (bool power : {false, true}) {
    ProcessorBench plain, density;
    // Both benches get the same input and differ in the density switch alone, so the ratio of
    // their spectra is the divisor under test.
    for (ProcessorBench* bench : {&plain, &density}) {
      bench->settings.fftWindow = 1;
      bench->settings.fftPower = power;
      bench->settings.fftSpectralDensity = bench == &density;
      RealFftScopeProcessor processor(bench->settings, bench->result, bench->names, bench->clock);
      CoreScopeWave segment = floatSegment(sine(64, 1.0, 8, 0.3));
      segment.dt = 1e-6;
      bench->feed(processor, segment);
    }
    const double bandwidth = 1.5 / (64 * 1e-6);
    // 1.5 / 64 µs is 23437.5 Hz. Power is divided by it and amplitude by its root, about 153.1, so
    // multiplying back has to restore the plain spectrum.
    const double factor = power ? bandwidth : std::sqrt(bandwidth);
    // Bin 0 carries the offset of 0.3; bins 7 to 9 are the tone and the two neighbours that the
    // Hann window spreads it to.
    for (std::size_t k : {0, 7, 8, 9})
      EXPECT_NEAR(density.lastRecord().floatSamples[k] * factor, plain.lastRecord().floatSamples[k], 1e-5) << k;
  }
}

TEST(RealFftScopeProcessor, TooShortSegmentsWriteNoBinsButCount) {
  ProcessorBench bench;
  RealFftScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  // One sample gives no bins, yet the record is still made and counted.
  bench.feed(processor, floatSegment({1.0f}));
  EXPECT_EQ(bench.lastRecord().floatSamples.size(), 0u);
  EXPECT_EQ(processor.recordCount(), 1u);
}

TEST(RealFftScopeProcessor, UnknownWindowCodeThrows) {
  ProcessorBench bench;
  bench.settings.fftWindow = 7;
  RealFftScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  // The window code is looked at when a segment is processed; constructing the processor with code
  // 7 does not throw.
  EXPECT_THROW(bench.feed(processor, floatSegment(std::vector<float>(8, 1.0f))), QVException);
}

/// A complete quantum-analyzer wave of `segments` segments of `pairs` (I, Q) pairs each.
CoreScopeWave fenwyWave(const std::vector<int32_t>& iq, uint32_t segments, float scaling) {
  CoreScopeWave wave(1e-9);
  wave.dt = 1e-9;
  wave.enabledchannels = 2;
  wave.channelenable = {1, 1, 0, 0};
  wave.channelinput = {3, 3, 0, 0};
  wave.channelscaling = {scaling, scaling, 1.0f, 1.0f};
  wave.totalsegments = segments;
  // Counts pairs over the whole wave, not 32-bit elements: 16 values are 8 samples per channel.
  wave.totalsamples = iq.size() / 2;
  wave.flags = 8;
  wave.sampleformat = 5;
  wave.blockmarker = 1;
  wave.int32Samples.assign(iq.begin(), iq.end());
  return wave;
}

TEST(FenwyScopeProcessor, TracesAreIThenQScaled) {
  ProcessorBench bench;
  bench.settings.averagerWeight = 1;
  FenwyScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  std::vector<int32_t> iq;
  // With the scaling of 0.5, pair p becomes I = p and Q = -p, so the sign tells the two traces
  // apart.
  for (int32_t p = 0; p < 8; ++p) iq.insert(iq.end(), {2 * p, -2 * p});
  bench.feed(processor, fenwyWave(iq, 2, 0.5f));
  const CoreScopeWave& record = bench.lastRecord();
  std::vector<float> expected;
  for (int p = 0; p < 8; ++p) expected.push_back(static_cast<float>(p));
  for (int p = 0; p < 8; ++p) expected.push_back(static_cast<float>(-p));
  EXPECT_EQ(std::vector<float>(record.floatSamples.begin(), record.floatSamples.end()), expected);
  EXPECT_EQ(record.totalsamples, 8u);
  EXPECT_EQ(record.enabledchannels, 2u);
  EXPECT_EQ(record.sampleformat, 2);
  EXPECT_EQ(record.int32View, nullptr);
  // The factor 0.5 is already in the samples, so the record's own scaling is 1 and a reader does
  // not apply it twice.
  EXPECT_EQ(record.channelscaling, (std::array<float, 4>{1.0f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_columns, 4u);
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_rows, 2u);
  EXPECT_TRUE(bench.result->lastChunkHeader()->isFinished());
  EXPECT_DOUBLE_EQ(processor.progress(), 1.0);
}

TEST(FenwyScopeProcessor, SpectrumIsTwoSidedAndCentredInChannelTwo) {
  ProcessorBench bench;
  bench.settings.mode = 3;
  FenwyScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  // 6 pairs per segment of I = 1, Q = 0: N = 4, all in the 0 Hz bin, which sits at position 2.
  std::vector<int32_t> iq;
  for (int p = 0; p < 12; ++p) iq.insert(iq.end(), {1, 0});
  bench.feed(processor, fenwyWave(iq, 2, 1.0f));
  const CoreScopeWave& record = bench.lastRecord();
  EXPECT_EQ(std::vector<float>(record.floatSamples.begin(), record.floatSamples.end()),
            (std::vector<float>{0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(record.totalsamples, 8u);
  EXPECT_EQ(record.enabledchannels, 1u);
  EXPECT_EQ(record.channelenable, (std::array<uint8_t, 4>{0, 0, 1, 0}));
  EXPECT_EQ(record.channelinput, (std::array<uint8_t, 4>{0, 0, 3, 0}));
  EXPECT_EQ(record.channelmath, (std::array<uint8_t, 4>{0, 0, 6, 0}));
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_columns, 4u);
}

TEST(FenwyScopeProcessor, RecordWithoutSegmentsIsEmpty) {
  ProcessorBench bench;
  FenwyScopeProcessor processor(bench.settings, bench.result, bench.names, bench.clock);
  // With 0 segments there is nothing to divide the samples by, so the columns must come out as 0
  // although 2 pairs were sent.
  bench.feed(processor, fenwyWave({1, 2, 3, 4}, 0, 1.0f));
  EXPECT_TRUE(bench.lastRecord().floatSamples.empty());
  EXPECT_EQ(bench.result->lastChunkHeader()->grid_columns, 0u);
}

// One block of a scope vector of value type 71 for `path`: the extra header (version 0.2) and the
// I/Q pairs as 32-bit elements.
testing::EventBuilder fenwyBlock(const std::string& path, const std::vector<uint8_t>& stream, uint64_t offset,
                                 uint32_t count, uint32_t number, uint32_t headerWords) {
  testing::BlockSpec block;
  block.blockNumber = number;
  // Offsets and counts are in 32-bit elements, hence the factor 4 when bytes are cut from the
  // stream. The extra header counts as elements too.
  block.totalElements = stream.size() / 4;
  block.blockOffset = offset;
  block.blockElements = count;
  block.elementType = 2;
  block.extraHeaderInfo = (2u << 16) | headerWords;
  block.bytes.assign(stream.begin() + offset * 4, stream.begin() + (offset + count) * 4);
  testing::EventBuilder event = testing::blockEvent(block, QV_VALUE_TYPE_FENWY_SCOPE_VECTOR);
  // The array is cleared first because the copy brings no terminating zero; path has to fit into
  // it.
  std::memset(event.event().path, 0, sizeof(event.event().path));
  std::memcpy(event.event().path, path.data(), path.size());
  return event;
}

TEST(ScopeModuleFenwyqaEventHandler, ReassemblesEachPathAndNumbersWaves) {
  // These 64 bytes are the extra header, the 16 words given to fenwyBlock() below. The values 0 to
  // 7 are appended behind it, which makes 24 elements.
  std::vector<uint8_t> stream(64, 0);
  // The type of the argument sets how many bytes are written, so the integer widths are spelled
  // out at each call.
  auto put = [&](std::size_t at, auto value) { std::memcpy(stream.data() + at, &value, sizeof value); };
  put(0, uint64_t{5000});    // sample time stamp
  put(8, uint32_t{8});       // dt: 8 / 4e9 s
  put(16, 0.25);             // scaling
  put(32, uint64_t{4000});   // trigger time stamp
  put(40, uint32_t{0x102});  // input select
  put(48, uint32_t{2});      // segments
  for (int32_t v = 0; v < 8; ++v) {
    const auto bytes = reinterpret_cast<const uint8_t*>(&v);
    stream.insert(stream.end(), bytes, bytes + 4);
  }
  detail::ScopeModuleFenwyqaEventHandler handler;
  // The counter is static and may have moved before this test, so the numbers are compared with
  // the value found here.
  const uint32_t firstNumber = detail::ScopeModuleFenwyqaEventHandler::waveCounter.load();
  // Block a0 brings the header and 4 values, b0 the header alone. The paths alternate, and /dev2
  // is completed first, so it gets the lower number although /dev1 started earlier.
  auto a0 = fenwyBlock("/dev1/qas/0/scope", stream, 0, 20, 0, 16);
  auto b0 = fenwyBlock("/dev2/qas/0/scope", stream, 0, 16, 0, 16);
  EXPECT_FALSE(handler.makeWave(a0.payload(), 1e-9));
  EXPECT_FALSE(handler.makeWave(b0.payload(), 1e-9));
  auto b1 = fenwyBlock("/dev2/qas/0/scope", stream, 16, 8, 1, 16);
  const auto waveB = handler.makeWave(b1.payload(), 1e-9);
  auto a1 = fenwyBlock("/dev1/qas/0/scope", stream, 20, 4, 1, 16);
  const auto waveA = handler.makeWave(a1.payload(), 1e-9);
  ASSERT_TRUE(waveA && waveB);
  EXPECT_EQ(waveB->sequencenumber, firstNumber);
  EXPECT_EQ(waveA->sequencenumber, firstNumber + 1);
  EXPECT_EQ(waveA->timestamp, 5000u);
  EXPECT_EQ(waveA->firstsampletimestamp, 5000u);
  EXPECT_EQ(waveA->triggertimestamp, 4000u);
  EXPECT_DOUBLE_EQ(waveA->dt, 2e-9);
  EXPECT_EQ(waveA->totalsamples, 4u);
  EXPECT_EQ(waveA->totalsegments, 2u);
  // Of 0x102 the channels show the low byte, 2.
  EXPECT_EQ(waveA->channelinput, (std::array<uint8_t, 4>{2, 2, 0, 0}));
  EXPECT_EQ(waveA->channelscaling, (std::array<float, 4>{0.25f, 0.25f, 1.0f, 1.0f}));
  EXPECT_EQ(waveA->sampleformat, 5);
  EXPECT_EQ(waveA->flags, 8);
  EXPECT_EQ(waveA->blockmarker, 1);
  ASSERT_NE(waveA->int32View, nullptr);
  EXPECT_EQ(waveA->int32View[7], 7);

  // Through the processor: the data the wave refers to are still there until the record is done.
  ProcessorBench bench;
  bench.settings.averagerWeight = 1;
  auto processor = detail::makeScopeProcessor(bench.settings, bench.result, bench.names, bench.clock,
                                              QV_VALUE_TYPE_FENWY_SCOPE_VECTOR);
  bench.feed(*processor, *waveA);
  handler.recordDone("/dev1/qas/0/scope");
  const auto& v = bench.lastRecord().floatSamples;
  EXPECT_EQ(std::vector<float>(v.begin(), v.end()), (std::vector<float>{0, 0.5, 1, 1.5, 0.25, 0.75, 1.25, 1.75}));
}

TEST(ScopeProcessorFactory, ModeAndValueTypeChooseTheProcessor) {
  ProcessorBench bench;
  struct Case {
    int32_t mode;
    uint32_t valueType;
    const char* type;
  };
  // Value type 71 leads to Fenwy for mode 9 as well as 3, whereas mode 5 with type 36 is refused
  // below.
  for (const Case& c : {Case{0, 36, "PassThrough"}, Case{2, 35, "PassThrough"}, Case{1, 36, "MovingAverage"},
                        Case{3, 4, "RealFft"}, Case{3, 71, "Fenwy"}, Case{9, 71, "Fenwy"}}) {
    bench.settings.mode = c.mode;
    auto p = detail::makeScopeProcessor(bench.settings, bench.result, bench.names, bench.clock, c.valueType);
    // The text of name() depends on the compiler, so just a part of the class name is looked for.
    // Dereferencing p yields the type of the object itself, not of its base class.
    EXPECT_NE(std::string(typeid(*p).name()).find(c.type), std::string::npos) << c.mode << " " << c.valueType;
  }
  bench.settings.mode = 5;
  try {
    detail::makeScopeProcessor(bench.settings, bench.result, bench.names, bench.clock, 36);
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Unsupported scope module mode.");
  }
}

}  // namespace
}  // namespace vexal
