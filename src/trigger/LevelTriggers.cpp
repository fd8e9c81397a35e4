#include "trigger/LevelTriggers.h"

#include "foundation/utilities/NumericHelpers.h"
#include "nodes/records/EventPayload.h"
#include "qvAPITypes.h"
#include "trigger/TriggerSamples.h"

namespace vexal {

LevelThresholds::LevelThresholds(const TriggerSettings& s)
    : level(s.level),
      below(s.hysteresisBelow),
      above(s.hysteresisAbove),
      rising((s.edge & 1) != 0),
      falling((s.edge & 2) != 0),
      pulseMin(s.pulseMin),
      pulseMax(s.pulseMax) {}

LevelTriggerBase::LevelTriggerBase(double timeBase, const TriggerSettings* settings)
    : qvTrigger(timeBase, settings),
      lowPass_(timeBase, &settings->bandwidth),
      interpolate_(settings->gridMode != 4) {}

bool LevelTriggerBase::candidate(std::uint64_t t, double difference, std::uint64_t previousTime,
                                 double previousDifference) {
  if (!isHoldoffOver(t)) {
    skip();
    return false;
  }
  if (interpolate_ && difference != previousDifference) {
    // The zero crossing of (value - level) on the line through the previous sample and this one.
    const double span = static_cast<double>(t - previousTime);
    accept(previousTime -
           static_cast<std::uint64_t>(doubleToInt64(span * previousDifference / (difference - previousDifference))));
  } else {
    accept(t);
  }
  return true;
}

namespace {

// The re-arming common to both rules when neither crossing applies.
inline void arm(LevelState& state, const LevelThresholds& limits, double d) {
  if (state.armed) return;
  if (d <= limits.below) {
    state.armed = true;
    state.high = false;
  } else if (d >= limits.above) {
    state.armed = true;
    state.high = true;
  }
}

inline void remember(LevelState& state, std::uint64_t t, double d) {
  state.previousDifference = d;
  state.hasPrevious = true;
  state.previousTime = t;
}

}  // namespace

template <bool Pulse>
inline bool LevelTriggerBase::ruleStep(LevelState& state, const LevelThresholds& limits, std::uint64_t t, double d) {
  bool accepted = false;
  // The edge rule takes a crossing in a chosen direction; the pulse rule takes the end of a pulse
  // whose sign is chosen (a rise ends a negative pulse) and whose width lies in the window.
  const auto wide = [&] {
    const double width = static_cast<double>(t - state.pulseStart) * timeBase();
    return !Pulse || (limits.pulseMin < width && width <= limits.pulseMax);
  };
  if (d > 0 && !state.high) {
    if (state.hasPrevious && state.previousDifference <= 0 && state.armed && (Pulse ? limits.falling : limits.rising) &&
        wide()) {
      accepted = candidate(t, d, state.previousTime, state.previousDifference);
    }
    if (d >= limits.above) {
      state.pulseStart = t;
      state.armed = state.high = true;
    }
  } else if (d < 0 && state.high) {
    if (state.hasPrevious && state.previousDifference >= 0 && state.armed && (Pulse ? limits.rising : limits.falling) &&
        wide()) {
      accepted = candidate(t, d, state.previousTime, state.previousDifference);
    }
    if (d <= limits.below) {
      state.pulseStart = t;
      state.armed = true;
      state.high = false;
    }
  } else {
    arm(state, limits, d);
  }
  remember(state, t, d);
  return accepted;
}

template <typename T, bool Tracking, bool Pulse>
void LevelTriggerBase::processSamples(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
                                      std::uint64_t timestamp) {
  using Sample = detail::TriggerSample<T>;
  const detail::TriggerSamples<T> samples(event, timestamp);
  if (samples.size() == 0) return;
  // Chosen before any state changes: a source the samples lack throws here.
  const SignalReader signal = Sample::signal(*this);
  const TriggerSettings& s = settings();
  const LevelThresholds limits(s);
  const bool findlevel = s.findlevel;
  const bool endless = s.endless;
  reserveSignal(samples.size());
  // The per-sample state lives in locals for the loop (so that it stays in registers) and goes
  // back into the detector at the end, also when the loop fails.
  LevelState state = state_;
  TriggerLowPass filter = lowPass_;
  // In steady state (armed, no level search, start delay over, the filter passing its input
  // through or settled) most samples stay on their side of the level. Those run through a loop
  // without calls, so that the state stays in registers; the loop collects their trigger-signal
  // points on the stack and leaves the first other sample to the full steps below.
  constexpr std::size_t kBatch = 1024;
  CoreDouble points[kBatch];
  // Instantiated for filtering or passing through, and for a plain field or any signal.
  const auto steadyRunOf = [&]<bool PassThrough, bool PlainField>(std::size_t i) {
    std::size_t collected = 0;
    TriggerLowPass::RunState run = filter.runState();
    double previousDifference = state.previousDifference;
    std::uint64_t previousTime = state.previousTime;
    const bool high = state.high;
    for (; i < samples.size() && collected < kBatch; ++i) {
      const std::uint8_t* record = samples[i];
      const std::uint64_t t = samples.time(record);
      const double raw = PlainField ? detail::loadField<double>(record, signal.offset) : signal.read(record);
      if (!PassThrough && !filter.continues(run, t)) break;
      const double filtered = filter.output<PassThrough>(run, raw);
      const double d = Tracking ? raw - limits.level - filtered : filtered - limits.level;
      if (high ? d < 0 : d > 0) break;
      filter.take<PassThrough>(run, raw, t, filtered);
      if (run.decimationCounter == 0) points[collected++] = CoreDouble(t, filtered);
      previousDifference = d;
      previousTime = t;
    }
    filter.setRunState(run);
    state.previousDifference = previousDifference;
    state.previousTime = previousTime;
    recordSignal(points, collected);
    return i;
  };
  const auto steadyRun = [&](std::size_t i) {
    const bool plain = signal.kind == SignalReader::Kind::real;
    if (filter.passesThrough()) {
      return plain ? steadyRunOf.template operator()<true, true>(i) : steadyRunOf.template operator()<true, false>(i);
    }
    return plain ? steadyRunOf.template operator()<false, true>(i) : steadyRunOf.template operator()<false, false>(i);
  };
  try {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (!findlevel && state.armed && startDelayOver() && (filter.passesThrough() || filter.settled())) {
        i = steadyRun(i);
        if (i == samples.size()) break;
      }
      const std::uint8_t* record = samples[i];
      const std::uint64_t t = samples.time(record);
      const double raw = signal.read(record);
      if (!filter.step(raw, t)) continue;
      // The low-passed signal is the edge kinds' signal and the tracking kinds' moving average.
      const double filtered = filter.output();
      if (filter.decimationCounter() == 0) recordSignal(t, filtered);
      if (findlevel) {
        findLevel(t, Tracking ? raw - filtered : filtered);
        continue;
      }
      if (isInStartDelay(t)) continue;
      const double d = Tracking ? raw - limits.level - filtered : filtered - limits.level;
      if (state.armed && (state.high ? d >= 0 : d <= 0)) {
        // Most samples stay on the side of the level they were on: for both rules they only become
        // the previous sample (an armed detector has one already).
        state.previousDifference = d;
        state.previousTime = t;
        continue;
      }
      const bool accepted = ruleStep<Pulse>(state, limits, t, d);
      if (accepted && (endless || triggers.size() <= maxEvents)) {
        triggers.push_back({lastTriggerTime(), Sample::eventBits(record)});
      }
    }
  } catch (...) {
    state_ = state;
    lowPass_ = filter;
    throw;
  }
  state_ = state;
  lowPass_ = filter;
}

