/*
 * Works out numerically what a sweep does at each grid point, without talking to a device. The
 * plan is a set of parallel tables plus a running total time. It is first filled from the grid,
 * then optionally revised for one-period measurement, and last arranged for the scan; this order
 * matters because the revision corrects the total that the arrangement may double. Separate
 * helpers turn times and rates into sample and tick counts, and choose a current range from a
 * frequency band table.
 */
#include "modules/sweeper/SweepPointTables.h"

#include <algorithm>
#include <cmath>

#include "foundation/utilities/DemodulatorFilter.h"
#include "modules/instrument/HwTimeConstant.h"

namespace vexal {
namespace {

constexpr double kSincLimit = 50.0;  // Hz: below it the sinc filter replaces the bandwidth
constexpr double kOnePeriodMinFrequency = 2e-7;
constexpr double kOnePeriodSettling = 0.2;     // s
constexpr double kOnePeriodBandwidth = 100.0;  // Hz, 3 dB

// Converted saturating: NaN and negative values give 0, values beyond 64 bits the largest count.
std::uint64_t saturatedCount(double value) {
  if (!(value > 0)) return 0;
  // The literal is 2^64, the first value that does not fit; casting it or anything larger would be
  // undefined behaviour.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

double omegaSuppressionFactor(double omegaSuppressionDb, std::int64_t order) {
  if (!(omegaSuppressionDb > 0)) return 1e9;
  return 1.0 / std::sqrt(std::pow(10.0, omegaSuppressionDb / (10.0 * static_cast<double>(order))) - 1.0);
}

std::array<double, 9> bandwidthCapTable(double minTimeConstant, double maxBandwidth, BandwidthControl control) {
  std::array<double, 9> caps{};
  for (std::int64_t order = 1; order <= 8; ++order) {
    double cap = DemodulatorFilter(order).timeConstantToBandwidthNEBW(minTimeConstant);
    if (control == BandwidthControl::automatic) cap = std::min(cap, maxBandwidth);
    caps[static_cast<std::size_t>(order)] = cap;
  }
  return caps;
}

// In fast mode with automatic control, 100 samples at 1000 per second give 0.015 + 0.1 + 0.007 =
// 0.122 s.
double pointOverhead(bool fastMode, BandwidthControl control, bool hasDemods, std::uint64_t averagingSamples,
                     double minRate) {
  // A demodulator that reports no positive rate adds no averaging time rather than an infinite one.
  const double averaging = hasDemods && minRate > 0 ? static_cast<double>(averagingSamples) / minRate : 0.0;
  double control_overhead = 0.0;
  switch (control) {
  case BandwidthControl::manual: control_overhead = 0.005; break;
  case BandwidthControl::fixed: control_overhead = 0.006; break;
  case BandwidthControl::automatic: control_overhead = 0.007; break;
  }
  return (fastMode ? 0.015 : 0.1) + averaging + control_overhead;
}

// Bandwidth is chosen first, then capped, converted to a time constant and quantised; settling and
// averaging follow from the quantised value. One entry is pushed to each table per point, so an
// index means the same point in all of them.
PointPlan planSweepPoints(std::vector<double> grid, const PointPlanInput& in, const HwTimeConstant& filterRegister) {
  PointPlan plan;
  plan.grid = std::move(grid);
  const std::vector<double>& g = plan.grid;
  const std::size_t n = g.size();
  const DemodulatorFilter filter(in.filterOrder);
  const double ct = omegaSuppressionFactor(in.omegaSuppression, in.filterOrder);
  const double factorNebw = filter.factorNEBW();
  const auto nebw = [&](double f) { return f * ct * factorNebw; };
  // The clamp keeps the index within the table's used entries 1 to 8 even when the filter order is
  // outside that range.
  const double cap =
      bandwidthCapTable(in.minTimeConstant, in.maxBandwidth,
                        in.control)[static_cast<std::size_t>(std::clamp<std::int64_t>(in.filterOrder, 1, 8))];
  const double harmonic = in.harmonicFound ? static_cast<double>(in.minHarmonic) : 1.0;
  for (std::size_t m = 0; m < n; ++m) {
    bool sincHere = in.fastMode && in.anySinc;
    double bw = in.bandwidth;
    const double f = harmonic * g[m];
    if (in.fastMode && in.control == BandwidthControl::automatic) {
      if (in.sincFilter && f < kSincLimit) {
        sincHere = true;
        bw = std::min(f, kSincLimit);
      } else if (in.bandwidthOverlap) {
        bw = nebw(f);
      } else {
        // The first point has no predecessor, so it uses the gap to the second point.
        const double spacing = n < 2 ? 0.0 : (m == 0 ? g[1] - g[0] : g[m] - g[m - 1]);
        bw = std::min(nebw(f), 0.5 * static_cast<double>(in.minHarmonic) * spacing);
      }
    }
    // Fixed control keeps the requested bandwidth and instead turns on the sinc filter where
    // harmonic suppression would need a narrower one.
    if (in.fastMode && in.control == BandwidthControl::fixed && in.sincFilter && f != 0) {
      sincHere = sincHere || nebw(f) < bw;
    }
    bw = std::min(bw, cap);
    const double tc = filter.timeConstantToBandwidthNEBW(bw);
    const double tcHw = filterRegister.toTimeConstant(filterRegister.toCode(tc));
    // The bandwidth is computed back from the quantised time constant, so the table shows what the
    // register can hold rather than what was asked for.
    plan.bandwidth.push_back(filter.timeConstantToBandwidthNEBW(tcHw));
    plan.timeConstant.push_back(tcHw);
    const double period = f == 0 ? 0.0 : 1.0 / f;
    // With sinc on, the window is one period of this point, for example 0.05 s at 20 Hz; otherwise
    // the longest window found on the demodulators applies.
    const double window = sincHere ? period : in.maxSincWindow;
    const double averagingTc = in.hasDemods ? std::max(tcHw, window) : 0.0;
    plan.averagingTc.push_back(averagingTc);
    double settle = std::max({in.sweptBoxcar ? 2.0 * static_cast<double>(in.boxcarPeriods) * period : 0.0,
                              in.fixedBoxcarSettle, in.settlingTime});
    if (in.hasDemods) settle = std::max(settle, tcHw * in.settlingTimeConstants + 2.0 * window);
    plan.settlingTime.push_back(settle);
    plan.sinc.push_back(sincHere ? 1 : 0);
    plan.onePeriod.push_back(0);
    plan.totalTime += averagingTc * in.averagingTimeConstants + settle;
  }
  return plan;
}

// With a rate limit of 860000, a point at 500 Hz has ratio 1720 and is replanned, while one at
// 1000 Hz has ratio 860 and is left alone.
void applyOnePeriod(PointPlan& plan, double rateLimit, const OnePeriodInput& in) {
  const DemodulatorFilter filter(in.filterOrder);
  for (std::size_t i = 0; i < plan.grid.size(); ++i) {
    const double f = plan.grid[i];
    // Tested low bound first: the ratio is only formed for frequencies above it.
    if (!(f < kOnePeriodMinFrequency || std::trunc(rateLimit / f) >= 1000)) continue;
    // The old share leaves the total before the tables are overwritten; the new share is added at
    // the end of the pass with the same formula.
    plan.totalTime -= plan.averagingTc[i] * in.averagingTimeConstants + plan.settlingTime[i];
    plan.sinc[i] = 0;
    plan.onePeriod[i] = 1;
    if (in.control == BandwidthControl::automatic) {
      const double b = std::min(in.maxBandwidth, kOnePeriodBandwidth);
      plan.bandwidth[i] = filter.bandwidth3dBToNEBW(b);
      plan.timeConstant[i] = filter.timeConstantToBandwidth3dB(b);  // its own inverse
    }
    if (in.advancedFilterMode) {
      plan.settlingTime[i] =
          std::max(in.settlingTimeConstants * plan.timeConstant[i], std::max(in.settlingTime, kOnePeriodSettling));
      plan.averagingTc[i] = plan.timeConstant[i];
    } else {
      plan.settlingTime[i] = kOnePeriodSettling;
      plan.averagingTc[i] = 0.0;
    }
    plan.totalTime += plan.averagingTc[i] * in.averagingTimeConstants + plan.settlingTime[i];
    // The measured period itself takes time, for example 100 s at 0.01 Hz.
    if (f > kOnePeriodMinFrequency) plan.totalTime += 1.0 / f;
  }
}

// All seven tables must get the same arrangement, or an index would mix values of different
// points.
void arrangeForScan(PointPlan& plan, SweepScan scan) {
  arrangeForScan(plan.grid, scan);
  arrangeForScan(plan.bandwidth, scan);
  arrangeForScan(plan.timeConstant, scan);
  arrangeForScan(plan.settlingTime, scan);
  arrangeForScan(plan.sinc, scan);
  arrangeForScan(plan.onePeriod, scan);
  arrangeForScan(plan.averagingTc, scan);
  if (scan == SweepScan::bidirectional) plan.totalTime *= 2;
}

// Entries run from high to low frequency, which the search in currentRangeForPoint relies on. The
// trailing zero entries catch positive values below the last real band.
FrequencyLimits fallbackFrequencyLimits(bool twoTerminal) {
  FrequencyLimits limits(8, {0.0, 0.0});
  limits[0] = {0.01, 1e7};
  limits[1] = {0.001, 1e6};
  if (twoTerminal) {
    limits[2] = {1e-4, 5e4};
    limits[3] = {1e-5, 1000};
  } else {
    limits[2] = {1e-5, 1000};
  }
  return limits;
}

// With the fallback limits for four terminals, 5000 Hz is first above the 1000 Hz entry and gives
// 1e-5. If the last value was 8000 Hz and a point is completed, the band is unchanged and nothing
// is returned.
std::optional<double> currentRangeForPoint(const FrequencyLimits& limits, double value, double lastValue,
                                           bool pointCompleted) {
  for (std::size_t k = 0; k < limits.size(); ++k) {
    if (!(limits[k].second < value)) continue;
    const bool sameBand = limits[k].second < lastValue && (k == 0 || lastValue <= limits[k - 1].second);
    if (pointCompleted && sameBand) return std::nullopt;
    return limits[k].first == 0 ? 1e-7 : limits[k].first;
  }
  return std::nullopt;
}

// With 1 sample, 0.1 s, 5 time constants of 0.03 s and a rate of 1000, the candidates are 1, 100
// and 150, so 150 wins.
std::uint64_t wantedSamples(std::uint64_t averagingSamples, double averagingTime, double averagingTimeConstants,
                            double pointAveragingTc, double rate) {
  const std::uint64_t byTime = saturatedCount(std::trunc(rate * averagingTime));
  const std::uint64_t byTc = saturatedCount(std::trunc(averagingTimeConstants * pointAveragingTc * rate + 0.5));
  return std::max<std::uint64_t>({averagingSamples, byTime, byTc, 1});
}

std::uint64_t ticksFor(double seconds, double timebase, bool roundUp) {
  if (!(timebase > 0)) return 0;
  // 0.0105 s at 0.001 s per tick is 10.5 ticks, giving 11 when rounded up and 10 when truncated.
  const double ticks = seconds / timebase;
  return saturatedCount(roundUp ? std::ceil(ticks) : std::trunc(ticks));
}

}  // namespace vexal
