/*
 * Accumulates count, mean, squared deviations and sum of squares per data column for the samples
 * of one path at a sweep point. The factory at the end picks, by value type, either a template
 * instance whose `Kind` reads the records or the plain base, which averages nothing. An averaging
 * update walks the event from sampleIndex() and passes samples beyond the threshold through a
 * `take` overload to add. When a point completes, the index stays at the next sample, so the same
 * event can serve the next point after reset(). An event that is used up leaves the index
 * untouched, so the caller must set it for the next event.
 */
#include "modules/sweeper/EventStatistics.h"

#include <cmath>
#include <numbers>

#include "foundation/Exceptions.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/SampleRecords.h"
#include "qvAPITypes.h"

namespace vexal {
namespace {

constexpr double kPi = std::numbers::pi;

/// Values without time stamps (value types 1 and 2): a value counts for the point when the
/// statistics' time stamp, set from the demodulators before every event, is past the threshold.
template <typename Value>
struct PlainValue {
  static constexpr bool kTimestamped = false;
  static constexpr std::size_t kColumns = 1;
  using Record = Value;
  static Record read(const EventPayload& payload, std::size_t i) {
    return detail::loadField<Value>(payload.element(i, sizeof(Value)), 0);
  }
  static std::uint64_t timestamp(const Record&) { return 0; }
};

/// Time-stamped records of `Columns` averaged columns.
template <typename Record_, std::size_t Columns>
struct Stamped {
  static constexpr bool kTimestamped = true;
  static constexpr std::size_t kColumns = Columns;
  using Record = Record_;
  static Record read(const EventPayload& payload, std::size_t i) { return Record(payload, i); }
  static std::uint64_t timestamp(const Record& r) { return r.timestamp; }
};

/// The statistics of one averaged kind of data; `Kind` reads its records, `take` below adds one.
template <typename Kind>
class AveragingStatistics final : public EventStatistics {
 public:
  AveragingStatistics(std::uint64_t deviceIndex, std::uint64_t channelIndex, bool unwrapPhase)
      : EventStatistics(Kind::kTimestamped, Kind::kColumns, deviceIndex, channelIndex, unwrapPhase) {}

  bool averages() const override { return true; }

  // With stamps 10, 20, 30, 40, 50, a threshold of 15 and 3 wanted, 10 is skipped and 20 to 40 are
  // taken; at index 4 the count is reached and the result is true. Had the event ended at 40, the
  // result would be false, and the next event's first sample would complete the point.
  bool update(const QVEvent& event, std::uint64_t threshold, std::uint64_t wanted) override {
    const EventPayload payload = EventPayload::wholeDataArea(event);
    const std::uint64_t n = event.count;
    for (std::uint64_t i = sampleIndex(); i < n; ++i) {
      if (count() >= wanted) {
        setSampleIndex(i);
        return true;
      }
      const typename Kind::Record record = Kind::read(payload, i);
      if constexpr (Kind::kTimestamped) {
        const std::uint64_t ts = Kind::timestamp(record);
        if (ts > threshold) take(record);
        // Recorded for skipped samples too, so lastTimestamp() advances before the threshold is
        // passed.
        lastTimestamp_ = ts;
      } else if (lastTimestamp_ > threshold) {
        // The stamp does not change within the loop, so an event's plain values are either all
        // eligible or all skipped.
        take(record);
      }
    }
    if constexpr (Kind::kTimestamped) {
      // Raises the stamp if the first sample examined is later than the last one, as with stamps
      // 50, 40. The test also prevents a read past the end when the index is already there.
      if (sampleIndex() < n) {
        const std::uint64_t ts = Kind::timestamp(Kind::read(payload, sampleIndex()));
        if (lastTimestamp_ < ts) lastTimestamp_ = ts;
      }
    }
    return false;
  }

