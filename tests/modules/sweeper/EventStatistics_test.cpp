/*
 * Checks how the statistics of a sweep point average the samples of poll events. The tests fill an
 * event by hand, pass it to `update` with a time stamp threshold and a required count, and then
 * look at the accumulators. `update` returns true once the count is reached and leaves the sample
 * index where the next point has to go on. The index and the count therefore live on between
 * calls, and a test that passes a new event, or the same one again, first sets the index to 0.
 */
#include "modules/sweeper/EventStatistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "foundation/Exceptions.h"
#include "qvAPITypes.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// As the required count it is out of reach, so `update` goes through the whole event and returns
// false.
constexpr std::uint64_t kAll = std::numeric_limits<std::uint64_t>::max();

/// A poll event filled with records of one layout.
class EventBuilder {
 public:
  // `make_unique` zeroes the event, so `count` starts at 0. `value` points into the event's own
  // data area, where `add` places the records.
  explicit EventBuilder(std::uint32_t valueType) : event_(std::make_unique<QVEvent>()) {
    event_->valueType = valueType;
    event_->value = event_->data;
    std::strcpy(event_->path, "/dev1/demods/0/sample");
  }
  template <typename Record>
  EventBuilder& add(const Record& record) {
    // Records are packed without gaps, so each must have the layout that belongs to the value type
    // given to the constructor.
    std::memcpy(event_->data + bytes_, &record, sizeof(record));
    bytes_ += sizeof(record);
    event_->count += 1;
    return *this;
  }
  const QVEvent& event() const { return *event_; }
  // Lets a test set fields that `add` would keep consistent, such as the count.
  QVEvent& event() { return *event_; }

 private:
  std::unique_ptr<QVEvent> event_;
  std::size_t bytes_ = 0;
};

// Only time, x and y vary; the other fields are constant, so their means must equal the values set
// here.
QVDemodSample demod(std::uint64_t ts, double x, double y) {
  QVDemodSample s{};
  s.timeStamp = ts;
  s.x = x;
  s.y = y;
  s.frequency = 1000;
  s.phase = 0.5;
  s.auxIn0 = 1;
  s.auxIn1 = -1;
  return s;
}

TEST(EventStatisticsTest, DemodulatorColumnsAndWelford) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_DEMOD_SAMPLE, 1, 2, false);
  EXPECT_TRUE(stats->averages());
  EXPECT_TRUE(stats->timestamped());
  EXPECT_EQ(stats->deviceIndex(), 1u);
  EXPECT_EQ(stats->channelIndex(), 2u);
  EventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  // The three valid samples have x = 3, 0, -1 and r = 5, 1, 1. The mean of x is 2/3, its mean
  // square 10/3, and the mean of r 7/3. The deviation divides by n - 1 = 2.
  events.add(demod(10, 3, 4)).add(demod(11, 0, 1)).add(demod(12, kNaN, 1)).add(demod(13, -1, 0));
  EXPECT_FALSE(stats->update(events.event(), 0, kAll));
  const auto& a = stats->accumulators();
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(stats->count(), 3u);  // the NaN sample is skipped
  EXPECT_DOUBLE_EQ(a[demodX].mean, (3 + 0 - 1) / 3.0);
  EXPECT_DOUBLE_EQ(
      a[demodX].stddev(),
      std::sqrt(((3 - 2 / 3.0) * (3 - 2 / 3.0) + (2 / 3.0) * (2 / 3.0) + (1 + 2 / 3.0) * (1 + 2 / 3.0)) / 2));
  EXPECT_DOUBLE_EQ(a[demodX].power(), (9 + 0 + 1) / 3.0);
  EXPECT_DOUBLE_EQ(a[demodR].mean, (5 + 1 + 1) / 3.0);
  EXPECT_DOUBLE_EQ(a[demodAngle].mean, (std::atan2(4, 3) + std::atan2(1, 0) + std::atan2(0, -1)) / 3);
  EXPECT_DOUBLE_EQ(a[demodPhase].mean, 0.5);
  EXPECT_DOUBLE_EQ(a[demodFrequency].mean, 1000);
  EXPECT_DOUBLE_EQ(a[demodAuxIn1].mean, -1);
  EXPECT_EQ(stats->lastTimestamp(), 13u);
  stats->reset();
  EXPECT_EQ(stats->count(), 0u);
  // Without samples the value is NaN, not 0, so an empty point cannot pass for a measured zero.
  EXPECT_TRUE(std::isnan(stats->accumulators()[demodX].value()));
}

