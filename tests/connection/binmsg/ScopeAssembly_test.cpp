// Scope shots from the simulated server's frame generator, polled through the binary message connection.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstring>

#include "connection/support/ConnectedFixture.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

// Drives a simulated server over its control channel to send scope shots of known shape, then
// compares the events that polling returns with samples recomputed here. A test passes shot() the
// encoding, length, frame size and a fault to inject, collect() polls and decodes what arrives,
// and ramp() gives the values to expect. The fixture connects at API level 6 and subscribes before
// a test body starts; tests of other levels connect again first. Time-outs are reached by moving
// the connection's clock through clockOffset_ rather than by waiting. Lost frames are expected as
// zeros with flags set to 1, so a damaged shot keeps its full length.
const char* const wavePath = "/dev1234/scopes/0/wave";
constexpr uint64_t lastTS = 1'000'000'000;

/// The generator's deterministic samples, channel 0 and 1 alternating when both are enabled.
std::vector<int32_t> ramp(int encoding, uint64_t count, int channels) {
  // The count is of values, not of samples per channel, and i runs over the interleaved stream.
  // With encoding 2 and two channels, out[0] is -32768 and out[1] is 13 + 1000 - 32768 = -31755.
  // The 24-bit and 12-bit ramps are multiplied by 256 and 16 to fill the top bits of a 32-bit or
  // 16-bit sample, which is how the events deliver them.
  std::vector<int32_t> out(count);
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t ch = channels == 2 ? static_cast<int64_t>(i % 2) : 0;
    const int64_t n = static_cast<int64_t>(i);
    if (encoding == 3 || encoding == 7)
      out[i] = static_cast<int32_t>((((n * 11 + ch * 1000) % (1 << 24)) - (1 << 23)) * 256);
    else if (encoding == 1 || encoding == 5)
      out[i] = static_cast<int32_t>((((n * 7 + ch * 1000) % 4096) - 2048) * 16);
    else
      out[i] = static_cast<int32_t>(((n * 13 + ch * 1000) % 65536) - 32768);
  }
  return out;
}

// Values that fit in a frame of 32-bit words, counted over both channels together. 480 words hold
// 1280 values of 12 bits or 640 of 24 bits, and 512 words hold 1024 of 16 bits. Word counts for
// the packed encodings should be multiples of 3, or the division drops a remainder.
uint64_t samplesPerFrame(int encoding, uint64_t dwords) {
  if (encoding == 1 || encoding == 5) return 8 * dwords / 3;
  if (encoding == 2 || encoding == 6) return 2 * dwords;
  return 4 * dwords / 3;
}

/// One polled scope event: its head (the longest form) and its samples.
struct ScopeEvent {
  // Tells which of the two heads decode() filled: old for QV_VALUE_TYPE_SCOPE_WAVE_OLD, head for
  // the other types. The one not filled stays zeroed, so a check on the wrong head reads zeros
  // instead of failing to compile.
  uint32_t valueType = 0;
  std::string path;
  std::unique_ptr<QVScopeWaveEx> head = std::make_unique<QVScopeWaveEx>();
  std::unique_ptr<QVScopeWaveOld> old = std::make_unique<QVScopeWaveOld>();
  std::vector<int32_t> samples;
};

// Keeps one subscribed connection and one reusable event buffer per test. Since event_ is
// overwritten by the next poll, collect() decodes it into a ScopeEvent of its own before polling
// again.
class ScopeAssemblyTest : public test::SimServerFixture {
 protected:
  void SetUp() override {
    start({"--knob", "stream_interval_ms=0"});
    connectAt(QV_API_VERSION_6);
  }

  // Also called from within tests to change the level on the same connection_ object. The
  // subscription is made again after each connect, since the events wanted here come only through
  // it.
  void connectAt(QVAPIVersion_enum level) {
    connection_.connect("127.0.0.1", port_, level);
    connection_.subscribe(wavePath, true);
  }

  // Sends the shot command and returns the server's answer, which holds the frame size the
  // generator used. A caller's own last_ts is kept, so a test can place the shot elsewhere in
  // time; cmd and path are overwritten.
  boost::json::object shot(boost::json::object params) {
    params["cmd"] = "scope_shot";
    params["path"] = wavePath;
    if (!params.contains("last_ts")) params["last_ts"] = lastTS;
    return control(params);
  }

