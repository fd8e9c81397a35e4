/*
 * Turns the records of an event into triggers by comparing each one with its predecessor. The
 * process method picks its rule at compile time and wraps it in a lambda, which processSamples
 * calls for each record past the start delay. The lambda both decides and stores the new previous
 * value, while the shared loop handles holdoff, the trigger list and the limit. That memory lives
 * in members, so an edge between the last record of one event and the first of the next is still
 * found.
 */
#include "trigger/StateTriggers.h"

#include "trigger/TriggerSamples.h"

namespace vexal {

template <typename T, typename Rule>
void StateTriggerBase::processSamples(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
                                      std::uint64_t timestamp, Rule isCandidate) {
  using Sample = detail::TriggerSample<T>;
  const detail::TriggerSamples<T> samples(event, timestamp);
  const TriggerSettings& s = settings();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint8_t* record = samples[i];
    const std::uint64_t t = samples.time(record);
    if (s.findlevel) reportNoLevel();
    // A delayed sample never reaches the rule, so it does not become the previous one.
    if (isInStartDelay(t)) continue;
    bool accepted = false;
    if (isCandidate(record)) {
      if (isHoldoffOver(t)) {
        accept(t);
        triggers.push_back({t, Sample::eventBits(record)});
        accepted = true;
      } else {
        // The skipped sample has already been stored as the previous one, so its edge is not tried
        // again once the holdoff ends.
        skip();
      }
    }
    // Set only after the rule has run, so that the first sample is not compared with the initial
    // zero of previous_.
    hasPrevious_ = true;
    previousTime_ = t;
    // Tested after appending, so even a list that is already full gains one trigger per call; the
    // rest of the event stays unread.
    if (accepted && !s.endless && triggers.size() >= maxEvents) return;
  }
}

template <typename T, StateRule Rule>
void StateTrigger<T, Rule>::process(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
                                    std::uint64_t timestamp) {
  using Sample = detail::TriggerSample<T>;
  const TriggerSettings& s = settings();
  if constexpr (Rule == StateRule::change) {
    const SignalReader value = Sample::signal(*this);
    processSamples<T>(event, triggers, maxEvents, timestamp, [&](const std::uint8_t* record) {
      const double v = value.read(record);
      // A NaN fails both comparisons, and so does the sample after it.
      const bool rises = v > previous_ && (s.edge & 1) != 0;
      const bool falls = v < previous_ && (s.edge & 2) != 0;
      previous_ = v;
      return hasPrevious_ && (rises || falls);
    });
  } else if constexpr (Rule == StateRule::digital) {
    const std::uint32_t mask = s.bitmask;
    // Masked so that bits outside the mask cannot prevent a match: bits 7 with mask 5 gives target
    // 5, and samples 1 then 7 rise.
    const auto target = static_cast<std::uint32_t>(s.bits) & mask;
    processSamples<T>(event, triggers, maxEvents, timestamp, [&](const std::uint8_t* record) {
      const std::uint32_t c = Sample::digitalBits(record);
      // Rising: the masked pattern becomes the target; falling: it stops being the target.
      const bool rises = (s.edge & 1) != 0 && (c & mask) == target && (previous_ & mask) != target;
      const bool falls = (s.edge & 2) != 0 && (c & mask) != target && (previous_ & mask) == target;
      previous_ = c;
      return hasPrevious_ && (rises || falls);
    });
  } else if constexpr (Rule == StateRule::hardware) {
    const auto line = static_cast<std::uint32_t>(s.hwtrigsource);
    processSamples<T>(event, triggers, maxEvents, timestamp, [&](const std::uint8_t* record) {
      const std::uint32_t e = Sample::hardwareBits(record) & line;
      const bool rises = (s.edge & 1) != 0 && e == line && previous_ != line;
      const bool falls = (s.edge & 2) != 0 && e != line && previous_ == line;
      previous_ = e;
      return hasPrevious_ && (rises || falls);
    });
  } else {
    const std::int64_t mode = s.eventcountMode;
    processSamples<T>(event, triggers, maxEvents, timestamp, [&](const std::uint8_t* record) {
      const std::uint32_t c = Sample::counter(record);
      // In mode 2 a jump from 5 to 9 is one candidate, and a wrap to 0 is none.
      const bool counts = mode == 1 || (mode == 2 && hasPrevious_ && c > previous_);
      previous_ = c;
      return counts;
    });
  }
}

// The template bodies are visible only here, so a new combination needs its own instantiation.
template class StateTrigger<double, StateRule::change>;
template class StateTrigger<std::int64_t, StateRule::change>;
template class StateTrigger<CoreDemodSample, StateRule::digital>;
template class StateTrigger<CoreDioSample, StateRule::digital>;
template class StateTrigger<CoreImpedanceSample, StateRule::digital>;
template class StateTrigger<CoreDemodSample, StateRule::hardware>;
template class StateTrigger<CoreImpedanceSample, StateRule::hardware>;
template class StateTrigger<CoreCounterSample, StateRule::hardware>;
template class StateTrigger<CoreTriggerSample, StateRule::hardware>;
template class StateTrigger<CoreCounterSample, StateRule::eventCount>;

}  // namespace vexal