TEST(EventStatisticsTest, OnlySamplesAfterTheThresholdCount) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_DEMOD_SAMPLE, 0, 0, false);
  EventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (std::uint64_t ts = 1; ts <= 5; ++ts) events.add(demod(ts * 10, static_cast<double>(ts), 0));
  EXPECT_FALSE(stats->update(events.event(), 30, kAll));  // strictly after 30: 40 and 50
  EXPECT_EQ(stats->count(), 2u);
  EXPECT_DOUBLE_EQ(stats->accumulators()[demodX].mean, 4.5);
}

TEST(EventStatisticsTest, CompletesBeforeTheNextSampleIsExamined) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_DEMOD_SAMPLE, 0, 0, false);
  EventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
  for (std::uint64_t ts = 1; ts <= 5; ++ts) events.add(demod(ts, 1, 0));
  // The count is tested before a sample is taken: samples 1 to 3 are counted, and meeting the
  // fourth completes the point with the index at 3, the first sample not used.
  EXPECT_TRUE(stats->update(events.event(), 0, 3));
  EXPECT_EQ(stats->sampleIndex(), 3u);
  EXPECT_EQ(stats->count(), 3u);
  // The next point continues in the same event from that sample.
  stats->reset();
  // Only samples 4 and 5 remain, one short of the three required.
  EXPECT_FALSE(stats->update(events.event(), 3, 3));
  EXPECT_EQ(stats->count(), 2u);
}

TEST(EventStatisticsTest, CountReachedOnTheLastSampleCompletesAtTheNextEvent) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_DEMOD_SAMPLE, 0, 0, false);
  EventBuilder first(QV_VALUE_TYPE_DEMOD_SAMPLE);
  first.add(demod(1, 1, 0)).add(demod(2, 1, 0)).add(demod(3, 1, 0));
  // The third sample is the last of the event, so no further one is met that could trigger the
  // completion, and the result is false despite a full count.
  EXPECT_FALSE(stats->update(first.event(), 0, 3));
  EXPECT_EQ(stats->count(), 3u);
  EventBuilder second(QV_VALUE_TYPE_DEMOD_SAMPLE);
  second.add(demod(4, 1, 0));
  stats->setSampleIndex(0);
  EXPECT_TRUE(stats->update(second.event(), 0, 3));
  // The sample that triggered the completion is not consumed, so the next point can begin with it.
  EXPECT_EQ(stats->sampleIndex(), 0u);
  EXPECT_EQ(stats->count(), 3u);
}

TEST(EventStatisticsTest, PhaseUnwrapAcrossPi) {
  for (bool unwrap : {false, true}) {
    auto stats = makeEventStatistics(QV_VALUE_TYPE_DEMOD_SAMPLE, 0, 0, unwrap);
    EventBuilder events(QV_VALUE_TYPE_DEMOD_SAMPLE);
    // The two angles lie just either side of pi. Unwrapped, -3.1 becomes about 3.183 and the mean
    // is pi; without unwrapping the two cancel to 0.
    events.add(demod(1, std::cos(3.1), std::sin(3.1))).add(demod(2, std::cos(-3.1), std::sin(-3.1)));
    stats->update(events.event(), 0, kAll);
    const double second = unwrap ? -3.1 + 2 * std::numbers::pi : -3.1;
    EXPECT_NEAR(stats->accumulators()[demodAngle].mean, (3.1 + second) / 2, 1e-12) << unwrap;
  }
}

TEST(EventStatisticsTest, ImpedanceColumnsAndFlags) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_IMPEDANCE_SAMPLE, 0, 0, false);
  EventBuilder events(QV_VALUE_TYPE_IMPEDANCE_SAMPLE);
  QVImpedanceSample s{};
  s.timeStamp = 5;
  s.realz = 3;
  s.imagz = -4;
  s.drive = 0.1;
  s.flags = 0x1;
  events.add(s);
  s.timeStamp = 6;
  s.flags = 0x10;
  events.add(s);
  s.timeStamp = 7;
  s.imagz = kNaN;
  s.flags = 0x100;  // skipped with its sample
  events.add(s);
  stats->update(events.event(), 0, kAll);
  const auto& a = stats->accumulators();
  ASSERT_EQ(a.size(), 11u);
  EXPECT_EQ(stats->count(), 2u);
  EXPECT_DOUBLE_EQ(a[impAbsZ].mean, 5);
  EXPECT_DOUBLE_EQ(a[impPhaseZ].mean, std::atan2(-4, 3));
  EXPECT_DOUBLE_EQ(a[impDrive].mean, 0.1);
  // The flags column does not average: its `count` field collects the flags bit by bit, so 0x1 and
  // 0x10 give 0x11.
  EXPECT_EQ(a[impFlags].count, 0x11u);
}

