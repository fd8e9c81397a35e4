// The level detectors: edge, tracking edge, pulse and tracking pulse, and the scope-wave edge.
#pragma once

#include <cstdint>

#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/SampleRecords.h"
#include "trigger/TriggerLowPass.h"
#include "trigger/qvTrigger.h"

namespace vexal {

/// The state of a level detector between samples.
struct LevelState {
  bool hasPrevious = false;
  /// Signal minus level (for tracking kinds also minus the tracked average) of the previous sample.
  double previousDifference = 0.0;
  std::uint64_t previousTime = 0;
  /// Pulse detectors: where the current pulse began.
  std::uint64_t pulseStart = 0;
  bool armed = false;
  bool high = false;
};

/// The settings a level rule compares with, read once per event (they change only between events).
struct LevelThresholds {
  explicit LevelThresholds(const TriggerSettings& s);
  double level;
  double below;
  double above;
  bool rising;
  bool falling;
  double pulseMin;
  double pulseMax;
};

/// What the level detectors share: the low-passed trigger signal, the comparison of a signal with
/// the level and its hysteresis, and the edge and pulse rules over it.
class LevelTriggerBase : public qvTrigger {
 protected:
  LevelTriggerBase(double timeBase, const TriggerSettings* settings);

  /// Every sample of the event through the low-pass, level search, start delay and the edge or
  /// pulse rule; for the tracking kinds the level is relative to the low-passed signal. Appends an
  /// accepted trigger when the list held at most `maxEvents` entries (or `endless` is set).
  template <typename T, bool Tracking, bool Pulse>
  void processSamples(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
                      std::uint64_t timestamp);

  /// The edge rule (or with `Pulse` the pulse rule) for the difference `d` of the signal from the
  /// level at `t`; true when a trigger was accepted (its time is `lastTriggerTime`). The edge rule
  /// keeps `pulseStart` too, which only the pulse rule reads.
  template <bool Pulse>
  bool ruleStep(LevelState& state, const LevelThresholds& limits, std::uint64_t t, double d);
  /// Accepts a trigger at `t` when the holdoff is over (else counts it as skipped), interpolating the
  /// crossing of the level between the previous sample and this one unless the detector works on
  /// exact grid times.
  bool candidate(std::uint64_t t, double difference, std::uint64_t previousTime, double previousDifference);

  LevelState state_;
  TriggerLowPass lowPass_;
  bool interpolate_;
};

/// A level detector over samples of type T: the edge rule (a trigger where the signal crosses the
/// level in the chosen direction) or the pulse rule (a trigger at the end of a positive or negative
/// pulse whose width lies in (`pulseMin`, `pulseMax`]), on the low-passed signal, or with the level
/// relative to the low-passed signal (tracking: slow drifts do not trigger, fast excursions do).
template <typename T, bool Tracking, bool Pulse>
class LevelTrigger : public LevelTriggerBase {
 public:
  LevelTrigger(double timeBase, const TriggerSettings* settings) : LevelTriggerBase(timeBase, settings) {}
  void process(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
               std::uint64_t timestamp) override;
};

/// The edge detector on scope shots: no filter, times counted from the start of each shot, and the
/// first accepted trigger at the limit ends the shot.
template <>
class LevelTrigger<CoreScopeWave, false, false> : public LevelTriggerBase {
 public:
  LevelTrigger(double timeBase, const TriggerSettings* settings) : LevelTriggerBase(timeBase, settings) {}
  void process(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
               std::uint64_t timestamp) override;
};

/// Periodic waveform analyser waves have no edge detection: the base's empty processing.
template <>
class LevelTrigger<CorePwaWave, false, false> : public LevelTriggerBase {
 public:
  LevelTrigger(double timeBase, const TriggerSettings* settings) : LevelTriggerBase(timeBase, settings) {}
};

template <typename T>
using qvAnalogTrigger = LevelTrigger<T, false, false>;
template <typename T>
using qvTrackingEdgeTrigger = LevelTrigger<T, true, false>;
template <typename T>
using qvPulseTrigger = LevelTrigger<T, false, true>;
template <typename T>
using qvTrackingPulseTrigger = LevelTrigger<T, true, true>;

extern template class LevelTrigger<double, false, false>;
extern template class LevelTrigger<std::int64_t, false, false>;
extern template class LevelTrigger<CoreDemodSample, false, false>;
extern template class LevelTrigger<CoreDemodSample, true, false>;
extern template class LevelTrigger<CoreDemodSample, false, true>;
extern template class LevelTrigger<CoreDemodSample, true, true>;
extern template class LevelTrigger<CoreAuxInSample, false, false>;
extern template class LevelTrigger<CoreAuxInSample, true, false>;
extern template class LevelTrigger<CoreAuxInSample, false, true>;
extern template class LevelTrigger<CoreAuxInSample, true, true>;
extern template class LevelTrigger<CoreImpedanceSample, false, false>;
extern template class LevelTrigger<CoreImpedanceSample, true, false>;
extern template class LevelTrigger<CoreImpedanceSample, false, true>;
extern template class LevelTrigger<CoreImpedanceSample, true, true>;

}  // namespace vexal
