// The base of every software trigger detector: the steps all detectors share.
#pragma once

#include <cstdint>
#include <vector>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "nodes/chunks/SampleStorage.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/SampleRecords.h"
#include "qvAPIEvents.h"
#include "trigger/TriggerEvent.h"
#include "trigger/TriggerSettings.h"

namespace vexal {

class EventPayload;

/// Where a level detector finds the value it compares in a record: one field, or the magnitude or
/// angle of a pair of fields. Chosen once per event from the trigger's `source`.
struct SignalReader {
  enum class Kind : std::uint8_t { real, integer, unsigned32, magnitude, angle };
  Kind kind;
  /// Byte offset of the field, or of the real part of the pair.
  std::size_t offset;
  /// Byte offset of the imaginary part of the pair.
  std::size_t second;

  double read(const std::uint8_t* record) const {
    const auto at = [record](std::size_t offset) { return detail::loadField<double>(record, offset); };
    switch (kind) {
    case Kind::real: return at(offset);
    case Kind::integer: return static_cast<double>(detail::loadField<std::int64_t>(record, offset));
    case Kind::unsigned32: return static_cast<double>(detail::loadField<std::uint32_t>(record, offset));
    case Kind::magnitude: return std::sqrt(at(offset) * at(offset) + at(second) * at(second));
    case Kind::angle: return std::atan2(at(second), at(offset));
    }
    return 0.0;
  }
};

/// A software trigger detector. A module makes one per source path and feeds it every polled event
/// of that path; the detector appends a `TriggerEvent` to the module's trigger list for each
/// accepted trigger. The base detects nothing: it serves continuous acquisition and every
/// combination of trigger kind and data that has no detector. It holds the shared steps of the
/// detectors: start delay, holdoff, automatic level search and the trigger-signal record.
class qvTrigger {
 public:
  /// `settings` is the owning module's live record; it must outlive the detector.
  qvTrigger(double timeBase, const TriggerSettings* settings);
  virtual ~qvTrigger();
  qvTrigger(const qvTrigger&) = delete;
  qvTrigger& operator=(const qvTrigger&) = delete;

  /// Detects triggers in the elements of one polled event, in order, and appends the accepted ones
  /// to `triggers` under the kind's limit of `maxEvents` (unless `endless` is set). `timestamp` is the
  /// time of scalar values, whose payload carries none: the newest device time the caller knows.
  virtual void process(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
                       std::uint64_t timestamp);

  /// True when a level search was asked for and has a result; clears it, so that the next sample
  /// starts a new search.
  bool takeFoundLevel();
  double foundLevel() const { return foundLevelValue_; }
  double foundHysteresis() const { return foundHysteresisValue_; }

  /// Appends the decimated trigger signal seen since the last call to `target` and forgets it.
  void takeTriggerSignal(SampleVector<CoreDouble>& target);

  /// Whether any trigger was accepted, and how many candidates the holdoff rejected since the last one.
  bool triggered() const { return triggered_; }
  std::uint64_t skipped() const { return skipped_; }
  std::uint64_t lastTriggerTime() const { return lastTriggerTime_; }

  /// The trigger value of a sample chosen by `source`; QVAPIException "Illegal source for
  /// auxin trigger.", "... demodulator ..." or "... impedance ..." for an index the sample lacks.
  double getAuxInSampleValue(const QVAuxInSample& sample) const { return auxInSignal().read(bytesOf(sample)); }
  double getDemodSampleValue(const QVDemodSample& sample) const { return demodSignal().read(bytesOf(sample)); }
  double getImpedanceSampleValue(const QVImpedanceSample& sample) const {
    return impedanceSignal().read(bytesOf(sample));
  }
  /// Where those values lie in the records, with the same failures.
  SignalReader auxInSignal() const;
  SignalReader demodSignal() const;
  SignalReader impedanceSignal() const;

  /// Whether a sample at `t` falls into the start delay: with a negative `delay` a new detector
  /// ignores its first -delay seconds, so the module holds that much history before the first trigger.
  bool isInStartDelay(std::uint64_t t) { return startDelayActive_ && checkStartDelay(t); }
  /// Whether a candidate at `t` may be accepted after the holdoff count and time.
  bool isHoldoffOver(std::uint64_t t) const;
  /// One step of the automatic level search with the comparison value `v` at `t`.
  void findLevel(std::uint64_t t, double v);

 protected:
  const TriggerSettings& settings() const { return *settings_; }
  double timeBase() const { return timeBase_; }
  /// Marks an accepted trigger at `t`.
  void accept(std::uint64_t t) {
    triggered_ = true;
    skipped_ = 0;
    lastTriggerTime_ = t;
  }
  /// Whether the start delay is over for good.
  bool startDelayOver() const { return !startDelayActive_; }
  /// Counts a candidate the holdoff rejected.
  void skip() { ++skipped_; }
  /// Records a trigger-signal point; room for `n` more is made once per event.
  void recordSignal(std::uint64_t t, double value) { triggerSignal_.emplace_back(t, value); }
  void recordSignal(const CoreDouble* points, std::size_t n) {
    triggerSignal_.insert(triggerSignal_.end(), points, points + n);
  }
  void reserveSignal(std::size_t n) {
    const std::size_t needed = triggerSignal_.size() + n;
    if (needed > triggerSignal_.capacity()) triggerSignal_.reserve(std::max(needed, 2 * triggerSignal_.capacity()));
  }
  /// Detectors that do not search a level report one at once (the module then writes level and
  /// hysteresis 0 back).
  void reportNoLevel() { levelFound_ = true; }

 private:
  template <typename Record>
  static const std::uint8_t* bytesOf(const Record& record) {
    return reinterpret_cast<const std::uint8_t*>(&record);
  }
  bool checkStartDelay(std::uint64_t t);

  bool triggered_ = false;
  std::uint64_t skipped_ = 0;
  std::uint64_t lastTriggerTime_ = 0;
  bool levelFound_ = false;
  bool startDelayActive_ = true;
  bool firstSample_ = true;
  std::uint64_t startDelayEnd_ = 0;
  double searchMin_ = 0.0;
  double searchMax_ = 0.0;
  double foundLevelValue_ = 0.0;
  double foundHysteresisValue_ = 0.0;
  std::uint64_t searchStart_ = 0;
  std::uint64_t searchWindow_ = 0;
  std::uint64_t searchCount_ = 0;
  SampleVector<CoreDouble> triggerSignal_;
  double timeBase_;
  const TriggerSettings* settings_;
};

}  // namespace vexal
