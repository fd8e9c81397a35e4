// Appending polled events to nodes: per-type rules, loss detection, hole filling and sample loss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/qvData.h"
#include "nodes/qvNodeNone.h"
#include "nodes/support/EventBuilder.h"
#include "nodes/support/VectorBlocks.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using testing::EventBuilder;

constexpr const char* kDemodPath = "/dev1/demods/0/sample";
// The top bit alone, the smallest value that turns negative when its bits are read as int64_t.
constexpr uint64_t kHalf = uint64_t{1} << 63;

// Lays out 64 bytes per sample: the time stamp at offset 0 and a tenth of it at offset 8, where x
// is read. A stamp of 100 gives x = 10.0, which tells a real sample from a filled one. Only 16
// bytes of each sample are written, so the full size is set at the end.
EventBuilder demodEvent(const std::vector<uint64_t>& stamps, const char* path = kDemodPath) {
  EventBuilder b(QV_VALUE_TYPE_DEMOD_SAMPLE, static_cast<uint32_t>(stamps.size()), path);
  for (std::size_t i = 0; i < stamps.size(); ++i)
    b.put(i * 64, stamps[i]).put(i * 64 + 8, static_cast<double>(stamps[i]) / 10);
  b.size(stamps.size() * 64);
  return b;
}

// Returns the stamps from index `from` on, so that a test can look at the newest samples alone; an
// index at or past the end gives an empty list.
std::vector<uint64_t> stampsOf(const qvDataChunk<CoreDemodSample>& chunk, std::size_t from = 0) {
  std::vector<uint64_t> out;
  for (std::size_t i = from; i < chunk.samples.size(); ++i) out.push_back(chunk.samples[i].timestamp);
  return out;
}

// A demodulator node with one chunk and the poll's switches as given.
struct DemodNode {
  // Appending demodulator data needs an existing chunk, so one is made first. The three switches
  // are separate, and the tests combine them as needed.
  DemodNode(bool detect, bool fill, bool throwOnLoss = false) : node(true) {
    node.resizeChunks(1);
    node.setDetectLoss(detect);
    node.setFillHoles(fill);
    node.setThrowOnLoss(throwOnLoss);
  }
  qvDataChunk<CoreDemodSample>& chunk() { return node.lastDataChunk(); }
  void append(const std::vector<uint64_t>& stamps) { node.appendData(demodEvent(stamps).payload()); }
  /// One sample at `timestamp` already stored at the known rate, with a loss seen before it.
  void holdOneSampleAfterLoss(uint64_t timestamp, uint64_t minDelta) {
    // Puts the chunk straight into the state that earlier events would build up, with a known
    // interval and a loss on record. What the next append does then depends on its gap alone.
    auto& c = chunk();
    c.samples.emplace_back();
    c.samples.back().timestamp = timestamp;
    c.setLastTimestamp(timestamp);
    c.setMinDelta(minDelta);
    c.setDataLoss(true);
  }
  qvData<CoreDemodSample> node;
};

// The tables fill this by position, and with five bools in a row the compiler cannot catch a
// swapped pair. Keep the order when adding a flag, or change each row with it.
struct Flags {
  uint64_t minDelta;
  bool pending, dataLoss, blockLoss, rateChange, invalid;
  uint64_t last;
};

void expectFlags(const ContinuousTime& t, const Flags& f) {
  EXPECT_EQ(t.minDelta(), f.minDelta);
  EXPECT_EQ(t.deltaPending(), f.pending);
  EXPECT_EQ(t.dataLoss(), f.dataLoss);
  EXPECT_EQ(t.blockLoss(), f.blockLoss);
  EXPECT_EQ(t.rateChange(), f.rateChange);
  EXPECT_EQ(t.invalidDelta(), f.invalid);
  EXPECT_EQ(t.lastTimestamp(), f.last);
}

// One event of a time stamp sequence and the chunk state and new samples it must leave.
struct SequenceStep {
  std::vector<uint64_t> stamps;
  Flags after;
  // What this event alone added, fillers included: for {150, 160} after 120 with filling on, that
  // is {130, 140, 150, 160}.
  std::vector<uint64_t> appended;
};