  /// Polls until `wanted` events arrived or several polls in a row brought nothing.
  std::vector<ScopeEvent> collect(size_t wanted, int quietPolls = 5) {
    std::vector<ScopeEvent> events;
    // An event resets the quiet count, so only consecutive empty polls end the loop. The result
    // may hold fewer events than wanted, which is why callers assert the size before indexing.
    // Asking for more than should come, or expecting an empty result, proves that nothing extra
    // arrived.
    for (int quiet = 0; events.size() < wanted && quiet < quietPolls;) {
      connection_.poll(*event_, 100);
      if (event_->valueType == 0) {
        ++quiet;
        continue;
      }
      quiet = 0;
      events.push_back(decode(*event_));
    }
    return events;
  }

  static ScopeEvent decode(const QVEvent& e) {
    ScopeEvent out;
    out.valueType = e.valueType;
    out.path = e.path;
    EXPECT_EQ(e.count, 1u);
    // The level 1 form has a layout of its own, with the samples inside the structure as 16-bit
    // values from its data member on. It has to return here, before the bytes are read as the
    // newer head.
    if (e.valueType == QV_VALUE_TYPE_SCOPE_WAVE_OLD) {
      std::memcpy(out.old.get(), e.data, sizeof(QVScopeWaveOld));
      const auto* s = reinterpret_cast<const int16_t*>(e.data + offsetof(QVScopeWaveOld, data));
      out.samples.assign(s, s + out.old->count);
      return out;
    }
    // The plain form is copied only up to its samples, because its head is shorter than
    // QVScopeWaveEx. Fields beyond that keep the zeros they were created with, and the samples
    // start right after whichever head was sent.
    const size_t head = e.valueType == QV_VALUE_TYPE_SCOPE_WAVE ? offsetof(QVScopeWave, data) : sizeof(QVScopeWaveEx);
    std::memcpy(out.head.get(), e.data, head);
    const auto& h = *out.head;
    // sampleCount is per channel, so two enabled channels double the values to read: 4096 samples
    // of both are 8192 interleaved values. Reading sampleCount values alone would lose the second
    // half of the event.
    const uint64_t values =
        static_cast<uint64_t>(h.sampleCount) * (h.channelEnable[0] + h.channelEnable[1] == 2 ? 2 : 1);
    // Format 5 stores 32-bit samples and the other format expected here, 4, stores 16-bit ones.
    // Both are widened to int32_t so that they compare directly with ramp().
    if (h.sampleFormat == 5) {
      const auto* s = reinterpret_cast<const int32_t*>(e.data + head);
      out.samples.assign(s, s + values);
    } else {
      const auto* s = reinterpret_cast<const int16_t*>(e.data + head);
      out.samples.assign(s, s + values);
    }
    return out;
  }

  // Nanoseconds added to the steady clock that the connection reads. It is declared ahead of
  // connection_ because the clock function uses it: members are constructed in order of
  // declaration and destroyed in reverse, so it outlives its reader.
  std::atomic<int64_t> clockOffset_{0};
  BinmsgConnection connection_{test::quickTimeouts(), [this] {
                                 return std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count() +
                                        clockOffset_.load();
                               }};
  std::unique_ptr<QVEvent> event_ = std::make_unique<QVEvent>();
};

struct FormCase {
  int encoding;
  bool legacyHeader;
  int channels;  // enable mask: 1, 2 or 3
  uint64_t dwords;
  QVAPIVersion_enum level;
  int rate;
};

