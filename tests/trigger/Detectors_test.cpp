// The detection rules against sample sequences: trigger times (interpolated and exact), bits, the
// shared steps (start delay, holdoff, level search) and the two limit rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"
#include "trigger/LevelTriggers.h"
#include "trigger/StateTriggers.h"
#include "trigger/TriggerSettings.h"
#include "trigger/support/TriggerEvents.h"

namespace vexal {
namespace {

using test::demod;
using test::demodSeries;

// A time base under which seconds and ticks convert exactly: 1024 ticks per second.
constexpr double kTimeBase = 1.0 / 1024;
constexpr uint64_t kNoLimit = 1000;

class Detectors : public ::testing::Test {
 protected:
  Detectors() {
    settings.source = 0;
    settings.delay = 0.0;
    settings.holdoffTime = 0.0;
  }

  template <typename Detector, typename Record>
  TriggerList feed(Detector& detector, uint32_t valueType, const std::vector<Record>& records,
                   uint64_t maxEvents = kNoLimit, uint64_t timestamp = 0) {
    TriggerList triggers;
    detector.process(events.make(valueType, records), triggers, maxEvents, timestamp);
    return triggers;
  }

  template <typename Detector>
  TriggerList feedDemod(const std::vector<double>& values, uint64_t t0 = 100, uint64_t dt = 10, uint32_t trigger = 0) {
    Detector detector(kTimeBase, &settings);
    return feed(detector, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries(values, t0, dt, trigger));
  }

