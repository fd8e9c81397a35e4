/*
 * Picks the detector class for a trigger source in two steps. makeTrigger asks chooseDetector,
 * which switches on the event's value type to fix the sample type and then, directly or through a
 * helper table, on the configured kind. A null result means the data is known but that kind cannot
 * read it, and makeTrigger turns it into the base qvTrigger, which detects nothing. A value type
 * that no case settles ends in a QVException instead.
 */
#include "trigger/TriggerFactory.h"

#include "foundation/Exceptions.h"
#include "qvAPITypes.h"
#include "trigger/LevelTriggers.h"
#include "trigger/StateTriggers.h"

namespace vexal {
namespace {

// The values are those of TriggerSettings::type and must stay in step with it. Type 0 (continuous)
// has no enumerator, so it matches no case and ends up with the base detector.
enum TriggerKind : std::int64_t {
  edgeKind = 1,
  digitalKind = 2,
  pulseKind = 3,
  trackingEdgeKind = 4,
  changeKind = 5,
  hardwareKind = 6,
  trackingPulseKind = 7,
  eventCountKind = 8
};

// The detector keeps the settings pointer rather than a copy, so the record must outlive the
// returned object.
template <template <typename> class Detector, typename T>
std::shared_ptr<qvTrigger> make(double timeBase, const TriggerSettings* settings) {
  return std::make_shared<Detector<T>>(timeBase, settings);
}

// The level kinds for the sample types that carry an analogue value.
template <typename T>
std::shared_ptr<qvTrigger> levelDetector(std::int64_t kind, double timeBase, const TriggerSettings* settings) {
  switch (kind) {
  case edgeKind: return make<qvAnalogTrigger, T>(timeBase, settings);
  case pulseKind: return make<qvPulseTrigger, T>(timeBase, settings);
  case trackingEdgeKind: return make<qvTrackingEdgeTrigger, T>(timeBase, settings);
  case trackingPulseKind: return make<qvTrackingPulseTrigger, T>(timeBase, settings);
  default: return nullptr;
  }
}

// Plain numbers support just edge and change; a double source with kind 3 (pulse), for example,
// yields null here and thus the base detector.
template <typename T>
std::shared_ptr<qvTrigger> scalarDetector(std::int64_t kind, double timeBase, const TriggerSettings* settings) {
  switch (kind) {
  case edgeKind: return make<qvAnalogTrigger, T>(timeBase, settings);
  case changeKind: return make<qvChangeTrigger, T>(timeBase, settings);
  default: return nullptr;
  }
}

// Demodulator and impedance samples have every level kind, a digital field and hardware trigger bits.
template <typename T>
std::shared_ptr<qvTrigger> sampleDetector(std::int64_t kind, double timeBase, const TriggerSettings* settings) {
  switch (kind) {
  case digitalKind: return make<qvDigitalTrigger, T>(timeBase, settings);
  case hardwareKind: return make<qvHWTrigger, T>(timeBase, settings);
  // Kinds that need no bit field are left to the level table, whose null for an unknown kind is
  // passed on unchanged.
  default: return levelDetector<T>(kind, timeBase, settings);
  }
}

std::shared_ptr<qvTrigger> chooseDetector(TriggerSelection selection, std::uint32_t valueType, double timeBase,
                                          const TriggerSettings* settings) {
  // The kind is read once per call, so a later write to the type does not exchange a detector that
  // already exists.
  const std::int64_t kind = settings->type;
  switch (valueType) {
  case QV_VALUE_TYPE_DOUBLE_DATA:
  case QV_VALUE_TYPE_DOUBLE_DATA_TS: return scalarDetector<double>(kind, timeBase, settings);
  case QV_VALUE_TYPE_INTEGER_DATA:
  case QV_VALUE_TYPE_INTEGER_DATA_TS: return scalarDetector<std::int64_t>(kind, timeBase, settings);
  case QV_VALUE_TYPE_DEMOD_SAMPLE: return sampleDetector<CoreDemodSample>(kind, timeBase, settings);
  case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return sampleDetector<CoreImpedanceSample>(kind, timeBase, settings);
  // TriggerSample for this type offers neither digitalBits nor hardwareBits, hence the level table
  // and not sampleDetector.
  case QV_VALUE_TYPE_AUXIN_SAMPLE: return levelDetector<CoreAuxInSample>(kind, timeBase, settings);
  case QV_VALUE_TYPE_DIO_SAMPLE:
    return kind == digitalKind ? make<qvDigitalTrigger, CoreDioSample>(timeBase, settings) : nullptr;
  case QV_VALUE_TYPE_COUNTER_SAMPLE:
    if (kind == hardwareKind) return make<qvHWTrigger, CoreCounterSample>(timeBase, settings);
    return kind == eventCountKind ? make<qvEventCountTrigger, CoreCounterSample>(timeBase, settings) : nullptr;
  case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
  case QV_VALUE_TYPE_SCOPE_WAVE:
  case QV_VALUE_TYPE_SCOPE_WAVE_EX:
    return kind == edgeKind ? make<qvAnalogTrigger, CoreScopeWave>(timeBase, settings) : nullptr;
  case QV_VALUE_TYPE_PWA_WAVE:
    return kind == edgeKind ? make<qvAnalogTrigger, CorePwaWave>(timeBase, settings) : nullptr;
  case QV_VALUE_TYPE_TRIGGER_SAMPLE:
    if (selection == TriggerSelection::dataAcquisition) return make<qvHWTrigger, CoreTriggerSample>(timeBase, settings);
    // For the recorder this break leads to the throw below the switch, whereas returning null
    // would quietly give it a detector that never fires.
    break;
  case QV_VALUE_TYPE_COMPLEX_DATA:
    if (selection == TriggerSelection::dataAcquisition) return nullptr;
    break;
  // Byte arrays, tree changes, asynchronous replies and vectors carry nothing to trigger on.
  case QV_VALUE_TYPE_BYTE_ARRAY:
  case QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD:
  case QV_VALUE_TYPE_BYTE_ARRAY_TS:
  case QV_VALUE_TYPE_TREE_CHANGE_DATA:
  case QV_VALUE_TYPE_ASYNC_REPLY:
  case QV_VALUE_TYPE_VECTOR_DATA: return nullptr;
  default: break;
  }
  VEXAL_THROW(QVException("Unknown event type."));
}

}  // namespace

std::shared_ptr<qvTrigger> makeTrigger(TriggerSelection selection, std::uint32_t valueType, double timeBase,
                                       const TriggerSettings* settings) {
  std::shared_ptr<qvTrigger> detector = chooseDetector(selection, valueType, timeBase, settings);
  // Callers therefore never receive null and can call process without a check.
  return detector ? detector : std::make_shared<qvTrigger>(timeBase, settings);
}

}  // namespace vexal