template <typename T, bool Tracking, bool Pulse>
void LevelTrigger<T, Tracking, Pulse>::process(const EventPayload& event, TriggerList& triggers,
                                               std::uint64_t maxEvents, std::uint64_t timestamp) {
  processSamples<T, Tracking, Pulse>(event, triggers, maxEvents, timestamp);
}

namespace {

// The shot of a scope event as the library's decoders read it, samples left in the event.
CoreScopeWave scopeShot(const EventPayload& shot, double timeBase) {
  switch (shot.valueType()) {
  case QV_VALUE_TYPE_SCOPE_WAVE_OLD: return convertScopeEventV1(shot, false);
  case QV_VALUE_TYPE_SCOPE_WAVE: return convertScopeEventV2(shot, timeBase, false);
  case QV_VALUE_TYPE_SCOPE_WAVE_EX: return convertScopeEventV3(shot, timeBase, false);
  default: return CoreScopeWave(timeBase);
  }
}

// Bytes from one shot of a scope event to the next: the size of the shot record without its samples.
std::size_t shotStride(uint32_t valueType) { return valueType == QV_VALUE_TYPE_SCOPE_WAVE_OLD ? 24 : 96; }

double scopeSample(const CoreScopeWave& wave, std::size_t k) {
  if (wave.int16View != nullptr) return wave.int16View[k];
  if (wave.int32View != nullptr) return wave.int32View[k];
  return wave.floatView[k];
}

}  // namespace