  TriggerSettings settings{0};
  test::TriggerEventBuffer events;
};

using Edge = qvAnalogTrigger<CoreDemodSample>;

TEST_F(Detectors, EdgeWithHysteresisFiresOnceUntilTheSignalFallsBelowLevelMinusHysteresis) {
  settings.setHysteresis(0.125);
  // The second rise does not fire: the signal never went below -0.125 in between.
  EXPECT_EQ(feedDemod<Edge>({-0.25, 0.0625, -0.0625, 0.0625}, 100, 10, 0x24), (TriggerList{{108, 0x24}}));
}

TEST_F(Detectors, BothEdgesWithoutHysteresisFireAtEverySignChangeInterpolated) {
  settings.edge = 3;
  settings.setHysteresis(0.0);
  EXPECT_EQ(feedDemod<Edge>({-1, 1, -1, 1}), (TriggerList{{105, 0}, {115, 0}, {125, 0}}));
}

TEST_F(Detectors, ASampleExactlyAtTheLevelFiresOnlyWithTheNextPositiveOne) {
  EXPECT_EQ(feedDemod<Edge>({-1, 0, 1}), (TriggerList{{110, 0}}));
  settings.level = 0.5;
  EXPECT_EQ(feedDemod<Edge>({0.25, 0.5, 0.75}), (TriggerList{{110, 0}}));
}

TEST_F(Detectors, ExactGridModeTakesTheTimeOfTheFirstSamplePastTheCrossing) {
  settings.gridMode = 4;
  EXPECT_EQ(feedDemod<Edge>({-1, -0.5, 3}), (TriggerList{{120, 0}}));
  settings.gridMode = 2;
  // Interpolated: -0.5 at 110 and 3 at 120 cross zero at 110 + 10 * 0.5 / 3.5, truncated.
  EXPECT_EQ(feedDemod<Edge>({-1, -0.5, 3}), (TriggerList{{111, 0}}));
}

TEST_F(Detectors, TheFirstSampleOfANewDetectorNeverFires) {
  settings.edge = 3;
  for (const double v : {-1.0, 0.0, 1.0}) EXPECT_TRUE(feedDemod<Edge>({v}).empty()) << v;
  settings.eventcountMode = 2;
  qvEventCountTrigger<CoreCounterSample> counter(kTimeBase, &settings);
  EXPECT_TRUE(feed(counter, QV_VALUE_TYPE_COUNTER_SAMPLE, std::vector<QVCounterSample>{{100, 7, 0}}).empty());
  qvChangeTrigger<double> change(kTimeBase, &settings);
  EXPECT_TRUE(feed(change, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{5.0}).empty());
}

TEST_F(Detectors, HoldoffTimeDropsCrossingsTooSoonAfterAnAcceptedTrigger) {
  settings.edge = 3;
  settings.holdoffTime = 0.2;  // 204 ticks
  Edge detector(kTimeBase, &settings);
  const TriggerList triggers = feed(detector, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries({-1, 1, -1, 1, -1}, 0, 100));
  EXPECT_EQ(triggers, (TriggerList{{50, 0}, {250, 0}}));
  EXPECT_EQ(detector.skipped(), 1u) << "the crossing at 450 is 200 ticks after 250";
  EXPECT_TRUE(detector.triggered());
}

TEST_F(Detectors, HoldoffCountSkipsCandidatesAndThenWaitsForTheHoldoffTime) {
  settings.edge = 3;
  settings.holdoffCount = 2;
  EXPECT_EQ(feedDemod<Edge>({-1, 1, -1, 1, -1, 1}, 0, 100), (TriggerList{{50, 0}, {350, 0}}));
  settings.holdoffTime = 0.5;  // 512 ticks
  // 150 and 250 are counted; the holdoff time runs from the trigger (50) to the sample that makes a
  // candidate: the samples at 400 and 500 are too soon, the one at 600 is not (its crossing is at 550).
  EXPECT_EQ(feedDemod<Edge>({-1, 1, -1, 1, -1, 1, -1, 1}, 0, 100), (TriggerList{{50, 0}, {550, 0}}));
}

TEST_F(Detectors, ANegativeDelayIgnoresTheFirstSecondsOfANewDetector) {
  settings.edge = 3;
  settings.delay = -0.5;  // 512 ticks from the first sample at 1000
  EXPECT_EQ(feedDemod<Edge>({-1, 1, -1, 1, -1, 1, -1, 1}, 1000, 100), (TriggerList{{1650, 0}}));
  settings.delay = 0.25;
  EXPECT_EQ(feedDemod<Edge>({-1, 1}, 1000, 100), (TriggerList{{1050, 0}}));
  Edge detector(kTimeBase, &settings);
  settings.delay = -0.5;
  EXPECT_TRUE(detector.isInStartDelay(1000));
  EXPECT_TRUE(detector.isInStartDelay(1512));
  EXPECT_FALSE(detector.isInStartDelay(1513));
  EXPECT_FALSE(detector.isInStartDelay(1000)) << "once over, the start delay stays over";
}

TEST_F(Detectors, LevelSearchFindsMidpointAndHysteresisFromTheSwing) {
  struct Case {
    int64_t type;
    int64_t edge;
    double level;
    double hysteresis;
  };
  // Level detectors search over 0.1 s (102 ticks) of the signal swinging between 1 and 3.
  for (const Case& c : {Case{1, 1, 2.0, 0.2}, Case{1, 2, 2.0, 0.2}, Case{1, 3, 2.0, 0.4}, Case{4, 1, 0.0, 0.2}}) {
    settings.type = c.type;
    settings.edge = c.edge;
    settings.findlevel = true;
    Edge detector(kTimeBase, &settings);
    std::vector<double> swing;
    for (int i = 0; i < 20; ++i) swing.push_back(i % 2 == 0 ? 1.0 : 3.0);
    EXPECT_TRUE(feed(detector, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries(swing)).empty())
        << "no triggers while searching";
    ASSERT_TRUE(detector.takeFoundLevel());
    EXPECT_DOUBLE_EQ(detector.foundLevel(), c.level);
    EXPECT_DOUBLE_EQ(detector.foundHysteresis(), c.hysteresis);
    EXPECT_FALSE(detector.takeFoundLevel()) << "taking a result starts a new search";
  }
  // Too short a stretch finds nothing yet.
  settings.type = 1;
  Edge shortSearch(kTimeBase, &settings);
  feed(shortSearch, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries({1, 3, 1}));
  EXPECT_FALSE(shortSearch.takeFoundLevel());
  // The tracking kinds compare with the tracked average: without a filter the distance is 0.
  settings.type = 4;
  qvTrackingEdgeTrigger<CoreDemodSample> tracking(kTimeBase, &settings);
  std::vector<double> swing(20, 1.0);
  for (std::size_t i = 0; i < swing.size(); i += 2) swing[i] = 3.0;
  feed(tracking, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries(swing));
  ASSERT_TRUE(tracking.takeFoundLevel());
  EXPECT_EQ(tracking.foundLevel(), 0.0);
  EXPECT_EQ(tracking.foundHysteresis(), 0.0);
  // Detectors without a level report level 0 at once.
  qvChangeTrigger<double> change(kTimeBase, &settings);
  feed(change, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{1.0});
  ASSERT_TRUE(change.takeFoundLevel());
  EXPECT_EQ(change.foundLevel(), 0.0);
  settings.findlevel = false;
  EXPECT_FALSE(change.takeFoundLevel()) << "only while a search is asked for";
}

TEST_F(Detectors, PulseWidthMustLieAboveTheMinimumAndAtMostTheMaximum) {
  settings.type = 3;
  settings.pulseMin = 2 * kTimeBase;
  settings.pulseMax = 4 * kTimeBase;
  struct Case {
    int64_t edge;
    double sign;  // +1 a positive pulse, -1 a negative one
    int width;    // ticks from the first sample beyond the level to the first one back
    bool fires;
  };
  for (const Case& c : {Case{1, 1, 2, false}, Case{1, 1, 3, true}, Case{1, 1, 4, true}, Case{1, 1, 5, false},
                        Case{1, -1, 3, false}, Case{2, -1, 3, true}, Case{2, 1, 3, false}, Case{3, -1, 4, true}}) {
    settings.edge = c.edge;
    std::vector<double> values{-c.sign};
    values.insert(values.end(), c.width, c.sign);
    values.push_back(-c.sign);
    values.push_back(-c.sign);
    const TriggerList triggers = feedDemod<qvPulseTrigger<CoreDemodSample>>(values, 0, 1, 0x8);
    // The trigger time is the interpolated end of the pulse: half a tick after its last sample, truncated.
    const TriggerList expected = c.fires ? TriggerList{{static_cast<uint64_t>(c.width), 0x8}} : TriggerList{};
    EXPECT_EQ(triggers, expected) << "edge " << c.edge << " sign " << c.sign << " width " << c.width;
  }
}

TEST_F(Detectors, TrackingEdgeComparesTheDistanceFromTheTrackedAverage) {
  // Without a filter the tracked average is the signal itself: nothing ever departs from it.
  settings.type = 4;
  EXPECT_TRUE(feedDemod<qvTrackingEdgeTrigger<CoreDemodSample>>({-1, 1, -1, 1}).empty());
  settings.level = -0.5;
  // Level below the average: the distance (+0.5) is positive from the start and never crosses.
  EXPECT_TRUE(feedDemod<qvTrackingEdgeTrigger<CoreDemodSample>>({-1, 1, -1, 1}).empty());
}

TEST_F(Detectors, DigitalFiresWhenTheMaskedPatternBecomesOrStopsBeingTheTarget) {
  settings.type = 2;
  settings.bits = 0b101;
  settings.bitmask = 0b111;
  const auto run = [&](const std::vector<uint32_t>& dio) {
    std::vector<QVDemodSample> samples;
    for (std::size_t i = 0; i < dio.size(); ++i) samples.push_back(demod(100 + 10 * i, 0.0, 0x40 + i, dio[i]));
    qvDigitalTrigger<CoreDemodSample> detector(kTimeBase, &settings);
    return feed(detector, QV_VALUE_TYPE_DEMOD_SAMPLE, samples);
  };
  settings.edge = 1;
  EXPECT_EQ(run({0b001, 0b101, 0b111}), (TriggerList{{110, 0x41}}));
  EXPECT_EQ(run({0b101, 0b101}), TriggerList{}) << "the first sample never fires";
  settings.edge = 2;
  EXPECT_EQ(run({0b001, 0b101, 0b111}), (TriggerList{{120, 0x42}}));
  settings.edge = 3;
  EXPECT_EQ(run({0b001, 0b101, 0b1101, 0b111}), (TriggerList{{110, 0x41}, {130, 0x43}}))
      << "bits outside the mask do not count";
  settings.edge = 1;
  qvDigitalTrigger<CoreDioSample> dio(kTimeBase, &settings);
  EXPECT_EQ(feed(dio, QV_VALUE_TYPE_DIO_SAMPLE, std::vector<QVDIOSample>{{5, 0b000, 0}, {6, 0b101, 0}}),
            (TriggerList{{6, 0}}))
      << "DIO samples carry no trigger bits";
}

TEST_F(Detectors, HardwareFiresWhenTheSelectedLineGoesHighOrLow) {
  settings.type = 6;
  settings.hwtrigsource = 0x4;
  const auto run = [&](const std::vector<uint32_t>& lines) {
    std::vector<QVDemodSample> samples;
    for (std::size_t i = 0; i < lines.size(); ++i) samples.push_back(demod(100 + i, 0.0, lines[i]));
    qvHWTrigger<CoreDemodSample> detector(kTimeBase, &settings);
    return feed(detector, QV_VALUE_TYPE_DEMOD_SAMPLE, samples);
  };
  settings.edge = 1;
  EXPECT_EQ(run({0, 4, 5, 1, 0xC}), (TriggerList{{101, 4}, {104, 0xC}}));
  settings.edge = 2;
  EXPECT_EQ(run({0, 4, 5, 1, 0xC}), (TriggerList{{103, 1}}));
  settings.edge = 1;
  qvHWTrigger<CoreTriggerSample> stream(kTimeBase, &settings);
  std::vector<QVTriggerSample> samples{{7, 0, 0x0, 0, 0, 0, 0}, {8, 0, 0x6, 0, 0, 0, 0}};
  EXPECT_EQ(feed(stream, QV_VALUE_TYPE_TRIGGER_SAMPLE, samples), (TriggerList{{8, 0x6}}));
  qvHWTrigger<CoreCounterSample> counter(kTimeBase, &settings);
  EXPECT_EQ(feed(counter, QV_VALUE_TYPE_COUNTER_SAMPLE, std::vector<QVCounterSample>{{1, 0, 0}, {2, 0, 4}}),
            (TriggerList{{2, 4}}));
}

TEST_F(Detectors, EventCountFiresOnEveryCounterSampleOrOnIncrements) {
  settings.type = 8;
  const std::vector<QVCounterSample> samples{{10, 5, 1}, {20, 5, 2}, {30, 6, 3}, {40, 8, 4}};
  settings.eventcountMode = 2;
  qvEventCountTrigger<CoreCounterSample> increments(kTimeBase, &settings);
  EXPECT_EQ(feed(increments, QV_VALUE_TYPE_COUNTER_SAMPLE, samples), (TriggerList{{30, 3}, {40, 4}}));
  settings.eventcountMode = 1;
  qvEventCountTrigger<CoreCounterSample> every(kTimeBase, &settings);
  EXPECT_EQ(feed(every, QV_VALUE_TYPE_COUNTER_SAMPLE, samples).size(), 4u);
  settings.eventcountMode = 3;
  qvEventCountTrigger<CoreCounterSample> none(kTimeBase, &settings);
  EXPECT_TRUE(feed(none, QV_VALUE_TYPE_COUNTER_SAMPLE, samples).empty());
}

TEST_F(Detectors, ChangeFiresOnRisesAndFallsOfScalarsAtTheCallersTime) {
  settings.type = 5;
  settings.edge = 1;
  qvChangeTrigger<double> rises(kTimeBase, &settings);
  EXPECT_EQ(feed(rises, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{1, 2, 2, 1, 3}, kNoLimit, 777),
            (TriggerList{{777, 0}, {777, 0}}));
  settings.edge = 2;
  // Time-stamped integers: the value is the second field; the detector uses the caller's time.
  qvChangeTrigger<int64_t> falls(kTimeBase, &settings);
  const std::vector<QVIntegerDataTS> stamped{{1, 9}, {2, 7}, {3, 8}};
  EXPECT_EQ(feed(falls, QV_VALUE_TYPE_INTEGER_DATA_TS, stamped, kNoLimit, 55), (TriggerList{{55, 0}}));
}

TEST_F(Detectors, LevelKindsAppendWhileTheListHoldsAtMostMaxEventsOtherKindsStopAtMaxEvents) {
  settings.edge = 3;
  // The list held 2 entries (not more) before the third append; the fourth is dropped, and
  // processing continues to the end of the event.
  Edge edge(kTimeBase, &settings);
  EXPECT_EQ(feed(edge, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries({-1, 1, -1, 1, -1, 1}), 2).size(), 3u);
  EXPECT_EQ(edge.lastTriggerTime(), 145u) << "the dropped triggers were still accepted";

  qvChangeTrigger<double> change(kTimeBase, &settings);
  EXPECT_EQ(feed(change, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{1, 2, 3, 4, 5}, 2).size(), 2u);
  // The stop left the detector at the accepted sample (3): a 3 next is no change.
  EXPECT_TRUE(feed(change, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{3}, 10).empty());

  settings.endless = true;
  Edge endless(kTimeBase, &settings);
  EXPECT_EQ(feed(endless, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries({-1, 1, -1, 1, -1, 1}), 2).size(), 5u);
  qvChangeTrigger<double> endlessChange(kTimeBase, &settings);
  EXPECT_EQ(feed(endlessChange, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{1, 2, 3, 4, 5}, 2).size(), 4u);
}

TEST_F(Detectors, ScalarEdgesUseTheCallersTimeForEveryElement) {
  qvAnalogTrigger<double> detector(kTimeBase, &settings);
  EXPECT_EQ(feed(detector, QV_VALUE_TYPE_DOUBLE_DATA, std::vector<double>{-1, 1}, kNoLimit, 500),
            (TriggerList{{500, 0}}));
  qvAnalogTrigger<int64_t> stamped(kTimeBase, &settings);
  EXPECT_EQ(feed(stamped, QV_VALUE_TYPE_INTEGER_DATA_TS, std::vector<QVIntegerDataTS>{{1, -3}, {2, 4}}, kNoLimit, 9),
            (TriggerList{{9, 0}}));
}

// A scope event of value type 4: sample interval, channel, trigger channel, bandwidth limit, count, samples.
std::vector<uint8_t> oldScopeEvent(double dt, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(24 + 2 * samples.size());
  std::memcpy(bytes.data(), &dt, 8);
  const auto count = static_cast<uint32_t>(samples.size());
  std::memcpy(bytes.data() + 20, &count, 4);
  // An empty vector's data may be null, which memcpy must not be handed even for no bytes.
  if (!samples.empty()) std::memcpy(bytes.data() + 24, samples.data(), 2 * samples.size());
  return bytes;
}

TEST_F(Detectors, ScopeWaveEdgesCountTimeFromTheShotAndStopTheShotAtMaxEvents) {
  settings.edge = 3;
  const std::vector<uint8_t> shot = oldScopeEvent(4 * kTimeBase, {-100, 100, -100, 100});
  qvAnalogTrigger<CoreScopeWave> detector(kTimeBase, &settings);
  TriggerList triggers;
  detector.process(events.makeRaw(QV_VALUE_TYPE_SCOPE_WAVE_OLD, 1, shot.data(), shot.size()), triggers, kNoLimit, 0);
  EXPECT_EQ(triggers, (TriggerList{{2, 0}, {6, 0}, {10, 0}}));
  qvAnalogTrigger<CoreScopeWave> limited(kTimeBase, &settings);
  triggers.clear();
  limited.process(events.makeRaw(QV_VALUE_TYPE_SCOPE_WAVE_OLD, 1, shot.data(), shot.size()), triggers, 2, 0);
  EXPECT_EQ(triggers.size(), 2u);
  // A shot that announces more samples than it holds is read only as far as it goes.
  std::vector<uint8_t> cut = shot;
  cut.resize(24 + 4);
  qvAnalogTrigger<CoreScopeWave> cutShot(kTimeBase, &settings);
  triggers.clear();
  cutShot.process(events.makeRaw(QV_VALUE_TYPE_SCOPE_WAVE_OLD, 1, cut.data(), cut.size()), triggers, kNoLimit, 0);
  EXPECT_EQ(triggers, (TriggerList{{2, 0}}));
}

// The head of a scope shot of value type 35 (88 bytes: sample interval at 16, one enabled channel
// of 16-bit samples, count at 84) followed by its samples.
std::vector<uint8_t> extendedScopeShot(double dt, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes(88 + 2 * samples.size());
  std::memcpy(bytes.data() + 16, &dt, 8);
  bytes[24] = 1;
  const auto count = static_cast<uint32_t>(samples.size());
  std::memcpy(bytes.data() + 84, &count, 4);
  // An empty vector's data may be null, which memcpy must not be handed even for no bytes.
  if (!samples.empty()) std::memcpy(bytes.data() + 88, samples.data(), 2 * samples.size());
  return bytes;
}

// Successive shots of one event: each starts `stride` bytes after the one before, where the next one
// overwrites what lies there.
std::vector<uint8_t> shotsAt(std::size_t stride, const std::vector<std::vector<uint8_t>>& shots) {
  std::vector<uint8_t> bytes;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    bytes.resize(std::max(bytes.size(), i * stride + shots[i].size()));
    std::copy(shots[i].begin(), shots[i].end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * stride));
  }
  return bytes;
}