// Sends one shot per row and checks both samples and head. The legacy rows carry no encoding of
// their own to read, so their data size matters: 480 words are 1920 bytes, a multiple of 64, while
// 484 words are 1936, which is not, and this tells encoding 1 from encoding 2.
TEST_F(ScopeAssemblyTest, EveryEncodingAndHeaderFormComesOutExact) {
  const FormCase cases[] = {{1, true, 1, 480, QV_API_VERSION_6, 0},  {2, true, 3, 484, QV_API_VERSION_6, 1},
                            {1, false, 3, 480, QV_API_VERSION_6, 2}, {2, false, 2, 512, QV_API_VERSION_6, 0},
                            {3, false, 1, 480, QV_API_VERSION_6, 3}, {5, false, 3, 480, QV_API_VERSION_5, 0},
                            {6, false, 1, 512, QV_API_VERSION_6, 0}, {7, false, 3, 480, QV_API_VERSION_6, 1},
                            {2, false, 3, 512, QV_API_VERSION_4, 0}, {3, false, 1, 480, QV_API_VERSION_4, 2},
                            {1, true, 1, 480, QV_API_VERSION_4, 0}};
  const uint32_t length = 4096;
  uint32_t sequence = 10;
  QVAPIVersion_enum connected = QV_API_VERSION_6;
  for (const FormCase& c : cases) {
    SCOPED_TRACE("encoding " + std::to_string(c.encoding) + (c.legacyHeader ? " legacy" : "") + " mask " +
                 std::to_string(c.channels) + " level " + std::to_string(c.level));
    // Reconnects only when the level differs from the previous row, so neighbouring rows of one
    // level also show that a shot leaves nothing behind for the next.
    if (c.level != connected) {
      connectAt(c.level);
      connected = c.level;
    }
    const int channelCount = c.channels == 3 ? 2 : 1;
    // A fresh number per row keeps the frames of one shot from being taken for a continuation of
    // the last one.
    ++sequence;
    const auto answer = shot({{"encoding", c.encoding},
                              {"legacy_header", c.legacyHeader},
                              {"channels", c.channels},
                              {"length", length},
                              {"dwords", c.dwords},
                              {"rate", c.rate},
                              {"sequence", sequence},
                              {"pre_trigger", 100},
                              {"gain0", 0.5},
                              {"gain1", 2.0},
                              {"segment", 3},
                              {"total_segments", 9},
                              {"channel_offsets", boost::json::array{0.25, -0.75}},
                              {"control_extra", 0x2594},
                              {"input_extension", 0x3021}});
    const auto events = collect(1);
    ASSERT_EQ(events.size(), 1u);
    const ScopeEvent& e = events[0];
    EXPECT_EQ(e.path, wavePath);

    const uint64_t spf = samplesPerFrame(c.encoding, c.dwords);
    ASSERT_EQ(static_cast<uint64_t>(answer.at("samplesPerFrame").as_int64()), spf);
    // Whole frames are sent, so more samples usually arrive than were asked for, and the surplus
    // is cut from the front. For encoding 1 with 480 words, 4096 samples need 4 frames of 1280,
    // which deliver 5120, so the first 1024 are skipped. For encoding 2 with 484 words and both
    // channels, 9 frames of 968 values give 4356 samples per channel, and 260 * 2 = 520 values are
    // skipped.
    const uint64_t frames = (uint64_t{length} * channelCount + spf - 1) / spf;
    const uint64_t delivered = spf * frames / channelCount;
    const uint64_t skip = (delivered - length) * channelCount;
    const auto all = ramp(c.encoding, spf * frames, channelCount);
    const std::vector<int32_t> expected(all.begin() + skip, all.begin() + skip + uint64_t{length} * channelCount);
    EXPECT_EQ(e.samples, expected);

    const double clockBase = (c.encoding == 1 || c.encoding == 5) ? 1.8e9 : 60e6;
    const uint64_t dtTicks = uint64_t{1} << c.rate;
    const auto& h = *e.head;
    EXPECT_EQ(e.valueType, c.level == QV_API_VERSION_4 ? 35u : 36u);
    // The stamp marks the end of the block, one sample period after its last sample. A shot of a
    // single frame differs: it is stamped with lastTS itself.
    EXPECT_EQ(h.timeStamp, lastTS + dtTicks);
    // The trigger is at index 100 and the last sample at index 4095, so they are 3995 periods
    // apart. At rate 1 a period is 2 ticks and the distance 7990.
    EXPECT_EQ(h.triggerTimeStamp, lastTS - ((length - 100 - 1) << c.rate));
    EXPECT_DOUBLE_EQ(h.dt, static_cast<double>(dtTicks) / clockBase);
    EXPECT_EQ(h.channelEnable[0], c.channels & 1 ? 1 : 0);
    EXPECT_EQ(h.channelEnable[1], c.channels & 2 ? 1 : 0);
    const bool extended = c.encoding >= 5;
    // control 0x2594: channel 0 input 9, channel 1 input 5, trigger input 2, trigger enable 1;
    // extension 0x3021: channel 0 ext 1, channel 1 ext 2, trigger ext 0, both bandwidth limits.
    if (c.channels & 1) {
      // With an extension, bit 3 of the input joins the extension shifted left by four, the result
      // is doubled and the low three bits are put back: input 9 with extension 1 gives 24 * 2 + 1
      // = 49. Encodings below 5 have no extension and report the plain 9.
      EXPECT_EQ(h.channelInput[0], extended ? ((8 | (1 << 4)) * 2 | 1) : 9);
      EXPECT_EQ(h.channelBWLimit[0], extended ? 1 : 0);
      // The divisor follows the width of the delivered sample, not of the encoded one. Encoding 1
      // therefore shares 32768 with the 16-bit encodings, as its values were already shifted to
      // full scale.
      EXPECT_FLOAT_EQ(h.channelScaling[0], 0.5f / (c.encoding == 3 || c.encoding == 7 ? 2147483648.0f : 32768.0f));
    }
    if (c.channels & 2) {
      EXPECT_EQ(h.channelInput[1], extended ? ((0 | (2 << 4)) * 2 | 5) : 5);
      EXPECT_EQ(h.channelBWLimit[1], extended ? 1 : 0);
    }
    EXPECT_EQ(h.triggerEnable, 1);
    EXPECT_EQ(h.triggerInput, 2);
    EXPECT_EQ(h.sequenceNumber, sequence);
    EXPECT_EQ(h.segmentNumber, 3u);
    EXPECT_EQ(h.blockNumber, 0u);
    EXPECT_EQ(h.totalSamples, length);
    EXPECT_EQ(h.dataTransferMode, 0);
    EXPECT_EQ(h.blockMarker, 1);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.sampleFormat, c.encoding == 3 || c.encoding == 7 ? 5 : 4);
    EXPECT_EQ(h.sampleCount, length);
    // Level 4 events come in the shorter form, so these fields are left out there. For encodings 1
    // to 3 they must read zero although the shot was given offsets and a segment total, and an
    // offset is reported only for an enabled channel.
    if (c.level != QV_API_VERSION_4) {
      EXPECT_EQ(h.channelOffset[0], extended && (c.channels & 1) ? 0.25 : 0.0);
      EXPECT_EQ(h.channelOffset[1], extended && (c.channels & 2) ? -0.75 : 0.0);
      EXPECT_EQ(h.totalSegments, extended ? 9u : 0u);
    }
  }
}