void LevelTrigger<CoreScopeWave, false, false>::process(const EventPayload& event, TriggerList& triggers,
                                                        std::uint64_t maxEvents, std::uint64_t /*timestamp*/) {
  const std::size_t head = scopeEventHeadBytes(event.valueType());
  if (head == 0) return;
  const TriggerSettings& s = settings();
  const LevelThresholds limits(s);
  const std::size_t stride = shotStride(event.valueType());
  for (std::size_t shot = 0; shot < event.count(); ++shot) {
    const std::size_t offset = shot * stride;
    // An event that announces more shots than its data hold is read only as far as they go.
    if (shot > 0 && !event.holds(offset, head)) return;
    const CoreScopeWave wave = scopeShot(event.from(offset), timeBase());
    if (wave.int16View == nullptr && wave.int32View == nullptr && wave.floatView == nullptr) continue;
    // Times count from the start of each shot.
    const auto ticksPerSample = static_cast<std::uint64_t>(doubleToInt64(wave.dt / timeBase()));
    for (std::size_t k = 0; k < wave.samplecount; ++k) {
      const std::uint64_t t = k * ticksPerSample;
      const double v = scopeSample(wave, k);
      if (s.findlevel) {
        findLevel(t, v);
        continue;
      }
      if (isInStartDelay(t)) continue;
      if (!ruleStep<false>(state_, limits, t, v - s.level)) continue;
      triggers.push_back({lastTriggerTime(), 0});
      // The limit ends this shot only; the next shot of the event is still searched.
      if (!s.endless && triggers.size() >= maxEvents) break;
    }
  }
}

template class LevelTrigger<double, false, false>;
template class LevelTrigger<std::int64_t, false, false>;
template class LevelTrigger<CoreDemodSample, false, false>;
template class LevelTrigger<CoreDemodSample, true, false>;
template class LevelTrigger<CoreDemodSample, false, true>;
template class LevelTrigger<CoreDemodSample, true, true>;
template class LevelTrigger<CoreAuxInSample, false, false>;
template class LevelTrigger<CoreAuxInSample, true, false>;
template class LevelTrigger<CoreAuxInSample, false, true>;
template class LevelTrigger<CoreAuxInSample, true, true>;
template class LevelTrigger<CoreImpedanceSample, false, false>;
template class LevelTrigger<CoreImpedanceSample, true, false>;
template class LevelTrigger<CoreImpedanceSample, false, true>;
template class LevelTrigger<CoreImpedanceSample, true, true>;

}  // namespace vexal