TEST_F(Detectors, EveryShotOfAScopeEventIsSearchedAndTheLimitEndsOnlyTheCurrentShot) {
  const double dt = 4 * kTimeBase;
  const std::vector<int16_t> crossing = {-100, 100, -100, 100};
  struct Case {
    const char* name;
    uint32_t valueType;
    std::vector<uint8_t> bytes;
    uint64_t maxEvents;
    TriggerList expected;
  };
  // Shot records lie 24 bytes apart in the old format and 96 bytes apart in the newer one: a first
  // shot without samples (old format) or with four (newer) ends where the second begins.
  const std::vector<Case> cases = {
      {"old format, edge in the second shot",
       QV_VALUE_TYPE_SCOPE_WAVE_OLD,
       shotsAt(24, {oldScopeEvent(dt, {}), oldScopeEvent(dt, crossing)}),
       kNoLimit,
       {{2, 0}, {10, 0}}},
      {"newer format, edge in the second shot",
       QV_VALUE_TYPE_SCOPE_WAVE,
       shotsAt(96, {extendedScopeShot(dt, {-100, -100, -100, -100}), extendedScopeShot(dt, crossing)}),
       kNoLimit,
       {{2, 0}, {10, 0}}},
      // Times count from each shot's start; the limit stops the first shot after one trigger, and
      // the second shot still gives its first.
      {"newer format, limit reached in the first shot",
       QV_VALUE_TYPE_SCOPE_WAVE,
       shotsAt(96, {extendedScopeShot(dt, crossing), extendedScopeShot(dt, crossing)}),
       1,
       {{2, 0}, {2, 0}}},
      // A second shot announced but not held is not read.
      {"newer format, second shot missing",
       QV_VALUE_TYPE_SCOPE_WAVE,
       shotsAt(96, {extendedScopeShot(dt, crossing)}),
       kNoLimit,
       {{2, 0}, {10, 0}}},
  };
  for (const Case& c : cases) {
    qvAnalogTrigger<CoreScopeWave> detector(kTimeBase, &settings);
    TriggerList triggers;
    detector.process(events.makeRaw(c.valueType, 2, c.bytes.data(), c.bytes.size()), triggers, c.maxEvents, 0);
    EXPECT_EQ(triggers, c.expected) << c.name;
  }
}