TEST_F(ScopeAssemblyTest, LevelOneEventsCarryChannelZeroAndNoSecondBlock) {
  connectAt(QV_API_VERSION_1);
  shot({{"encoding", 2}, {"channels", 3}, {"length", 1024}, {"dwords", 512}});
  auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].valueType, QV_VALUE_TYPE_SCOPE_WAVE_OLD);
  EXPECT_EQ(events[0].old->count, 1024u);
  EXPECT_EQ(events[0].old->scopeChannel, 0u);
  EXPECT_DOUBLE_EQ(events[0].old->dt, 1.0 / 60e6);
  EXPECT_EQ(events[0].old->bwLimit, 0u);
  // 1024 samples of both channels are 2048 interleaved values, and channel 0 holds the even
  // places. Level 1 events carry one channel, so sample i is all[2 * i].
  const auto all = ramp(2, 2048, 2);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(events[0].samples[i], all[2 * i]) << i;

  // A shot longer than one event: only its first block can be delivered.
  test::LogCapture log;
  shot({{"encoding", 2},
        {"channels", 1},
        {"length", 16384 * 130},
        {"dwords", 8192},
        {"frames_per_message", 8},
        {"sequence", 2}});
  // Asks for three events although one is expected, so that a second block slipping through would
  // be caught by the size check. The 130 frames come in messages of 8, and the 120 frames of the
  // first 15 messages are what fits.
  events = collect(3);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].old->count, 16384u * 120);
  EXPECT_TRUE(log.contains(logging::Severity::warning,
                           "API v1 doesn't support block transfer, not fitting scope data discarded."));
}

