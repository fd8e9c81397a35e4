/*
 * Stores a trigger's number and turns one hysteresis value into signed re-arm offsets for the
 * selected edges.
 */
#include "trigger/TriggerSettings.h"

namespace vexal {

TriggerSettings::TriggerSettings(std::uint64_t triggerIndex) : triggerIndex(triggerIndex) {}

void TriggerSettings::setHysteresis(double h) {
  hysteresis = h;
  hysteresisBelow = (edge & 1) != 0 ? -h : 0.0;
  hysteresisAbove = (edge & 2) != 0 ? h : 0.0;
}

}  // namespace vexal
