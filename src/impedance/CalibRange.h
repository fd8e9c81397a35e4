// One calibration range of the impedance compensation: a voltage and a current input range with its rules.
#pragma once

#include <array>
#include <cstdint>

#include "impedance/CalibTraces.h"

namespace vexal {

/// A combination of voltage and current input range for which a compensation records its own traces,
/// with the external amplifier's gains and, per step (short, open, load), the rule that takes the
/// range's trace from other ranges of its list instead of measuring it.
struct CalibRange {
  CalibRange() = default;
  /// A range without external amplifier: gains 1, the current input range is the current range.
  CalibRange(float voltage, float current);
  /// A range behind an external transimpedance amplifier: the current input range is
  /// ampCurrentGain x ampVoltageGain x currentRange, in single precision.
  CalibRange(float voltage, float current, int64_t currentGain, int64_t voltageGain);

  float voltageRange = 0.0F;
  float currentRange = 0.0F;
  float currentInputRange = 0.0F;
  int64_t ampCurrentGain = 1;
  int64_t ampVoltageGain = 1;
  double ampOffset = 0.0;
  std::array<CalibRule, 3> rules4T;  ///< per step index 0 short, 1 open, 2 load
  std::array<CalibRule, 3> rules2T;  ///< the same for two-terminal traces; the open rule is never used
  int64_t loadStep4T = 2;            ///< the step that takes the 4T load trace: 2 or 3 (second load)
  int64_t loadStep2T = 2;

  /// Whether the range's four-terminal (two-terminal) trace of a step is measured: never for a step of
  /// 2 or more other than the load step, otherwise when the step's rule is empty.
  bool measures4T(uint64_t step) const;
  bool measures2T(uint64_t step) const;

  void copyRules4TTo2T();
};

}  // namespace vexal