// Blocks are cut at message borders. Both carry transfer mode 1, and blockMarker is 1 only on the
// last, which is how a reader knows that the shot is complete.
TEST_F(ScopeAssemblyTest, LongShotIsSplitIntoNumberedBlocks) {
  const uint64_t spf = 16384;
  const uint64_t frames = 153;
  shot({{"encoding", 2}, {"channels", 1}, {"length", spf * frames}, {"dwords", 8192}, {"frames_per_message", 8}});
  const auto events = collect(2);
  ASSERT_EQ(events.size(), 2u);
  const auto all = ramp(2, spf * frames, 1);
  // 16 messages of 8 frames would pass the 2,096,960 samples of an event: the first block has 15.
  const uint64_t first = 120 * spf;
  EXPECT_EQ(events[0].head->blockNumber, 0u);
  EXPECT_EQ(events[0].head->blockMarker, 0);
  EXPECT_EQ(events[0].head->dataTransferMode, 1);
  EXPECT_EQ(events[0].head->sampleCount, first);
  // The first block ends 33 frames before the shot does: 33 * 16384 samples back from lastTS, then
  // one tick forward because the stamp marks the end of a period, so lastTS - 540671.
  EXPECT_EQ(events[0].head->timeStamp, lastTS - ((frames - 120) * spf - 1));
  EXPECT_TRUE(std::equal(events[0].samples.begin(), events[0].samples.end(), all.begin()));
  EXPECT_EQ(events[1].head->blockNumber, 1u);
  EXPECT_EQ(events[1].head->blockMarker, 1);
  EXPECT_EQ(events[1].head->dataTransferMode, 1);
  EXPECT_EQ(events[1].head->sampleCount, (frames - 120) * spf);
  EXPECT_TRUE(std::equal(events[1].samples.begin(), events[1].samples.end(), all.begin() + first));
}

// With two frames a message, losing frames 0 and 1 removes the first message entirely. The
// assembler has to learn from the first frame it does see, number 2, that 2048 samples are owed in
// front.
TEST_F(ScopeAssemblyTest, FramesMissingAtTheStartOfABlockBecomeZerosAndFlagTheGap) {
  shot({{"encoding", 2},
        {"length", 4096},
        {"dwords", 512},
        {"frames_per_message", 2},
        {"missing", boost::json::array{0, 1}}});
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  const auto all = ramp(2, 4096, 1);
  std::vector<int32_t> expected(2048, 0);
  expected.insert(expected.end(), all.begin() + 2048, all.end());
  EXPECT_EQ(events[0].samples, expected);
  EXPECT_EQ(events[0].head->flags, 1);
  EXPECT_EQ(events[0].head->blockMarker, 1);
}

TEST_F(ScopeAssemblyTest, FramesMissingInsideAMessageBecomeZerosAndFlagTheGap) {
  // Shots of four frames of 1,024 samples in one message, frames left out: the shot comes out whole at
  // once, zeros in the place of the lost frames and the gap flagged; the next shot follows as it is.
  const std::vector<std::vector<int>> cases = {{1}, {2}, {1, 2}};
  uint32_t sequence = 1;
  for (const auto& missing : cases) {
    SCOPED_TRACE(::testing::PrintToString(missing));
    boost::json::array left;
    for (int frame : missing) left.push_back(frame);
    shot({{"encoding", 2},
          {"length", 4096},
          {"dwords", 512},
          {"frames_per_message", 4},
          {"missing", left},
          {"total_frames", 4},
          {"sequence", sequence}});
    // A following shot with a new number shows that zeros and flags of the damaged one do not leak
    // into it. This is why sequence moves on by 2 per case.
    shot({{"encoding", 2}, {"length", 1024}, {"dwords", 512}, {"sequence", sequence + 1}});
    const auto events = collect(2);
    ASSERT_EQ(events.size(), 2u);
    std::vector<int32_t> expected = ramp(2, 4096, 1);
    for (int frame : missing) std::fill(expected.begin() + frame * 1024, expected.begin() + (frame + 1) * 1024, 0);
    EXPECT_EQ(events[0].head->sequenceNumber, sequence);
    EXPECT_EQ(events[0].samples, expected);
    EXPECT_EQ(events[0].head->flags, 1);
    EXPECT_EQ(events[0].head->blockMarker, 1);
    EXPECT_EQ(events[0].head->blockNumber, 0u);
    EXPECT_EQ(events[1].head->sequenceNumber, sequence + 1);
    EXPECT_EQ(events[1].samples, ramp(2, 1024, 1));
    EXPECT_EQ(events[1].head->flags, 0);
    sequence += 2;
  }
}

// A shot of four frames of 1,024 samples that loses frames at its start, in its middle or at its end, in
// one message or in a message per frame; at its end also by a shot counter that changes mid-shot (between
// messages or inside one), by a continuation that stays away, and by frames whose header declares another
// data size than they hold. The shot comes whole, zeros where its frames were lost, flagged, and the next
// shot as it is.
struct CutCase {
  const char* name;
  // Merged into the shot's parameters as they are. The counter and size faults leave no frame out
  // on the wire, so what they cost is listed separately in lost.
  boost::json::object fault;
  int framesPerMessage;
  // Frame indices expected as zeros in the first event. With a counter change at frame 2 these are
  // 2 and 3, as those frames then belong to another shot.
  std::vector<int> lost;
  bool nextShotEndsIt;  // else the shot waits out its continuation time-out
};

