// The detectors that compare each sample with the previous one: change, digital, hardware and event count.
#pragma once

#include <cstdint>
#include <type_traits>

#include "nodes/records/SampleRecords.h"
#include "trigger/qvTrigger.h"

namespace vexal {

/// What the state detectors share: the previous sample's time and the rule that every accepted
/// trigger is appended and that an event's processing stops once the list holds `maxEvents`.
class StateTriggerBase : public qvTrigger {
 protected:
  using qvTrigger::qvTrigger;

  /// Runs every sample of the event through the level search (none: a level is reported at once),
  /// the start delay and `isCandidate` (which compares the record with the previous one and stores
  /// it as the previous one), accepts candidates after the holdoff and stops at the sample whose
  /// trigger filled the list.
  template <typename T, typename Rule>
  void processSamples(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
                      std::uint64_t timestamp, Rule isCandidate);

  bool hasPrevious_ = false;
  std::uint64_t previousTime_ = 0;
};

/// The rules of the state detectors.
enum class StateRule {
  /// A scalar value rises (`edge` bit 0) or falls (bit 1) against the previous one.
  change,
  /// The masked bits become the pattern `bits` (rising) or stop being it (falling).
  digital,
  /// The hardware trigger line `hwtrigsource` goes high (rising) or low (falling).
  hardware,
  /// Every counter sample (mode 1) or every increment of the counter (mode 2).
  eventCount
};

/// A state detector over samples of type T.
template <typename T, StateRule Rule>
class StateTrigger : public StateTriggerBase {
 public:
  using StateTriggerBase::StateTriggerBase;
  void process(const EventPayload& event, TriggerList& triggers, std::uint64_t maxEvents,
               std::uint64_t timestamp) override;

 private:
  /// The previous value, bits (unmasked for the digital rule, masked for the hardware rule) or counter.
  std::conditional_t<Rule == StateRule::change, double, std::uint32_t> previous_{};
};

template <typename T>
using qvChangeTrigger = StateTrigger<T, StateRule::change>;
template <typename T>
using qvDigitalTrigger = StateTrigger<T, StateRule::digital>;
template <typename T>
using qvHWTrigger = StateTrigger<T, StateRule::hardware>;
template <typename T>
using qvEventCountTrigger = StateTrigger<T, StateRule::eventCount>;

extern template class StateTrigger<double, StateRule::change>;
extern template class StateTrigger<std::int64_t, StateRule::change>;
extern template class StateTrigger<CoreDemodSample, StateRule::digital>;
extern template class StateTrigger<CoreDioSample, StateRule::digital>;
extern template class StateTrigger<CoreImpedanceSample, StateRule::digital>;
extern template class StateTrigger<CoreDemodSample, StateRule::hardware>;
extern template class StateTrigger<CoreImpedanceSample, StateRule::hardware>;
extern template class StateTrigger<CoreCounterSample, StateRule::hardware>;
extern template class StateTrigger<CoreTriggerSample, StateRule::hardware>;
extern template class StateTrigger<CoreCounterSample, StateRule::eventCount>;

}  // namespace vexal