TEST_F(Detectors, TheSignalOfTheSourceIndexIsCompared) {
  QVDemodSample s = demod(1, 3.0, 0, 0b1010);
  s.y = 4.0;
  s.frequency = 1e3;
  s.phase = 0.5;
  s.auxIn0 = 6.0;
  s.auxIn1 = 7.0;
  qvTrigger detector(kTimeBase, &settings);
  const std::vector<double> expected{3.0, 4.0, 5.0, std::atan2(4.0, 3.0), 1e3, 0.5, 6.0, 7.0, 10.0};
  for (std::size_t source = 0; source < expected.size(); ++source) {
    settings.source = static_cast<int64_t>(source);
    EXPECT_DOUBLE_EQ(detector.getDemodSampleValue(s), expected[source]) << source;
  }
  QVImpedanceSample z{};
  z.realz = 3.0;
  z.imagz = 4.0;
  z.param1 = 2.5;
  settings.source = 2;
  EXPECT_DOUBLE_EQ(detector.getImpedanceSampleValue(z), 5.0);
  settings.source = 7;
  EXPECT_DOUBLE_EQ(detector.getImpedanceSampleValue(z), 2.5);
  const QVAuxInSample aux{1, 0.25, 0.75};
  settings.source = 6;
  EXPECT_EQ(detector.getAuxInSampleValue(aux), 0.25);
  settings.source = 7;
  EXPECT_EQ(detector.getAuxInSampleValue(aux), 0.75);

  settings.source = 9;
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { detector.getDemodSampleValue(s); }),
            "Illegal source for demodulator trigger.");
  settings.source = 8;
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { detector.getImpedanceSampleValue(z); }),
            "Illegal source for impedance trigger.");
  settings.source = 0;
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { detector.getAuxInSampleValue(aux); }),
            "Illegal source for auxin trigger.");
  // The first sample of an event leaves processing with the error.
  settings.source = 254;
  Edge edge(kTimeBase, &settings);
  EXPECT_EQ(test::thrownText<QVAPIException>([&] { feed(edge, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries({1})); }),
            "Illegal source for demodulator trigger.");
}