// Each case expects the cut shot first and then, where one is sent, an intact short shot. The
// cases without a following shot depend on the clock alone to release the pending samples.
TEST_F(ScopeAssemblyTest, AShotCutAtItsStartMiddleOrEndComesWholeWithZerosAndFlagged) {
  const CutCase cases[] = {
      {"first frame", {{"missing", {0}}}, 1, {0}, true},
      {"first frame, one message", {{"missing", {0}}}, 4, {0}, true},
      {"middle frames", {{"missing", {1, 2}}}, 1, {1, 2}, true},
      {"last frame", {{"missing", {3}}}, 1, {3}, true},
      {"last frame, one message", {{"missing", {3}}}, 4, {3}, true},
      {"last frame, nothing after", {{"missing", {3}}}, 1, {3}, false},
      {"last two frames", {{"missing", {2, 3}}}, 2, {2, 3}, true},
      {"continuation withheld", {{"stop_after", 1}}, 1, {1, 2, 3}, false},
      {"counter changed at frame 2", {{"sequence_change_at", 2}}, 1, {2, 3}, true},
      {"counter changed at frame 2, one message", {{"sequence_change_at", 2}}, 4, {2, 3}, true},
      {"counter changed at frame 3, two frames a message", {{"sequence_change_at", 3}}, 2, {3}, true},
      {"counter changed at frame 1, three frames a message", {{"sequence_change_at", 1}}, 3, {1, 2, 3}, true},
      {"header declaring another size", {{"declared_dwords", 256}}, 4, {0, 1, 2, 3}, true},
      {"header declaring no data", {{"declared_dwords", 0}}, 1, {0, 1, 2, 3}, true},
  };
  uint32_t sequence = 100;
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    boost::json::object params = c.fault;
    params["encoding"] = 2;
    params["length"] = 4096;
    params["dwords"] = 512;
    params["total_frames"] = 4;
    params["frames_per_message"] = c.framesPerMessage;
    params["sequence"] = sequence;
    // Kept because sequence is advanced below to the number of the following shot, while the log
    // message checked at the end names the damaged one.
    const uint32_t shotSequence = sequence;
    shot(params);
    if (c.nextShotEndsIt) {
      // A counter changed mid-shot makes the frames after it a shot of their own, which lost its front.
      sequence += c.fault.contains("sequence_change_at") ? 2 : 1;
      shot({{"encoding", 2}, {"length", 1024}, {"dwords", 512}, {"sequence", sequence}});
    } else {
      // Nothing may come out before the time-out. The clock then jumps 10.5 s, just past the 10 s
      // limit, and the next poll can release the shot.
      EXPECT_TRUE(collect(1, 3).empty());
      clockOffset_ += 10'500'000'000;
    }
    auto events = collect(c.nextShotEndsIt ? 2 : 1);
    if (c.fault.contains("sequence_change_at")) {
      // The frames after the change, whether in messages of their own or in the message where the counter
      // changed: a shot whose front was lost, zeros in its place and flagged.
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[1].head->sequenceNumber, sequence - 1);
      std::vector<int32_t> rest = ramp(2, 4096, 1);
      // The mirror image of the first event: with a change at frame 2, that one has zeros for
      // frames 2 and 3, and this one for frames 0 and 1.
      std::fill(rest.begin(), rest.begin() + c.lost.front() * 1024, 0);
      EXPECT_EQ(events[1].samples, rest);
      EXPECT_EQ(events[1].head->flags, 1);
      EXPECT_EQ(events[1].head->blockMarker, 1);
      // Takes the split-off shot out and fetches the following one in its place, so that the
      // checks below find the cut shot at index 0 and the intact one at index 1 in all cases.
      events.erase(events.begin() + 1);
      for (auto& more : collect(1)) events.push_back(std::move(more));
    }
    ASSERT_EQ(events.size(), c.nextShotEndsIt ? 2u : 1u);
    std::vector<int32_t> expected = ramp(2, 4096, 1);
    for (int frame : c.lost) std::fill(expected.begin() + frame * 1024, expected.begin() + (frame + 1) * 1024, 0);
    const auto& cut = events[0];
    EXPECT_EQ(cut.samples, expected);
    EXPECT_EQ(cut.head->flags, 1);
    EXPECT_EQ(cut.head->blockMarker, 1);
    EXPECT_EQ(cut.head->blockNumber, 0u);
    EXPECT_EQ(cut.head->totalSamples, 4096u);
    // The block ends where the shot's last sample would have been.
    EXPECT_EQ(cut.head->timeStamp, lastTS + 1);
    if (c.fault.contains("declared_dwords"))
      EXPECT_TRUE(log.contains(logging::Severity::error,
                               "The frames of scope shot " + std::to_string(shotSequence) + " of '" + wavePath +
                                   "' declare " + std::to_string(c.fault.at("declared_dwords").as_int64()) +
                                   " data words and hold 512: the shot comes as zeros, flagged."));
    if (c.nextShotEndsIt) {
      EXPECT_EQ(events[1].head->sequenceNumber, sequence);
      EXPECT_EQ(events[1].samples, ramp(2, 1024, 1));
      EXPECT_EQ(events[1].head->flags, 0);
    }
    ++sequence;
  }
}