struct SequenceCase {
  const char* name;
  bool detect, fill;
  // The steps run in order on one node, so the flags of a step build on those before it.
  std::vector<SequenceStep> steps;
};

class AppendSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(AppendSequence, GivesTheFlagsAndSamples) {
  const SequenceCase& c = GetParam();
  DemodNode n(c.detect, c.fill);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    // Taken before the append, because the chunk keeps growing from step to step and only the new
    // samples are compared.
    const std::size_t before = n.chunk().samples.size();
    n.append(c.steps[i].stamps);
    expectFlags(n.chunk(), c.steps[i].after);
    EXPECT_EQ(stampsOf(n.chunk(), before), c.steps[i].appended);
  }
}

// After 100, 110, 120 the interval is 10, and 150 comes 30 later, so loss is flagged. In the rate
// change row the boundary step of 40 is followed by two more of 40, which makes 40 the interval
// without a loss. A gap of 26 is off by 16: after the stored 110 it leaves a change pending,
// between 120 and 146 it passes. A gap of 45 is no multiple of 10, so nothing is filled, and the
// invalid mark outlasts the next regular event. The row names become test names and must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Demod, AppendSequence,
    ::testing::Values(
        SequenceCase{"RegularThenHole",
                     true,
                     false,
                     {{{100, 110, 120}, {10, false, false, false, false, false, 120}, {100, 110, 120}},
                      {{150, 160}, {10, false, true, true, false, false, 160}, {150, 160}}}},
        SequenceCase{"NoDetectionWithoutSwitches",
                     false,
                     false,
                     {{{100, 110, 120}, {0, false, false, false, false, false, 120}, {100, 110, 120}},
                      {{150, 160}, {0, false, false, false, false, false, 160}, {150, 160}}}},
        SequenceCase{"RateChangeConfirmedInsideTheEvent",
                     true,
                     false,
                     {{{40, 50, 60}, {10, false, false, false, false, false, 60}, {40, 50, 60}},
                      {{100, 140, 180}, {40, false, false, false, true, false, 180}, {100, 140, 180}}}},
        SequenceCase{"FillsAHoleOnceTheLossIsKnown",
                     true,
                     true,
                     {{{100, 110, 120}, {10, false, false, false, false, false, 120}, {100, 110, 120}},
                      {{150, 160}, {10, false, true, true, false, false, 160}, {130, 140, 150, 160}},
                      {{200, 210}, {10, false, true, true, false, false, 210}, {170, 180, 190, 200, 210}}}},
        // An off-grid gap keeps the real samples and marks the interval invalid.
        SequenceCase{"OffGridGapKeepsRealSamples",
                     true,
                     true,
                     {{{100, 110, 120}, {10, false, false, false, false, false, 120}, {100, 110, 120}},
                      {{150, 160}, {10, false, true, true, false, false, 160}, {130, 140, 150, 160}},
                      {{205, 215}, {10, false, true, true, false, true, 215}, {205, 215}},
                      {{225, 235}, {10, false, true, true, false, true, 235}, {225, 235}}}},
        SequenceCase{"BoundaryStepOfSixteenMismatches",
                     true,
                     false,
                     {{{100, 110}, {10, false, false, false, false, false, 110}, {100, 110}},
                      {{136}, {10, true, false, false, false, false, 136}, {136}}}},
        SequenceCase{"InnerStepOfSixteenMatches",
                     true,
                     false,
                     {{{100, 110}, {10, false, false, false, false, false, 110}, {100, 110}},
                      {{120, 146, 156}, {10, false, false, false, false, false, 156}, {120, 146, 156}}}},
        // Steps 2^63 apart differ from each other by 2^63 ticks, inside an event and at the boundary:
        // far more than 16, whatever a signed view of the difference would say.
        SequenceCase{"StepsDifferingByTwoToTheSixtyThirdMismatch",
                     true,
                     false,
                     {{{0, kHalf, kHalf}, {kHalf, true, false, false, false, false, kHalf}, {0, kHalf, kHalf}},
                      {{kHalf}, {0, false, false, false, true, false, kHalf}, {kHalf}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppendEquisampled, RateChangeInFillModeAppendsWithoutFilling) {
  DemodNode n(true, true);
  n.append({100, 110, 120});
  n.append({150, 160});       // hole: data loss, filled at once
  n.append({200, 240, 280});  // boundary 40 deviates, then confirmed as a new rate
  EXPECT_TRUE(n.chunk().rateChange());
  EXPECT_EQ(n.chunk().minDelta(), 40u);
  n.append({320});
  // 320 follows 280 by exactly the new interval of 40, yet the interval counts as invalid after
  // this append.
  EXPECT_TRUE(n.chunk().invalidDelta());
  // Ten samples come before: 100 to 160 in steps of 10, two of them filled, then 200, 240 and 280.
  // The gap from 160 to 200 got no fillers.
  EXPECT_EQ(stampsOf(n.chunk(), 10), (std::vector<uint64_t>{320}));
}

TEST(AppendEquisampled, HoleLimitFillsAtMost9999Samples) {
  DemodNode n(true, true);
  n.holdOneSampleAfterLoss(1000, 100);
  auto& c = n.chunk();
  // The gap is 20,000 steps of 100, so 19,999 samples are missing. Only the first 9,999 are filled
  // in, up to 1000 + 9,999 * 100 = 1,000,900, and a jump remains before the real sample.
  n.append({1000 + 2'000'000});
  ASSERT_EQ(c.samples.size(), 1u + 9999u + 1u);
  EXPECT_EQ(c.samples[1].timestamp, 1100u);
  // A filler has a valid time stamp but NaN as its value, while the real sample carries 2,001,000
  // / 10 = 200,100.
  EXPECT_TRUE(std::isnan(c.samples[1].x));
  EXPECT_EQ(c.samples[9999].timestamp, 1000u + 999'900u);
  EXPECT_EQ(c.samples.back().timestamp, 1000u + 2'000'000u);
  EXPECT_EQ(c.samples.back().x, 200100.0);
  // The stored last value is the event's own sample, not the last filler.
  EXPECT_EQ(n.node.storedLastValue().timestamp, 1000u + 2'000'000u);
}

TEST(AppendEquisampled, GoingBackInFillModeFillsNothing) {
  DemodNode n(true, true);
  n.holdOneSampleAfterLoss(1000, 8);
  auto& c = n.chunk();
  // Divided by 8 the gap is 2^61 - 2 steps, so a test for multiples alone would start to fill. The
  // backward step has to be told apart first; the sample is then stored as it came.
  n.append({1000 - 16});  // the unsigned gap 2^64 - 16 is a multiple of 8
  EXPECT_EQ(stampsOf(c), (std::vector<uint64_t>{1000, 984}));
  EXPECT_TRUE(c.invalidDelta());
}

TEST(AppendEquisampled, SampleLossThrowsAfterTheAppendThatFoundTheHoleOnly) {
  // Each event in turn, whether its append throws, and the samples of the chunk after it.
  struct Step {
    std::vector<uint64_t> stamps;
    bool throws;
    std::size_t samples;
  };
  const std::vector<Step> steps = {
      {{100, 110, 120}, false, 3},
      {{150, 160}, true, 5},   // 130 and 140 are missing: the appended samples stay
      {{170, 180}, false, 7},  // the chunk holds the loss, but this append found none
      {{}, false, 7},
      {{210, 220}, true, 9},  // a second hole
      {{230}, false, 10},
  };
  DemodNode n(true, false, true);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    // The samples are stored before the exception leaves appendData(), so a caller that catches it
    // has the data already and would double it by appending the event again.
    if (steps[i].throws)
      EXPECT_EQ(test::thrownText<QVAPISampleLoss>([&] { n.append(steps[i].stamps); }),
                "Sample loss in '/dev1/demods/0/sample' detected.");
    else
      EXPECT_NO_THROW(n.append(steps[i].stamps));
    EXPECT_EQ(n.chunk().samples.size(), steps[i].samples);
    // The second event sets the flag and the regular ones after it do not clear it, so the flag
    // cannot tell which append found a hole.
    EXPECT_EQ(n.chunk().dataLoss(), i >= 1);
  }
}

TEST(AppendEquisampled, FillingWithThrowThrowsForTheHoleItFills) {
  // Detection is off here: filling alone is enough for the hole to be found and, with throwOnLoss,
  // reported.
  DemodNode n(false, true, true);
  n.append({100, 110, 120});
  EXPECT_THROW(n.append({150, 160}), QVAPISampleLoss);
  // 130 and 140 are in place although the append threw, so filling also comes before the
  // exception.
  EXPECT_EQ(stampsOf(n.chunk()), (std::vector<uint64_t>{100, 110, 120, 130, 140, 150, 160}));
  EXPECT_NO_THROW(n.append({170}));
}

TEST(AppendEquisampled, EmptyLastChunkContinuesThePreviousOne) {
  DemodNode n(true, false);
  n.append({100, 110, 120});
  // From here chunk() returns the new, empty chunk, and the gap of 30 between 120 and 150 falls
  // between two chunks.
  n.node.growBy(1);
  n.append({150, 160});
  const auto& c = n.chunk();
  EXPECT_EQ(c.minDelta(), 10u);
  EXPECT_EQ(c.lastTimestamp(), 160u);
  EXPECT_FALSE(c.dataLoss());  // the boundary is only checked against samples of the chunk itself
  EXPECT_EQ(stampsOf(c), (std::vector<uint64_t>{150, 160}));
}

TEST(AppendEquisampled, NodeWithoutChunkFailsEvenForAnEmptyEvent) {
  qvData<CoreDemodSample> node(true);
  // The event has no samples and still fails, so the chunk is looked up whatever the count. Async
  // replies differ: with no values they do not need a chunk.
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { node.appendData(demodEvent({}).payload()); }),
            "Accessing last data chunk on empty data.");
}

TEST(AppendEquisampled, CountBeyondTheDataIsRefused) {
  DemodNode n(false, false);
  auto event = demodEvent({100, 110});
  // Two samples make 128 bytes, while a count of 3 asks for 192. The check has to come before the
  // first copy, since not even the two samples that are present may be stored.
  event.event().count = 3;
  EXPECT_THROW(n.node.appendData(event.payload()), QVAPIException);
  EXPECT_TRUE(n.chunk().samples.empty());
}

TEST(AppendData, BareDoublesAndIntegersGetTimestampZero) {
  qvData<CoreDouble> doubles(false);
  doubles.resizeChunks(1);
  // 77 is a marker: bare values bring no time, so their samples get 0 and the chunk's last time
  // stamp must stay as it was.
  doubles.lastDataChunk().setLastTimestamp(77);
  EventBuilder d(QV_VALUE_TYPE_DOUBLE_DATA, 2, "/dev1/d");
  d.put(0, 1.5).put(8, 2.5);
  doubles.appendData(d.payload());
  ASSERT_EQ(doubles.lastDataChunk().samples.size(), 2u);
  EXPECT_EQ(doubles.lastDataChunk().samples[0].value, 1.5);
  EXPECT_EQ(doubles.lastDataChunk().samples[1].timestamp, 0u);
  EXPECT_EQ(doubles.lastDataChunk().lastTimestamp(), 77u);
  EXPECT_EQ(doubles.storedLastValue().value, 2.5);
  EXPECT_EQ(doubles.path(), "/dev1/d");

  qvData<CoreInteger> ints(false);
  ints.resizeChunks(1);
  EventBuilder i(QV_VALUE_TYPE_INTEGER_DATA, 2, "/dev1/i");
  // Bare integers take 8 bytes each and are signed, which the -3 checks.
  i.put(0, int64_t{5}).put(8, int64_t{-3});
  ints.appendData(i.payload());
  ASSERT_EQ(ints.lastDataChunk().samples.size(), 2u);
  EXPECT_EQ(ints.lastDataChunk().samples[0].value, 5);
  EXPECT_EQ(ints.lastDataChunk().samples[1].value, -3);
  EXPECT_EQ(ints.lastDataChunk().samples[1].timestamp, 0u);
}

TEST(AppendData, TimestampedDoublesStoreTheLastTimestampPlainly) {
  qvData<CoreDouble> node(false);
  node.resizeChunks(1);
  // 500 lies after both stamps of the event, so the last time stamp moves backwards to 20.
  node.lastDataChunk().setLastTimestamp(500);
  EventBuilder d(QV_VALUE_TYPE_DOUBLE_DATA_TS, 2, "/dev1/d");
  d.put(0, uint64_t{10}).put(8, 1.0).put(16, uint64_t{20}).put(24, 2.0);
  node.appendData(d.payload());
  EXPECT_EQ(node.lastDataChunk().lastTimestamp(), 20u);  // no warning, no check
  EXPECT_EQ(node.storedLastValue().timestamp, 20u);
}

TEST(AppendData, EquisampledDoublesDetectHoles) {
  qvData<CoreDouble> node(true);
  // This switch and setDetectLoss() are both on, unlike in the test before. The first event gives
  // an interval of 10, then 50 follows 20 by 30.
  node.setEquisampled(true);
  node.resizeChunks(1);
  node.setDetectLoss(true);
  EventBuilder a(QV_VALUE_TYPE_DOUBLE_DATA_TS, 2, "/dev1/d");
  a.put(0, uint64_t{10}).put(8, 1.0).put(16, uint64_t{20}).put(24, 2.0);
  node.appendData(a.payload());
  EventBuilder b(QV_VALUE_TYPE_DOUBLE_DATA_TS, 2, "/dev1/d");
  b.put(0, uint64_t{50}).put(8, 1.0).put(16, uint64_t{60}).put(24, 2.0);
  node.appendData(b.payload());
  EXPECT_TRUE(node.lastDataChunk().dataLoss());
}

TEST(AppendData, ForeignPathIsRefusedAndNothingAppended) {
  DemodNode n(false, false);
  // The first event gives the node its path. The next one differs only in the demodulator number
  // and is refused before its sample is stored.
  n.append({100});
  EXPECT_THROW(n.node.appendData(demodEvent({110}, "/dev1/demods/1/sample").payload()), QVException);
  EXPECT_EQ(n.chunk().samples.size(), 1u);
}

TEST(AppendData, OldTreeChangesCountEventsInTheLastTimestamp) {
  qvData<CoreTreeChange> node(false);
  node.resizeChunks(1);
  // These events carry no values, so the last time stamp serves as a counter: each append adds
  // one, from 0 to 1 to 2.
  node.appendData(EventBuilder(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, 0, "/zi/tree").payload());
  node.appendData(EventBuilder(QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD, 0, "/zi/tree").payload());
  EXPECT_EQ(node.lastDataChunk().lastTimestamp(), 2u);
  EXPECT_TRUE(node.lastDataChunk().samples.empty());
}

TEST(AppendData, ScopeNodesRefuseOtherEventsOnlyWhenTheyCarryValues) {
  qvData<CoreScopeWave> node(false);
  node.resizeChunks(1);
  // Without values the foreign type is let through, and the chunk has room for at least 100
  // samples afterwards.
  node.appendData(EventBuilder(QV_VALUE_TYPE_DEMOD_SAMPLE, 0, "/dev1/scopes/0/wave").payload());
  EXPECT_GE(node.lastDataChunk().samples.capacity(), 100u);
  EXPECT_EQ(test::thrownText<QVException>([&] {
              // size(64) supplies the whole sample that a count of 1 promises, so the refusal is
              // about the type and not about missing bytes.
              node.appendData(EventBuilder(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, "/dev1/scopes/0/wave").size(64).payload());
            }),
            "Attempt to append non-scope event to scope data");
  EXPECT_TRUE(node.lastDataChunk().samples.empty());
}

TEST(AppendData, ResultWavesIgnoreEveryEvent) {
  qvData<CoreSweeperWave> node(false);
  // The node has no chunk, which would make a demodulator node throw. Here the event is dropped
  // before it can set the path or ask for a chunk.
  node.appendData(demodEvent({1}).payload());
  EXPECT_TRUE(node.path().empty());
  EXPECT_EQ(node.chunkCount(), 0u);
}

TEST(AppendData, BaseAndNullNodesRefuseData) {
  qvNodeNone none(false);
  try {
    none.appendData(demodEvent({1}).payload());
    // Reached only if appendData() returns, so a missing exception fails the test.
    FAIL();
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Cannot assign data to qvNode.");
  }
}

TEST(AppendData, VectorNodeMakesItsFirstChunkWhenAValueCompletes) {
  using testing::BlockSpec;
  qvData<CoreVectorData> node(false);
  // Each block brings 4 of the 8 elements, the second starting at element 4. After the first the
  // value is incomplete, so nothing is stored yet. No resizeChunks() is needed, unlike for the
  // string nodes.
  BlockSpec first{0, 8, 0, 4, 0, QV_VECTOR_ELEMENT_TYPE_UINT8, 0, 1, 1000, testing::iota(4)};
  node.appendData(testing::blockEvent(first).payload());
  EXPECT_EQ(node.chunkCount(), 0u);
  BlockSpec second{1, 8, 4, 4, 0, QV_VECTOR_ELEMENT_TYPE_UINT8, 0, 1, 1000, testing::iota(4, 4)};
  node.appendData(testing::blockEvent(second).payload());
  ASSERT_EQ(node.chunkCount(), 1u);
  ASSERT_EQ(node.lastDataChunk().samples.size(), 1u);
  EXPECT_EQ(node.lastDataChunk().samples[0].elementCount(), 8u);
  EXPECT_EQ(node.lastDataChunk().lastTimestamp(), 1000u);
  EXPECT_EQ(node.storedLastValue().timestamp, 0u);  // the next value starts afresh
}

TEST(AppendData, StringsTakeOneRecordWhateverTheCount) {
  qvData<CoreString> stamped(false);
  stamped.resizeChunks(1);
  stamped.lastDataChunk().setLastTimestamp(900);
  // The count is 0 here and 1 for the plain string below, and each event gives one record. The
  // text's length is a field of its own, at offset 8 behind the time stamp or at 0 without one.
  EventBuilder withTs(QV_VALUE_TYPE_BYTE_ARRAY_TS, 0, "/dev1/s");
  withTs.put(0, uint64_t{500}).put(8, uint32_t{2}).bytes(12, "hi", 2);
  stamped.appendData(withTs.payload());  // earlier than last_timestamp: warned about, stored all the same
  ASSERT_EQ(stamped.lastDataChunk().samples.size(), 1u);
  EXPECT_EQ(stamped.lastDataChunk().samples[0].value, "hi");
  EXPECT_EQ(stamped.lastDataChunk().lastTimestamp(), 500u);
  EXPECT_EQ(stamped.storedLastValue().value, "hi");

  qvData<std::string> plain(false);
  plain.resizeChunks(1);
  EventBuilder bare(QV_VALUE_TYPE_BYTE_ARRAY, 1, "/dev1/s");
  bare.put(0, uint32_t{3}).bytes(4, "abc", 3);
  plain.appendData(bare.payload());
  EXPECT_EQ(plain.lastDataChunk().samples, SampleVector<std::string>{"abc"});
  EXPECT_EQ(plain.lastDataChunk().lastTimestamp(), 0u);
  qvData<std::string> noChunk(false);
  // A plain string node does not make its first chunk itself, in contrast to a vector node.
  EXPECT_THROW(noChunk.appendData(bare.payload()), QVAPIException);
}

TEST(AppendData, TreeChangesAsyncRepliesAndWaves) {
  qvData<CoreTreeChange> changes(false);
  changes.resizeChunks(1);
  EventBuilder tree(QV_VALUE_TYPE_TREE_CHANGE_DATA, 2, "/zi/tree");
  // Records lie 48 bytes apart, with the time stamp at 0, a 32-bit field at 8 and the name at 12.
  // The second record therefore starts at 48 and its name at 60.
  tree.put(0, uint64_t{7})
      .put(8, uint32_t{1})
      .bytes(12, "a", 1)
      .put(48, uint64_t{8})
      .put(56, uint32_t{0})
      .bytes(60, "b", 1);
  // The last name ends at byte 61, so the size is raised to two full records, 2 * 48 = 96.
  tree.size(96);
  changes.appendData(tree.payload());
  ASSERT_EQ(changes.lastDataChunk().samples.size(), 2u);
  EXPECT_EQ(changes.lastDataChunk().samples[1].name, "b");
  EXPECT_EQ(changes.lastDataChunk().lastTimestamp(), 8u);

  qvData<CoreAsyncReply> replies(false);
  EventBuilder none(QV_VALUE_TYPE_ASYNC_REPLY, 0, "/dev1/async");
  replies.appendData(none.payload());  // no values: the missing chunk is never asked for
  replies.resizeChunks(1);
  EventBuilder reply(QV_VALUE_TYPE_ASYNC_REPLY, 1, "/dev1/async");
  // The command sits at offset 16, and the size is set to 24 because the bytes written end at 18.
  reply.put(0, uint64_t{33}).put(16, uint16_t{4}).size(24);
  replies.appendData(reply.payload());
  EXPECT_EQ(replies.lastDataChunk().samples.at(0).command, 4u);
  EXPECT_EQ(replies.lastDataChunk().lastTimestamp(), 33u);
  EXPECT_EQ(replies.storedLastValue().timestamp, 33u);
}

// The block copy of records whose layout is the wire layout must give what the field decoders give.
template <typename T>
class AppendBlockCopy : public ::testing::Test {};
using WireRecords =
    ::testing::Types<CoreDemodSample, CoreAuxInSample, CoreImpedanceSample, CoreCounterSample, CoreDouble, CoreInteger>;
// A type added to the list needs kEventStride, a constructor from payload and index, and its time
// stamp in the first 8 bytes of the record, since the test relies on all three.
TYPED_TEST_SUITE(AppendBlockCopy, WireRecords);

TYPED_TEST(AppendBlockCopy, MatchesTheFieldDecoders) {
  EventBuilder b(QV_VALUE_TYPE_DOUBLE_DATA_TS, 3, "/dev1/x");
  // Gives the bytes 11, 48, 85 and so on. As 37 is odd, a value comes back only after 256 bytes,
  // so a shifted or swapped field shows up.
  for (std::size_t i = 0; i < 3 * TypeParam::kEventStride; ++i) b.put(i, static_cast<uint8_t>(i * 37 + 11));
  // Written after the pattern, which would otherwise overwrite it. The stamps 100, 110 and 120
  // give the node an even step, where pattern bytes would make wild jumps.
  for (std::size_t i = 0; i < 3; ++i) b.put(i * TypeParam::kEventStride, uint64_t{100 + 10 * i});
  qvData<TypeParam> node(false);
  node.setEquisampled(true);
  node.resizeChunks(1);
  node.appendData(b.payload());
  const auto& samples = node.lastDataChunk().samples;
  ASSERT_EQ(samples.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const TypeParam decoded(b.payload(), i);
    // Compares bytes and not values, because the pattern can form a NaN, which is unequal to
    // itself. Padding would be compared too, so a record type that has any could fail here with
    // each field correct.
    EXPECT_EQ(std::memcmp(&samples[i], &decoded, sizeof(TypeParam)), 0) << "element " << i;
  }
}

}  // namespace
}  // namespace vexal