 private:
  void take(double value) {
    // A single NaN would turn the running mean into NaN for the rest of the point.
    if (!std::isnan(value)) add(0, value);  // infinities are taken
  }
  void take(std::int64_t value) { add(0, static_cast<double>(value)); }
  void take(const CoreDouble& r) { take(r.value); }
  void take(const CoreInteger& r) { take(r.value); }
  void take(const CoreAuxInSample& r) {
    add(0, r.ch0);
    add(1, r.ch1);
  }
  void take(const CoreCounterSample& r) { add(0, static_cast<double>(r.counter)); }
  void take(const CoreDemodSample& r) {
    // The whole sample is dropped, not just single columns, so that the counts of all columns stay
    // equal.
    if (std::isnan(r.x) || std::isnan(r.y)) return;
    add(demodX, r.x);
    add(demodY, r.y);
    add(demodFrequency, r.frequency);
    add(demodPhase, r.phase);
    // The magnitude is formed per sample, so its mean differs from the magnitude of the mean: (1,
    // 0) and (-1, 0) average to x = 0 but r = 1.
    add(demodR, std::sqrt(r.x * r.x + r.y * r.y));
    add(demodAngle, trackAngle(std::atan2(r.y, r.x)));
    add(demodAuxIn0, r.auxin0);
    add(demodAuxIn1, r.auxin1);
  }
  void take(const CoreImpedanceSample& r) {
    if (std::isnan(r.realz) || std::isnan(r.imagz)) return;
    add(impRealZ, r.realz);
    add(impImagZ, r.imagz);
    add(impFrequency, r.frequency);
    add(impPhase, r.phase);
    add(impAbsZ, std::sqrt(r.realz * r.realz + r.imagz * r.imagz));
    add(impPhaseZ, trackAngle(std::atan2(r.imagz, r.realz)));
    add(impParam0, r.param0);
    add(impParam1, r.param1);
    add(impDrive, r.drive);
    add(impBias, r.bias);
    // This column bypasses add: its count field holds the combined flag bits, not a number of
    // samples, and its mean stays 0.
    orFlags(impFlags, r.flags);
  }
};

template <typename Kind>
std::unique_ptr<EventStatistics> averaging(std::uint64_t device, std::uint64_t channel, bool unwrap) {
  return std::make_unique<AveragingStatistics<Kind>>(device, channel, unwrap);
}

// The single column is never fed, so count() stays 0 for these paths.
std::unique_ptr<EventStatistics> notAveraged(bool timestamped, std::uint64_t device) {
  return std::make_unique<EventStatistics>(timestamped, 1, device, 0, false);
}

}  // namespace

EventStatistics::EventStatistics(bool timestamped, std::size_t columns, std::uint64_t deviceIndex,
                                 std::uint64_t channelIndex, bool unwrapPhase)
    : accumulators_(columns),
      timestamped_(timestamped),
      unwrapPhase_(unwrapPhase),
      deviceIndex_(deviceIndex),
      channelIndex_(channelIndex) {}

bool EventStatistics::update(const QVEvent&, std::uint64_t, std::uint64_t) { return false; }

// The last angle, last time stamp and sample index survive. The first angle of the next point is
// therefore compared with the last one of this point and may shift the offset at once.
void EventStatistics::reset() {
  for (ColumnAccumulator& a : accumulators_) a = ColumnAccumulator{};
  phaseOffset_ = 0.0;
}

// The old mean must be saved first, as m2 needs the deviations from both means. For 2 and then 4,
// the mean goes from 2 to 3, m2 from 0 to (4 - 3) * (4 - 2) = 2, and the sum of squares from 4 to
// 20.
void EventStatistics::add(std::size_t column, double x) {
  ColumnAccumulator& a = accumulators_[column];
  a.count += 1;
  const double oldMean = a.mean;
  a.mean = oldMean + (x - oldMean) / static_cast<double>(a.count);
  a.m2 += (x - a.mean) * (x - oldMean);
  a.sumOfSquares += x * x;
}

// Compares raw angles, so lastAngle_ must not hold the unwrapped value. Going from 3.0 to -3.0 is
// a step of -6.0, below -pi, so the offset grows by 2 pi and about 3.28 is returned; stepping back
// to 3.0 removes it again. Call it once per sample, in order.
double EventStatistics::trackAngle(double angle) {
  // Both tests run: a jump of exactly pi changes nothing.
  if (angle - lastAngle_ < -kPi) phaseOffset_ += 2 * kPi;
  if (angle - lastAngle_ > kPi) phaseOffset_ -= 2 * kPi;
  lastAngle_ = angle;
  return unwrapPhase_ ? angle + phaseOffset_ : angle;
}

// `unwrapPhase` is passed on only for the two kinds that compute an angle. The types in the last
// two groups are accepted without being averaged, and differ only in whether they count as
// time-stamped.
std::unique_ptr<EventStatistics> makeEventStatistics(std::uint32_t valueType, std::uint64_t deviceIndex,
                                                     std::uint64_t channelIndex, bool unwrapPhase) {
  switch (valueType) {
  case QV_VALUE_TYPE_DOUBLE_DATA: return averaging<PlainValue<double>>(deviceIndex, channelIndex, false);
  case QV_VALUE_TYPE_INTEGER_DATA: return averaging<PlainValue<std::int64_t>>(deviceIndex, channelIndex, false);
  case QV_VALUE_TYPE_DOUBLE_DATA_TS: return averaging<Stamped<CoreDouble, 1>>(deviceIndex, channelIndex, false);
  case QV_VALUE_TYPE_INTEGER_DATA_TS: return averaging<Stamped<CoreInteger, 1>>(deviceIndex, channelIndex, false);
  case QV_VALUE_TYPE_DEMOD_SAMPLE:
    return averaging<Stamped<CoreDemodSample, demodColumns>>(deviceIndex, channelIndex, unwrapPhase);
  case QV_VALUE_TYPE_IMPEDANCE_SAMPLE:
    return averaging<Stamped<CoreImpedanceSample, impColumns>>(deviceIndex, channelIndex, unwrapPhase);
  case QV_VALUE_TYPE_AUXIN_SAMPLE: return averaging<Stamped<CoreAuxInSample, 2>>(deviceIndex, channelIndex, false);
  case QV_VALUE_TYPE_COUNTER_SAMPLE: return averaging<Stamped<CoreCounterSample, 1>>(deviceIndex, channelIndex, false);
  case QV_VALUE_TYPE_DIO_SAMPLE:
  case QV_VALUE_TYPE_PWA_WAVE:
  case QV_VALUE_TYPE_ASYNC_REPLY:
  case QV_VALUE_TYPE_VECTOR_DATA:
  case QV_VALUE_TYPE_SCOPE_WAVE:
  case QV_VALUE_TYPE_SCOPE_WAVE_EX:
  case QV_VALUE_TYPE_BYTE_ARRAY_TS:
  case QV_VALUE_TYPE_TREE_CHANGE_DATA: return notAveraged(true, deviceIndex);
  case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
  case QV_VALUE_TYPE_BYTE_ARRAY:
  case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD: return notAveraged(false, deviceIndex);
  default: VEXAL_THROW(QVException("Unknown event type."));
  }
}

}  // namespace vexal
