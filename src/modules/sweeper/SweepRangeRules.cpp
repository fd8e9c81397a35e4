/*
 * Corrects a sweep's start or stop after one of them was set, and reports each correction as a
 * warning plus flags for the ends that moved. In a frequency sweep the changed end is first
 * limited to the devices' range; then, for any kind of sweep, the two ends are put in order, the
 * other end giving way. This sequence matters because the ordering step works from the already
 * limited value. No state is kept between calls.
 */
#include "modules/sweeper/SweepRangeRules.h"

#include <algorithm>
#include <cmath>

namespace vexal {
namespace {

constexpr double kMinimalStep = 0.01;
// Where a sweep end below the devices' minimum frequency moves when negative frequencies are
// not allowed: 10 Hz, or the minimum frequency itself when that is higher.
constexpr double kLowestPositiveEnd = 10.0;

std::string endName(SweepEnd end) { return end == SweepEnd::start ? "start" : "stop"; }

// Returns true when the value was moved into the range.
bool limitToRange(SweepEnd end, double& value, const FrequencyRange& range, std::vector<std::string>& warnings) {
  const std::string name = endName(end);
  const std::string tooSmall =
      "Sweep " + name + " value smaller than minimal possible frequency. Will adjust " + name + " value.";
  const std::string tooLarge =
      "Sweep " + name + " value larger than maximal possible frequency. Will adjust " + name + " value.";
  if (range.negativeAllowed) {
    // The limits apply to the magnitude and the sign is kept: with a minimum of 1, -0.2 becomes
    // -1, while 0 becomes +1.
    if (range.minFrequency > std::abs(value)) {
      value = value < 0 ? -range.minFrequency : range.minFrequency;
      warnings.push_back(tooSmall);
      return true;
    }
    if (std::abs(value) > range.maxFrequency) {
      value = value < 0 ? -range.maxFrequency : range.maxFrequency;
      warnings.push_back(tooLarge);
      return true;
    }
    return false;
  }
  // A stop is compared by its magnitude here, a start by its signed value.
  const double compared = end == SweepEnd::stop ? std::abs(value) : value;
  if (range.minFrequency > compared) {
    // The replacement can lie well above the limit that was missed: with a minimum of 1, a start
    // of 0.5 becomes 10, yet a start of 5 stays.
    value = std::max(kLowestPositiveEnd, range.minFrequency);
    warnings.push_back(tooSmall);
    return true;
  }
  if (value > range.maxFrequency) {
    value = range.maxFrequency;
    warnings.push_back(tooLarge);
    return true;
  }
  return false;
}

void putInOrder(SweepEnd changed, bool frequencySweep, const FrequencyRange& range, SweepRangeCheck& check) {
  if (!(check.start >= check.stop)) return;
  if (changed == SweepEnd::start) {
    check.stop = check.start + kMinimalStep;
    // There is no room above start here: with a maximum of 100 and start at 100, stop would be
    // 100.01, so the pair becomes 99.99 and 100 and both ends count as written.
    if (frequencySweep && check.stop > range.maxFrequency) {
      check.stop = range.maxFrequency;
      check.start = range.maxFrequency - kMinimalStep;
      check.startWritten = true;
    }
    check.stopWritten = true;
    check.warnings.push_back("Sweep start value greater than or equal to stop value. Will adjust stop value.");
  } else {
    check.start = check.stop - kMinimalStep;
    // Mirror case at the lower edge: a minimum of 10 and a stop of 10 give the pair 10 and 10.01.
    if (frequencySweep && range.minFrequency > check.start) {
      check.start = range.minFrequency;
      check.stop = range.minFrequency + kMinimalStep;
      check.stopWritten = true;
    }
    check.startWritten = true;
    check.warnings.push_back("Sweep stop value less than or equal to start value. Will adjust start value.");
  }
}

}  // namespace

SweepRangeCheck checkSweepRangeChange(SweepEnd changed, double start, double stop, bool frequencySweep,
                                      const FrequencyRange& range) {
  SweepRangeCheck check;
  check.start = start;
  check.stop = stop;
  if (frequencySweep) {
    double& value = changed == SweepEnd::start ? check.start : check.stop;
    if (limitToRange(changed, value, range, check.warnings)) {
      (changed == SweepEnd::start ? check.startWritten : check.stopWritten) = true;
    }
  }
  putInOrder(changed, frequencySweep, range, check);
  return check;
}

}  // namespace vexal
