// Running statistics of the samples of one node path during a sweep point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nodes/records/CoreWaves.h"
#include "qvAPIEvents.h"

namespace vexal {

/// The accumulators of one subscribed path at the current sweep point, fed event by event until
/// they hold the wanted number of samples taken after the point's settled time stamp. The base
/// serves the kinds of data that are not averaged: its update never completes a point.
class EventStatistics {
 public:
  EventStatistics(bool timestamped, std::size_t columns, std::uint64_t deviceIndex, std::uint64_t channelIndex,
                  bool unwrapPhase);
  virtual ~EventStatistics() = default;
  EventStatistics(const EventStatistics&) = delete;
  EventStatistics& operator=(const EventStatistics&) = delete;

  /// Takes samples of `event` from `sampleIndex()` on whose time stamps lie strictly after
  /// `threshold`. True as soon as the first column holds `wanted` samples before a further sample
  /// is examined (`sampleIndex()` is then that sample); false when the event is used up.
  virtual bool update(const QVEvent& event, std::uint64_t threshold, std::uint64_t wanted);

  /// Whether `update` can complete a point at all; paths whose data is not averaged take no
  /// part in deciding when a point is complete.
  virtual bool averages() const { return false; }

  /// Clears every accumulator and the phase offset for the next point.
  void reset();
  /// Samples in the first column.
  std::uint64_t count() const { return accumulators_.empty() ? 0 : accumulators_.front().count; }
  const std::vector<ColumnAccumulator>& accumulators() const { return accumulators_; }

  bool timestamped() const { return timestamped_; }
  bool unwrapPhase() const { return unwrapPhase_; }
  std::uint64_t deviceIndex() const { return deviceIndex_; }
  std::uint64_t channelIndex() const { return channelIndex_; }

  std::uint64_t lastTimestamp() const { return lastTimestamp_; }
  void setLastTimestamp(std::uint64_t timestamp) { lastTimestamp_ = timestamp; }
  /// Index into the scan order of the next point these statistics fill.
  std::uint64_t nextPoint() const { return nextPoint_; }
  void setNextPoint(std::uint64_t point) { nextPoint_ = point; }
  /// Index of the next sample to examine in the current event.
  std::uint64_t sampleIndex() const { return sampleIndex_; }
  void setSampleIndex(std::uint64_t index) { sampleIndex_ = index; }

 protected:
  /// One Welford step of column `column` with value `x`.
  void add(std::size_t column, double x);
  /// The angle with the multiple of 2 pi added that keeps it continuous with the previous one
  /// (when unwrapping is on; else the angle itself).
  double trackAngle(double angle);
  /// Flags of impedance samples are collected in a column's count field, OR-ed.
  void orFlags(std::size_t column, std::uint32_t flags) { accumulators_[column].count |= flags; }

  std::vector<ColumnAccumulator> accumulators_;
  std::uint64_t lastTimestamp_ = 0;

 private:
  double phaseOffset_ = 0.0;
  double lastAngle_ = 0.0;
  bool timestamped_;
  bool unwrapPhase_;
  std::uint64_t deviceIndex_;
  std::uint64_t channelIndex_;
  std::uint64_t nextPoint_ = 0;
  std::uint64_t sampleIndex_ = 0;
};

/// Column order of the demodulator statistics.
enum DemodColumn : std::size_t {
  demodX,
  demodY,
  demodFrequency,
  demodPhase,
  demodR,
  demodAngle,
  demodAuxIn0,
  demodAuxIn1,
  demodColumns
};
/// Column order of the impedance statistics.
enum ImpedanceColumn : std::size_t {
  impRealZ,
  impImagZ,
  impFrequency,
  impPhase,
  impAbsZ,
  impPhaseZ,
  impParam0,
  impParam1,
  impDrive,
  impBias,
  impFlags,
  impColumns
};

/// The statistics for events of `valueType`; throws QVException "Unknown event type." for a
/// value type a sweep cannot take. `unwrapPhase` applies to demodulator and impedance samples.
std::unique_ptr<EventStatistics> makeEventStatistics(std::uint32_t valueType, std::uint64_t deviceIndex,
                                                     std::uint64_t channelIndex, bool unwrapPhase);

}  // namespace vexal
