// Scope waves: the three event formats, their sample limits, views and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/support/EventBuilder.h"
#include "nodes/support/LogLines.h"

namespace vexal {
namespace {

using logging::Severity;
using testing::EventBuilder;
using testing::LogLines;

EventBuilder oldFormat(uint32_t samples, uint32_t bandwidthLimit = 3) {
  EventBuilder b(4);
  // The old head is 24 bytes: dt, two input words, the bandwidth word and the sample count. The
  // input words carry bits above their low byte on purpose: 0x102 must decode to channel input 2
  // and 0x205 to trigger input 5.
  b.put(0, 1e-6)
      .put<uint32_t>(8, 0x102)
      .put<uint32_t>(12, 0x205)
      .put<uint32_t>(16, bandwidthLimit)
      .put<uint32_t>(20, samples);
  // At most eight samples get values, counting up from -4. The unsigned i - 4 wraps for small i,
  // and the cast to int16_t turns it back into the negative number.
  for (uint32_t i = 0; i < std::min<uint32_t>(samples, 8); ++i) b.put<int16_t>(24 + 2 * i, static_cast<int16_t>(i - 4));
  // Sets the data length to match the announced count. Tests for short events call size() again
  // with less and leave the count as it is.
  b.size(24 + 2 * std::size_t{samples});
  return b;
}

// An extended-format event with the given channels, format and per-channel sample count.
EventBuilder extendedFormat(bool v3, std::array<uint8_t, 4> enable, uint8_t format, uint32_t samplecount,
                            std::size_t storedSamples) {
  EventBuilder b(v3 ? 36 : 35);
  b.put<uint64_t>(0, 1000000).put<uint64_t>(8, 999000).put(16, 1e-6);
  for (int ch = 0; ch < 4; ++ch) {
    b.put<uint8_t>(24 + ch, enable[ch])
        .put<uint8_t>(28 + ch, 10 + ch)
        .put<uint8_t>(36 + ch, 20 + ch)
        .put<uint8_t>(40 + ch, 30 + ch)
        .put<float>(44 + 4 * ch, 0.5f * (ch + 1));
  }
  b.put<uint8_t>(32, 1)
      .put<uint8_t>(33, 2)
      .put<uint32_t>(60, 41)
      .put<uint32_t>(64, 42)
      .put<uint32_t>(68, 43)
      .put<uint64_t>(72, samplecount)
      .put<uint8_t>(80, 5)
      .put<uint8_t>(81, 6)
      .put<uint8_t>(82, 0)
      .put<uint8_t>(83, format)
      .put<uint32_t>(84, samplecount);
  // The samples start at 88 in version 2 and at 376 in version 3, which has the channel offsets
  // and the number of segments in between.
  const std::size_t offset = v3 ? 376 : 88;
  if (v3) {
    for (int ch = 0; ch < 4; ++ch) b.put<double>(88 + 8 * ch, 0.25 * ch);
    b.put<uint32_t>(120, 7);
  }
  // The low two bits of the format choose the sample type: 0 is the 2-byte integer, while 1 and 2
  // take 4 bytes each.
  const std::size_t sampleBytes = (format & 3) == 0 ? 2 : 4;
  // storedSamples counts over all channels, whereas samplecount is per channel. Keeping them apart
  // lets a test announce more than the event holds.
  b.size(offset + storedSamples * sampleBytes);
  // The first four samples become 100 to 103 and the rest stay zero. The float format gets the
  // same integer bits, so tests using it check the number of samples and not their values.
  for (std::size_t i = 0; i < std::min<std::size_t>(storedSamples, 4); ++i) {
    if (sampleBytes == 2)
      b.put<int16_t>(offset + 2 * i, static_cast<int16_t>(100 + i));
    else
      b.put<int32_t>(offset + 4 * i, static_cast<int32_t>(100 + i));
  }
  return b;
}

TEST(ScopeEventV1, DecodesTheSingleChannelFormat) {
  EventBuilder b = oldFormat(5);
  // The last argument chooses ownership: true copies the samples into the wave's own vectors,
  // false leaves a pointer into the event.
  const CoreScopeWave w = convertScopeEventV1(b.payload(), true);
  EXPECT_EQ(w.dt, 1e-6);
  EXPECT_EQ(w.triggerinput, 5);
  EXPECT_EQ(w.enabledchannels, 1u);
  EXPECT_EQ(w.channelenable, (std::array<uint8_t, 4>{1, 0, 0, 0}));
  EXPECT_EQ(w.channelinput, (std::array<uint8_t, 4>{2, 0, 0, 0}));
  EXPECT_EQ(w.channelbwlimit, (std::array<uint8_t, 4>{3, 0, 0, 0}));
  // oldFormat writes neither offset nor scaling. The one channel in use gets offset zero, while
  // the offset of an unused channel and the scaling stay NaN.
  EXPECT_EQ(w.channeloffset[0], 0.0);
  EXPECT_TRUE(std::isnan(w.channeloffset[1]));
  EXPECT_TRUE(std::isnan(w.channelscaling[0]));
  EXPECT_EQ(w.totalsegments, 1u);
  EXPECT_EQ(w.blockmarker, 1);
  EXPECT_EQ(w.flags, 0);
  EXPECT_EQ(w.timeBase, 0.0);
  EXPECT_EQ(w.samplecount, 5u);
  EXPECT_EQ(w.totalsamples, 5u);
  EXPECT_EQ(w.int16Samples, (CoreScopeWave::AlignedVector<int16_t>{-4, -3, -2, -1, 0}));
  // In the event the samples begin at byte 24, which is no multiple of 16, so the alignment has to
  // come from the vector's allocator.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(w.int16Samples.data()) % 16, 0u);
}

TEST(ScopeEventV1, BandwidthMarkerSetsFlagBit0) {
  // The bandwidth word 0xFFFF acts as a marker that sets flag bit 0, and its low byte still ends
  // up as the channel's limit, 255.
  EventBuilder b = oldFormat(1, 0xFFFF);
  const CoreScopeWave w = convertScopeEventV1(b.payload(), true);
  EXPECT_EQ(w.flags, 1);
  EXPECT_EQ(w.channelbwlimit[0], 255);
}

TEST(ScopeEventV1, CutsAtTheLimitWithOneErrorLine) {
  EventBuilder b = oldFormat(3000000);
  LogLines log;
  const CoreScopeWave w = convertScopeEventV1(b.payload(), true);
  // The limit includes the head: 24 + 2 * 2097140 bytes are 4194304, or 2 to the power of 22. All
  // three counts must follow the cut, or a reader would trust the announced 3000000.
  EXPECT_EQ(w.int16Samples.size(), 2097140u);
  EXPECT_EQ(w.samplecount, 2097140u);
  EXPECT_EQ(w.totalsamples, 2097140u);
  EXPECT_EQ(
      log.at(Severity::error),
      std::vector<std::string>{"Bad sample count 3000000 in scope event (v1), truncating to the max event size."});
}

TEST(ScopeEventV1, CutsToTheSamplesTheEventHolds) {
  EventBuilder b = oldFormat(100);
  // Room for ten samples and one odd byte. The half sample at the end is dropped, not read.
  b.size(24 + 2 * 10 + 1);
  LogLines log;
  const CoreScopeWave w = convertScopeEventV1(b.payload(), true);
  EXPECT_EQ(w.int16Samples.size(), 10u);
  EXPECT_EQ(w.samplecount, 10u);
  EXPECT_EQ(w.totalsamples, 10u);
  EXPECT_EQ(log.at(Severity::error),
            std::vector<std::string>{
                "Scope event (v1) holds 10 samples of the 100 announced, truncating to the event data."});
}

TEST(ScopeEventV1, HeadMissingIsRefused) {
  EventBuilder b = oldFormat(0);
  // Twenty bytes end right before the sample count, so there is nothing to cut to and the event is
  // refused.
  b.size(20);
  EXPECT_THROW(convertScopeEventV1(b.payload(), true), QVAPIException);
}

TEST(ScopeEventExtended, CopiesTheHeaderOfVersion2) {
  EventBuilder b = extendedFormat(false, {1, 0, 1, 0}, 1, 3, 6);
  const CoreScopeWave w = convertScopeEventV2(b.payload(), 1e-8, true);
  EXPECT_EQ(w.timestamp, 1000000u);
  EXPECT_EQ(w.triggertimestamp, 999000u);
  // dt over the time base is 1e-6 / 1e-8 = 100 ticks per sample, so three samples reach 300 ticks
  // back from the timestamp, to 999700.
  EXPECT_EQ(w.firstsampletimestamp, 1000000u - 100u * 3u);
  EXPECT_EQ(w.dt, 1e-6);
  EXPECT_EQ(w.timeBase, 1e-8);
  EXPECT_EQ(w.triggerenable, 1);
  EXPECT_EQ(w.triggerinput, 2);
  EXPECT_EQ(w.channelinput, (std::array<uint8_t, 4>{10, 11, 12, 13}));
  EXPECT_EQ(w.channelbwlimit, (std::array<uint8_t, 4>{20, 21, 22, 23}));
  EXPECT_EQ(w.channelmath, (std::array<uint8_t, 4>{30, 31, 32, 33}));
  EXPECT_EQ(w.channelscaling, (std::array<float, 4>{0.5f, 1.0f, 1.5f, 2.0f}));
  // Version 2 sends no offsets and no segment count. Both read as zero here, unlike the old format
  // with its NaN offsets and one segment.
  EXPECT_EQ(w.channeloffset, (std::array<double, 4>{0, 0, 0, 0}));
  EXPECT_EQ(w.sequencenumber, 41u);
  EXPECT_EQ(w.segmentnumber, 42u);
  EXPECT_EQ(w.blocknumber, 43u);
  EXPECT_EQ(w.totalsegments, 0u);
  EXPECT_EQ(w.datatransfermode, 5);
  EXPECT_EQ(w.blockmarker, 6);
  EXPECT_EQ(w.sampleformat, 1);
  EXPECT_EQ(w.enabledchannels, 2u);
  // Two enabled channels of three samples give six values: the four written by the builder and two
  // zeros.
  EXPECT_EQ(w.int32Samples, (CoreScopeWave::AlignedVector<int32_t>{100, 101, 102, 103, 0, 0}));
  EXPECT_TRUE(w.int16Samples.empty() && w.floatSamples.empty());
}

TEST(ScopeEventExtended, Version3AddsOffsetsAndSegments) {
  EventBuilder b = extendedFormat(true, {1, 1, 1, 1}, 2, 2, 8);
  const CoreScopeWave w = convertScopeEventV3(b.payload(), 1e-8, true);
  EXPECT_EQ(w.channeloffset, (std::array<double, 4>{0.0, 0.25, 0.5, 0.75}));
  EXPECT_EQ(w.totalsegments, 7u);
  EXPECT_EQ(w.enabledchannels, 4u);
  EXPECT_EQ(w.floatSamples.size(), 8u);
}

TEST(ScopeEventExtended, FirstSampleTimestampFromDtRatio) {
  EventBuilder b = extendedFormat(false, {1, 0, 0, 0}, 0, 1000, 1000);
  const CoreScopeWave w = convertScopeEventV2(b.payload(), 1e-8, true);
  EXPECT_EQ(w.dtRatio(), 100);
  // 1000 samples of 100 ticks lie before the timestamp: 1000000 - 100000 = 900000.
  EXPECT_EQ(w.firstsampletimestamp, 900000u);
}

TEST(ScopeEventExtended, NoEnabledChannelCountsAsOneWhenThereAreSamples) {
  EventBuilder withSamples = extendedFormat(false, {0, 0, 0, 0}, 0, 100, 100);
  const CoreScopeWave w = convertScopeEventV2(withSamples.payload(), 1e-8, true);
  // With no enable byte set, 100 samples still belong to some channel, so the count is raised to
  // one. Without samples it stays zero.
  EXPECT_EQ(w.enabledchannels, 1u);
  EXPECT_EQ(w.int16Samples.size(), 100u);
  EventBuilder without = extendedFormat(false, {0, 0, 0, 0}, 0, 0, 0);
  const CoreScopeWave e = convertScopeEventV2(without.payload(), 1e-8, true);
  EXPECT_EQ(e.enabledchannels, 0u);
  EXPECT_TRUE(e.int16Samples.empty());
}

TEST(ScopeEventExtended, CutShotAnnouncesOnlyTheStoredSamples) {
  EventBuilder b = extendedFormat(false, {1, 1, 0, 0}, 2, 600000, 1200000);
  LogLines log;
  const CoreScopeWave w = convertScopeEventV2(b.payload(), 1e-8, true);
  // Two channels of 600000 samples announce 1200000. The limit of 1048552 is shared by both, which
  // leaves 524276 for each.
  EXPECT_EQ(w.floatSamples.size(), 1048552u);
  EXPECT_EQ(log.at(Severity::warning),
            std::vector<std::string>{"Bad sample count 1200000 in scope event, truncating to the max event size."});
  EXPECT_EQ(w.samplecount, 524276u);
  // Readers step through the samples by channel count times samples per channel, so this product
  // has to match the stored size after a cut.
  EXPECT_EQ(uint64_t{w.samplecount} * w.enabledchannels, w.floatSamples.size());
}

TEST(ScopeEventExtended, CutKeepsWholeChannelsAndTotalWhenFlagBit3) {
  EventBuilder b = extendedFormat(false, {1, 1, 1, 0}, 0, 1000000, 3000000);
  // Byte 82 holds the flags. With bit 3 set the shot's total follows the cut count and does not
  // keep the value sent.
  b.put<uint8_t>(82, 0x8);
  const CoreScopeWave w = convertScopeEventV2(b.payload(), 1e-8, true);
  EXPECT_EQ(w.samplecount, 2097104u / 3);
  // 2097104 / 3 is 699034 with two samples left over. These are dropped so that each channel keeps
  // the same length.
  EXPECT_EQ(w.int16Samples.size(), 3u * (2097104u / 3));
  EXPECT_EQ(w.totalsamples, w.samplecount);
}

TEST(ScopeEventExtended, ShortEventIsCutToItsData) {
  EventBuilder b = extendedFormat(true, {1, 1, 0, 0}, 1, 50, 61);
  LogLines log;
  const CoreScopeWave w = convertScopeEventV3(b.payload(), 1e-8, true);
  EXPECT_EQ(
      log.at(Severity::error),
      std::vector<std::string>{"Scope event holds 61 samples of the 100 announced, truncating to the event data."});
  // 61 stored samples divide into 30 for each of two channels. The odd one is dropped, although
  // the log line still names all 61.
  EXPECT_EQ(w.samplecount, 30u);
  EXPECT_EQ(w.int32Samples.size(), 60u);
  EXPECT_EQ(w.totalsamples, 50u);  // flag bit 3 clear: the shot's total stays as sent
}

TEST(ScopeEventExtended, UnknownFormatLogsTwiceAndStoresNothing) {
  // The low two bits of 7 are 3, which is no sample type. The first line comes from assuming a
  // size, the second from giving up on the data; the wave keeps its header but has neither samples
  // nor a view.
  EventBuilder b = extendedFormat(false, {1, 0, 0, 0}, 7, 10, 10);
  LogLines log;
  const CoreScopeWave w = convertScopeEventV2(b.payload(), 1e-8, true);
  EXPECT_EQ(log.at(Severity::error), (std::vector<std::string>{"Unknown sample format 7, assuming Int16 = 0.",
                                                               "Unknown sampleFormat 7, data was not processed."}));
  EXPECT_TRUE(w.int16Samples.empty() && w.int32Samples.empty() && w.floatSamples.empty());
  EXPECT_EQ(w.int16View, nullptr);
}

TEST(ScopeEventExtended, HeadMissingIsRefused) {
  EventBuilder b = extendedFormat(true, {1, 0, 0, 0}, 0, 0, 0);
  // 300 bytes would cover the head of version 2 but not the 376 bytes of version 3, so the check
  // must use the head of the format being read.
  b.size(300);
  EXPECT_THROW(convertScopeEventV3(b.payload(), 1e-8, true), QVAPIException);
}

TEST(ScopeWave, ViewModePointsIntoTheEventAndCopiesShareIt) {
  EventBuilder b = extendedFormat(false, {1, 0, 0, 0}, 0, 4, 4);
  const CoreScopeWave view = convertScopeEventV2(b.payload(), 1e-8, false);
  EXPECT_TRUE(view.int16Samples.empty());
  // The view points at the first sample inside the event's own buffer, so b has to outlive both
  // the wave and the copy made of it below.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(view.int16View), b.event().data + 88);
  const CoreScopeWave copy(view);
  EXPECT_EQ(copy.int16View, view.int16View);

  const CoreScopeWave owned = convertScopeEventV2(b.payload(), 1e-8, true);
  const CoreScopeWave ownedCopy(owned);
  // An owning wave is copied deeply: same samples, a buffer of its own, and the 16-byte alignment
  // kept.
  EXPECT_NE(ownedCopy.int16Samples.data(), owned.int16Samples.data());
  EXPECT_EQ(ownedCopy.int16Samples, owned.int16Samples);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ownedCopy.int16Samples.data()) % 16, 0u);
}

