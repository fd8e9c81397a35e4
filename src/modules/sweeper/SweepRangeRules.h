// Corrections of a sweep's start and stop values against the devices' frequency range and each other.
#pragma once

#include <string>
#include <vector>

namespace vexal {

/// What every device of a sweep can do: the highest minimum and the lowest maximum frequency,
/// and negative frequencies only when all of them allow them.
struct FrequencyRange {
  double minFrequency = 0.0;
  double maxFrequency = 100000000.0;
  bool negativeAllowed = false;
};

/// Which end of the sweep range a setting changed.
enum class SweepEnd { start, stop };

/// The range after the checks of one start or stop setting: the values, which of the two
/// parameters the check writes back, and the warnings in the order they are logged.
struct SweepRangeCheck {
  double start = 0.0;
  double stop = 0.0;
  bool startWritten = false;
  bool stopWritten = false;
  std::vector<std::string> warnings;
};

/// Brings the end just set into the frequency range (frequency sweeps only) and then start
/// below stop, moving the other end when they are out of order (a NaN counts as in order).
SweepRangeCheck checkSweepRangeChange(SweepEnd changed, double start, double stop, bool frequencySweep,
                                      const FrequencyRange& range);

}  // namespace vexal