TEST(EventStatisticsTest, PlainValuesCountByTheTimeStampSetFromOutside) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_DOUBLE_DATA, 0, 0, false);
  EXPECT_FALSE(stats->timestamped());
  EventBuilder events(QV_VALUE_TYPE_DOUBLE_DATA);
  events.add(2.0).add(kNaN).add(std::numeric_limits<double>::infinity());
  // These values carry no time of their own, so the stamp set here decides for the whole event.
  // 100 is not after the threshold of 100 and nothing counts; 101 lets the values in.
  stats->setLastTimestamp(100);
  EXPECT_FALSE(stats->update(events.event(), 100, kAll));
  EXPECT_EQ(stats->count(), 0u);
  stats->setSampleIndex(0);
  stats->setLastTimestamp(101);
  EXPECT_FALSE(stats->update(events.event(), 100, kAll));
  EXPECT_EQ(stats->count(), 2u);  // NaN skipped, infinity taken
  EXPECT_EQ(stats->lastTimestamp(), 101u);
}

TEST(EventStatisticsTest, StampedValuesOfEachKind) {
  // Matches the stamped integer record: a time stamp followed by a 64-bit value.
  struct Int {
    std::uint64_t ts;
    std::int64_t v;
  };
  auto ints = makeEventStatistics(QV_VALUE_TYPE_INTEGER_DATA_TS, 0, 0, false);
  EventBuilder intEvents(QV_VALUE_TYPE_INTEGER_DATA_TS);
  intEvents.add(Int{1, 4}).add(Int{2, 8});
  ints->update(intEvents.event(), 0, kAll);
  EXPECT_DOUBLE_EQ(ints->accumulators()[0].mean, 6);
  EXPECT_EQ(ints->lastTimestamp(), 2u);

  auto counter = makeEventStatistics(QV_VALUE_TYPE_COUNTER_SAMPLE, 0, 0, false);
  EventBuilder counterEvents(QV_VALUE_TYPE_COUNTER_SAMPLE);
  counterEvents.add(QVCounterSample{1, -3, 0}).add(QVCounterSample{2, 5, 0});
  counter->update(counterEvents.event(), 0, kAll);
  EXPECT_DOUBLE_EQ(counter->accumulators()[0].mean, 1);

  auto aux = makeEventStatistics(QV_VALUE_TYPE_AUXIN_SAMPLE, 0, 0, false);
  EventBuilder auxEvents(QV_VALUE_TYPE_AUXIN_SAMPLE);
  auxEvents.add(QVAuxInSample{1, 1, kNaN}).add(QVAuxInSample{2, 3, 2});
  aux->update(auxEvents.event(), 0, kAll);
  ASSERT_EQ(aux->accumulators().size(), 2u);
  EXPECT_DOUBLE_EQ(aux->accumulators()[0].mean, 2);
  // The NaN of the first sample stays in the mean of the second input, while the first input still
  // averages 1 and 3 to 2.
  EXPECT_TRUE(std::isnan(aux->accumulators()[1].mean));  // no NaN test for auxiliary inputs
}

TEST(EventStatisticsTest, DataThatIsNotAveragedNeverCompletes) {
  for (std::uint32_t type : {6u, 8u, 50u, 67u, 35u, 36u, 38u, 48u, 4u, 7u, 16u}) {
    auto stats = makeEventStatistics(type, 3, 0, false);
    EXPECT_FALSE(stats->averages()) << type;
    EXPECT_EQ(stats->deviceIndex(), 3u);
    EventBuilder events(type);
    events.add(QVDIOSample{1, 2, 0});
    // Even a required count of 0, which is met from the start, does not complete such data.
    EXPECT_FALSE(stats->update(events.event(), 0, 0)) << type;
  }
  EXPECT_TRUE(makeEventStatistics(6, 0, 0, false)->timestamped());
  EXPECT_FALSE(makeEventStatistics(4, 0, 0, false)->timestamped());
}

TEST(EventStatisticsTest, UnknownValueTypesAreRefused) {
  for (std::uint32_t type : {0u, 34u, 47u, 64u, 99u}) {
    EXPECT_EQ(test::thrownText<QVException>([&] { makeEventStatistics(type, 0, 0, false); }), "Unknown event type.")
        << type;
  }
}

TEST(EventStatisticsTest, CountBeyondTheDataAreaIsAnErrorNotARead) {
  auto stats = makeEventStatistics(QV_VALUE_TYPE_IMPEDANCE_SAMPLE, 0, 0, false);
  EventBuilder events(QV_VALUE_TYPE_IMPEDANCE_SAMPLE);
  // One more record of 80 bytes than the data area holds. No record is added, so the error has to
  // come from the count alone.
  events.event().count = QV_MAX_EVENT_SIZE / 80 + 1;
  EXPECT_THROW(stats->update(events.event(), 0, kAll), QVAPIException);
}

}  // namespace
}  // namespace vexal
