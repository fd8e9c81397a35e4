// Per-point plan of a sweep: bandwidth, time constant, settling and averaging time of every grid point.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "modules/sweeper/SweepGrid.h"

namespace vexal {

class HwTimeConstant;

/// Values of the sweeper's "bandwidthcontrol" parameter.
enum class BandwidthControl : std::int32_t { manual = 0, fixed = 1, automatic = 2 };

/// Suppression factor of the oscillator harmonic: the 3 dB bandwidth, relative to the frequency,
/// at which a filter of `order` damps it by `omegaSuppressionDb`; 1e9 (no limit) for 0 dB or less.
double omegaSuppressionFactor(double omegaSuppressionDb, std::int64_t order);

/// Per filter order 1 to 8 (index 0 unused): the noise-equivalent bandwidth of the shortest time
/// constant, limited to `maxBandwidth` in automatic bandwidth control.
std::array<double, 9> bandwidthCapTable(double minTimeConstant, double maxBandwidth, BandwidthControl control);

/// Fixed time spent per point besides settling and averaging, in seconds.
double pointOverhead(bool fastMode, BandwidthControl control, bool hasDemods, std::uint64_t averagingSamples,
                     double minRate);

/// What the per-point plan is made from: settings and what the preparation learned from the devices.
struct PointPlanInput {
  bool fastMode = false;
  BandwidthControl control = BandwidthControl::automatic;
  bool sincFilter = false;        // "sincfilter"
  bool bandwidthOverlap = false;  // "bandwidthoverlap"
  double bandwidth = 100.0;       // the sweep's noise-equivalent bandwidth
  std::int64_t filterOrder = 4;
  double omegaSuppression = 60.0;  // dB
  double maxBandwidth = 1250000.0;
  double minTimeConstant = 0.0;
  bool anySinc = false;  // a taking-part demodulator has its sinc filter on
  bool harmonicFound = false;
  std::uint64_t minHarmonic = 4294967295u;
  bool hasDemods = false;              // demodulators take part (their filters are planned)
  double settlingTime = 0.0;           // "settling/time"
  double settlingTimeConstants = 0.0;  // time constants to wait for settling
  double maxSincWindow = 0.0;          // longest sinc window of the demodulators (synchronous mode)
  bool sweptBoxcar = false;            // a boxcar runs on the swept oscillator
  std::int64_t boxcarPeriods = 0;
  double fixedBoxcarSettle = 0.0;
  double averagingTimeConstants = 5.0;  // "averaging/tc"
};

/// The plan of every point, in grid order until arranged for the scan.
struct PointPlan {
  std::vector<double> grid;
  std::vector<double> bandwidth;
  std::vector<double> timeConstant;
  std::vector<double> settlingTime;
  std::vector<std::uint8_t> sinc;
  std::vector<std::uint8_t> onePeriod;
  std::vector<double> averagingTc;
  /// Settling and averaging of all points in seconds, without the per-point overhead.
  double totalTime = 0.0;
};

/// Plans every point of `grid`; time constants are quantised by the instrument's filter register.
PointPlan planSweepPoints(std::vector<double> grid, const PointPlanInput& input, const HwTimeConstant& filterRegister);

/// Settings of the impedance one-period averaging.
struct OnePeriodInput {
  BandwidthControl control = BandwidthControl::automatic;
  bool advancedFilterMode = false;  // "filtermode" 1
  std::int64_t filterOrder = 4;
  double maxBandwidth = 1250000.0;
  double settlingTime = 0.0;
  double settlingTimeConstants = 0.0;  // of `filterOrder` for "settling/inaccuracy"
  double averagingTimeConstants = 5.0;
};

/// Points whose frequency lies far below `rateLimit` (or below 2e-7 Hz) are measured over one
/// signal period by the impedance channel: their filters and times are replanned for that.
void applyOnePeriod(PointPlan& plan, double rateLimit, const OnePeriodInput& input);

/// Extends or reverses every table of the plan for the scan (bidirectional doubles the time).
void arrangeForScan(PointPlan& plan, SweepScan scan);

/// (range, frequency) pairs: the smallest current range per frequency band of impedance range stepping.
using FrequencyLimits = std::vector<std::pair<double, double>>;

/// The limits used when the devices do not report theirs: 8 entries, the unused ones (0, 0).
FrequencyLimits fallbackFrequencyLimits(bool twoTerminal);

/// The smallest current range to set for a point at `value`, or none when nothing is to be
/// written: no band lies below `value`, or `value` stays in the band of `lastValue` after the
/// first completed point. A range of 0 stands for 1e-7.
std::optional<double> currentRangeForPoint(const FrequencyLimits& limits, double value, double lastValue,
                                           bool pointCompleted);

/// Samples to average at one point for a demodulator of sample rate `rate`: the most of the
/// sample count, the averaging time and the averaging time constants, at least 1.
std::uint64_t wantedSamples(std::uint64_t averagingSamples, double averagingTime, double averagingTimeConstants,
                            double pointAveragingTc, double rate);

/// Device ticks covering `seconds` at `timebase` seconds per tick, rounded up or truncated;
/// 0 for values that give no finite, positive count.
std::uint64_t ticksFor(double seconds, double timebase, bool roundUp);

}  // namespace vexal