TEST_F(ScopeAssemblyTest, TriggerBeforeTheFirstDeliveredSampleIsPaddedWithZeros) {
  test::LogCapture log;
  // Three frames of 1024 deliver 3072 of the 4096 samples asked for. The missing 1024 lie before
  // the first delivered sample, so the zeros go in front.
  shot({{"encoding", 2}, {"length", 4096}, {"dwords", 512}, {"total_frames", 3}});
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  std::vector<int32_t> expected(1024, 0);
  const auto all = ramp(2, 3072, 1);
  expected.insert(expected.end(), all.begin(), all.end());
  EXPECT_EQ(events[0].samples, expected);
  EXPECT_EQ(events[0].head->flags, 1);
  EXPECT_EQ(events[0].head->blockMarker, 1);
  EXPECT_TRUE(log.contains("(pre-)trigger position precedes the first returned sample by 1024 samples!"));
}

TEST_F(ScopeAssemblyTest, TriggerTwoToTheSixtyThirdTicksBeforeTheEndIsPaddedNotSkipped) {
  // The trigger lies 2^63 + 10 ticks before the last sample: far more samples than any shot delivers,
  // which the sample counts must hold without a signed overflow.
  test::LogCapture log;
  // Larger than the greatest signed 64-bit value, so the distance to a trigger at 0 fits only
  // unsigned arithmetic. The 1024 samples of the shot start at the trigger, while the first
  // delivered sample is at tick 2^63 - 2037, so none of the delivered ones falls inside and the
  // event is zeros throughout.
  const uint64_t last = (uint64_t{1} << 63) + 10;
  shot({{"encoding", 2}, {"length", 1024}, {"dwords", 512}, {"total_frames", 2}, {"last_ts", last}, {"trigger_ts", 0}});
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].samples, std::vector<int32_t>(1024, 0));
  EXPECT_EQ(events[0].head->triggerTimeStamp, 0u);
  EXPECT_TRUE(log.contains("(pre-)trigger position precedes the first returned sample by 9223372036854773771 samples!"))
      << "2^63 + 11 samples from the trigger to the end, less the 2048 delivered";
}

TEST_F(ScopeAssemblyTest, WithheldContinuationIsEmittedAfterTheTimeout) {
  test::LogCapture log;
  shot({{"encoding", 2}, {"length", 4096}, {"dwords", 512}, {"frames_per_message", 1}, {"stop_after", 2}});
  // Two of four frames have come, one per message. They must stay pending until the clock passes
  // the time-out, since the rest could still follow.
  EXPECT_TRUE(collect(1, 3).empty());
  clockOffset_ += 10'500'000'000;
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  // The frames that never came are zeros at the shot's end, flagged: the shot is whole.
  EXPECT_EQ(events[0].head->blockMarker, 1);
  EXPECT_EQ(events[0].head->flags, 1);
  std::vector<int32_t> expected = ramp(2, 2048, 1);
  expected.resize(4096, 0);
  EXPECT_EQ(events[0].samples, expected);
  EXPECT_TRUE(log.contains(logging::Severity::error,
                           "Scope continuation was not received within timeout (10s), returning pending samples."));
}

