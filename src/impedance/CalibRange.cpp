/*
 * Builds calibration ranges and decides, from a step number and the range's rules, whether a trace
 * is measured or derived.
 */
#include "impedance/CalibRange.h"

#include <algorithm>

namespace vexal {
namespace {

// Steps 2 and 3 share rule index 2. With load step 3, step 2 yields false and step 3 is decided by
// rules[2]; steps 0 and 1 skip the load step test.
bool measures(uint64_t step, int64_t loadStep, const std::array<CalibRule, 3>& rules) {
  if (step >= 2 && step != static_cast<uint64_t>(loadStep)) return false;
  return rules[std::min<uint64_t>(step, 2)].empty();
}

}  // namespace

CalibRange::CalibRange(float voltage, float current)
    : voltageRange(voltage),
      currentRange(current),
      currentInputRange(current) {}

CalibRange::CalibRange(float voltage, float current, int64_t currentGain, int64_t voltageGain)
    : voltageRange(voltage),
      currentRange(current),
      currentInputRange(static_cast<float>(currentGain) * static_cast<float>(voltageGain) * current),
      ampCurrentGain(currentGain),
      ampVoltageGain(voltageGain) {}

bool CalibRange::measures4T(uint64_t step) const { return measures(step, loadStep4T, rules4T); }
bool CalibRange::measures2T(uint64_t step) const { return measures(step, loadStep2T, rules2T); }

void CalibRange::copyRules4TTo2T() {
  rules2T = rules4T;
  loadStep2T = loadStep4T;
}

}  // namespace vexal