TEST_F(Detectors, AnEventShorterThanItsCountThrowsAndReadsNothingBeyondIt) {
  Edge edge(kTimeBase, &settings);
  const std::vector<QVDemodSample> samples = demodSeries({-1, 1});
  TriggerList triggers;
  EXPECT_THROW(edge.process(events.makeRaw(QV_VALUE_TYPE_DEMOD_SAMPLE, 3, samples.data(), 2 * sizeof(QVDemodSample)),
                            triggers, kNoLimit, 0),
               QVAPIException);
  EXPECT_TRUE(triggers.empty());
  // Events of a type the detector does not read give it nothing.
  EXPECT_TRUE(feed(edge, QV_VALUE_TYPE_AUXIN_SAMPLE, std::vector<QVAuxInSample>{{1, 1, 1}}).empty());
}

TEST_F(Detectors, TheTriggerSignalRecordIsTakenOnce) {
  Edge edge(kTimeBase, &settings);
  feed(edge, QV_VALUE_TYPE_DEMOD_SAMPLE, demodSeries({1, 2, 3}));
  SampleVector<CoreDouble> signal;
  edge.takeTriggerSignal(signal);
  ASSERT_EQ(signal.size(), 3u);
  EXPECT_EQ(signal[2].timestamp, 120u);
  EXPECT_EQ(signal[2].value, 3.0);
  edge.takeTriggerSignal(signal);
  EXPECT_EQ(signal.size(), 3u);
}

}  // namespace
}  // namespace vexal