TEST_F(ScopeAssemblyTest, OneFrameShotWithBothChannels) {
  // 500 words hold 1000 values, 500 of each channel, so the single frame matches the length
  // exactly and nothing is cut. Such a shot is reported with transfer mode 3.
  shot({{"encoding", 2}, {"channels", 3}, {"length", 500}, {"dwords", 500}, {"total_frames", 1}});
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].head->sampleCount, 500u);
  EXPECT_EQ(events[0].head->dataTransferMode, 3);
  EXPECT_EQ(events[0].head->timeStamp, lastTS);
  EXPECT_EQ(events[0].samples, ramp(2, 1000, 2));
}

TEST_F(ScopeAssemblyTest, OneFrameShotShorterThanItsFrameHoldsExactlyItsLength) {
  struct Case {
    uint32_t length;
    int channels;  // enable mask
    int preTrigger;
    int rate;
  };
  // Frames of 512 samples: 512 of one channel or 256 of each of two.
  const Case cases[] = {{1, 1, 0, 0}, {255, 1, 100, 2}, {511, 2, 0, 0}, {1, 3, 0, 1}, {100, 3, 40, 0}, {255, 3, 0, 3}};
  uint32_t sequence = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + " mask " + std::to_string(c.channels));
    const int channelCount = c.channels == 3 ? 2 : 1;
    shot({{"encoding", 2},
          {"channels", c.channels},
          {"length", c.length},
          {"dwords", 256},
          {"pre_trigger", c.preTrigger},
          {"rate", c.rate},
          {"sequence", ++sequence}});
    const auto events = collect(1);
    ASSERT_EQ(events.size(), 1u);
    const auto& h = *events[0].head;
    EXPECT_EQ(h.totalSamples, c.length);
    EXPECT_EQ(h.sampleCount, c.length);
    EXPECT_EQ(h.dataTransferMode, 3);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.timeStamp, lastTS);
    // The shot is the frame's last samples: those from its trigger's place on.
    const auto all = ramp(2, 512, channelCount);
    // Length counts samples per channel, so two channels take twice as many values from the end:
    // length 100 with mask 3 gives values 312 to 511 of the 512.
    EXPECT_EQ(events[0].samples, std::vector<int32_t>(all.end() - c.length * channelCount, all.end()));
  }
}

TEST_F(ScopeAssemblyTest, BadFramesAreDroppedAndTheNextShotStillArrives) {
  struct Bad {
    boost::json::object params;
    const char* log;
  };
  const Bad cases[] = {
      {{{"encoding", 0}}, "Illegal length of scope frame. 4 frames will be ignored."},
      {{{"encoding", 4}}, "Detected invalid scope frame. 4 frames will be ignored."},
      {{{"encoding", 2}, {"dwords", 0}}, "Detected empty scope frame. 4 frames will be ignored."},
  };
  uint32_t sequence = 100;
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.log);
    // Created anew per case, so a message logged for an earlier bad shot cannot satisfy the check
    // of a later one.
    test::LogCapture log;
    boost::json::object params = bad.params;
    params["length"] = 4096;
    params["total_frames"] = 4;
    if (!params.contains("dwords")) params["dwords"] = 512;
    params["sequence"] = ++sequence;
    shot(params);
    EXPECT_TRUE(collect(1, 3).empty());
    EXPECT_TRUE(log.contains(logging::Severity::warning, bad.log));
  }
  // The number 7 is below those of the dropped shots, 101 to 103, so the good shot must be
  // accepted without its counter having to grow.
  shot({{"encoding", 2}, {"length", 1024}, {"dwords", 512}, {"sequence", 7}});
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].samples, ramp(2, 1024, 1));
}

TEST_F(ScopeAssemblyTest, HugeRateIsClampedInsteadOfShiftingPastTheWord) {
  // Shifting a 64-bit value by 64 or more is undefined in C++, so a rate of 255 has to be held at
  // 63, which gives a period of 2^63 ticks. With 1023 samples before the trigger, the trigger is
  // the last sample itself, and its distance from last_ts is zero at any rate.
  shot({{"encoding", 2}, {"length", 1024}, {"dwords", 512}, {"rate", 255}, {"last_ts", 0}, {"pre_trigger", 1023}});
  const auto events = collect(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_DOUBLE_EQ(events[0].head->dt, std::ldexp(1.0, 63) / 60e6);
}

}  // namespace
}  // namespace vexal