TEST(ScopeWave, QueriesAndHeaderCopies) {
  CoreScopeWave w(1e-8);
  w.totalsamples = 10;
  w.totalsegments = 3;
  // Ten samples in three segments give 3 by integer division; the remainder is ignored.
  EXPECT_EQ(w.samplesPerSegment(), 3u);
  // 6 is binary 110: the low two bits give type 2, and bit 2 is reported on its own.
  w.sampleformat = 6;
  EXPECT_EQ(w.sampleFormatType(), 2);
  EXPECT_TRUE(w.isSampleFormatBit2Set());
  w.flags = 8;
  EXPECT_TRUE(w.isFlagBit3Set());
  w.channelenable = {1, 0, 1, 1};
  // The argument limits the count to the first three channels, so the fourth, though enabled, is
  // left out.
  EXPECT_EQ(w.countEnabledChannels(3), 2u);
  w.floatSamples.assign(100, 1.0f);
  // The size goes by capacity and not by length, since it is the reserved memory that the wave
  // occupies.
  EXPECT_EQ(w.byteSize(), sizeof(CoreScopeWave) + w.floatSamples.capacity() * 4);

  CoreScopeWave target;
  target.floatSamples.assign(50, 2.0f);
  const auto capacity = target.floatSamples.capacity();
  // Any non-null pointer will do here; it is not read. It shows that assignHeader drops an old
  // view, which would otherwise point at samples that do not belong to the new header.
  target.int16View = reinterpret_cast<const int16_t*>(&w);
  target.assignHeader(w);
  EXPECT_TRUE(target.floatSamples.empty());
  // The samples are cleared but their memory stays, so a wave that is used again need not
  // allocate.
  EXPECT_EQ(target.floatSamples.capacity(), capacity);
  EXPECT_EQ(target.int16View, nullptr);
  EXPECT_EQ(target.totalsamples, 10u);
  EXPECT_EQ(target.timeBase, 1e-8);

  const CoreScopeWave fresh = CoreScopeWave::initFromHeader(w);
  EXPECT_EQ(fresh.sampleformat, 6);
  EXPECT_TRUE(fresh.floatSamples.empty());

  CoreScopeWave defaults;
  EXPECT_TRUE(std::isnan(defaults.dt));
  EXPECT_EQ(defaults.totalsegments, 1u);
  defaults.dt = std::nan("");
  // A NaN has no integer value and converting it would be undefined behaviour, so a wave without a
  // known dt reports a ratio of zero.
  EXPECT_EQ(defaults.dtRatio(), 0);
}

}  // namespace
}  // namespace vexal
