/*
 * Compares measured load traces with a frequency-limit table and lowers limits that lie above the
 * point where a trace starts to fall. findFreqLimitsMinRange walks pairs of neighbouring rows,
 * looks up the trace record for each range or its partner, and gets the bandwidth from
 * computeFreqLimitsMinRange. Changes collect in a copy that replaces the table only after the
 * whole walk, so an early return leaves the table as it was. The search relies on records ordered
 * by falling current range, the evaluation on rising frequencies.
 */
#include "impedance/FrequencyLimits.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "foundation/logging/Logging.h"
#include "impedance/MovingAverageFilter.h"

namespace vexal {
namespace {

constexpr double kRangeTolerance = 1e-9;

double lastCurrentRange(const CalibTrace& trace) {
  // A record without ranges matches no current range.
  return trace.currentRanges.empty() ? std::nan("") : static_cast<double>(trace.currentRanges.back());
}

/// The trace record of current range `range`, or of its partner range `partner`, scanning from `from`.
std::optional<std::size_t> findRecord(const std::vector<CalibTrace>& traces, std::size_t from, double range,
                                      double partner) {
  for (std::size_t j = from; j < traces.size(); ++j) {
    const double c = lastCurrentRange(traces[j]);
    if (std::fabs(c - range) < kRangeTolerance) return j;
    // With falling ranges, a record clearly below the wanted one means the wanted range is absent.
    // The partner may be the larger range just passed or the smaller one reached now, so both
    // neighbours are tried before giving up.
    if (c < 0.9 * range || j + 1 == traces.size()) {
      if (j > 0 && std::fabs(lastCurrentRange(traces[j - 1]) - partner) < kRangeTolerance) return j - 1;
      if (std::fabs(c - partner) < kRangeTolerance) return j;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

double computeFreqLimitsMinRange(const ComplexList& trace, const std::vector<double>& frequencies,
                                 double defaultLimit) {
  if (trace.empty() || trace.size() != frequencies.size()) {
    VEXAL_LOG(error)
        << "ImpedanceModuleImpl::computeFreqLimitsMinRange: input not usable. Return std. frequency limit.";
    return defaultLimit;
  }
  // The whole trace is smoothed before it is cut at the limit, so the last points kept still
  // average over neighbours above the limit.
  ComplexList average(trace.size());
  MovingAverageFilter{5, 2, 3}.apply(trace, average);

  std::vector<double> original;
  std::vector<double> smoothed;
  double maximum = 0.0;
  for (std::size_t i = 0; i < trace.size() && frequencies[i] <= defaultLimit; ++i) {
    original.push_back(std::abs(trace[i]));
    smoothed.push_back(std::abs(average[i]));
    if (smoothed.back() > maximum) maximum = smoothed.back();
  }
  // A sweep that starts above the limit has nothing to judge: the limit stands.
  if (smoothed.empty()) return defaultLimit;
  const std::size_t last = smoothed.size() - 1;
  if (frequencies[last] / frequencies[0] < 10.0) {
    VEXAL_LOG(warning) << "Less than 1 decade covered for actual range. Return std. Freq Limit.";
    return defaultLimit;
  }
  // A clean fall makes the two indices adjacent: for smoothed values 1.0, 1.0, 0.999 the threshold
  // is 0.9996, lastAbove is 1 and firstBelow is 2, so the frequency at index 1 is returned.
  const double threshold = 0.9996 * maximum;
  std::optional<std::size_t> firstBelow;
  std::optional<std::size_t> lastAbove;
  for (std::size_t i = 0; i < smoothed.size(); ++i) {
    if (!firstBelow && smoothed[i] < threshold) firstBelow = i;
    if (smoothed[i] >= threshold) lastAbove = i;
  }
  if (!firstBelow || !lastAbove) return defaultLimit;

  std::optional<std::size_t> result;
  if (*lastAbove + 1 == *firstBelow) {
    result = *lastAbove;
  } else {
    VEXAL_LOG(debug)
        << "During bandwidth computation: found multiple points at which signal drops below compare Value.";
    // With ripple, the bar drops to the lowest unsmoothed magnitude before lastAbove. The last
    // smoothed point reaching that bar wins, so the result can lie beyond lastAbove.
    double lowest = original[0];
    for (std::size_t i = 1; i < *lastAbove; ++i)
      if (original[i] < lowest) lowest = original[i];
    for (std::size_t r = 0; r < smoothed.size(); ++r)
      if (smoothed[r] >= lowest) result = r;
  }
  return result ? frequencies[*result] : defaultLimit;
}

bool findFreqLimitsMinRange(CalibTraces& calib, bool twoTerminal, double freqStop) {
  // A sweep from 1 kHz to 10 MHz spans 4 decades and needs at least 100 points.
  if (25.0 * (std::log10(calib.stop) - std::log10(calib.start)) > static_cast<double>(calib.points)) {
    VEXAL_LOG(warning) << "Not enough points (need 25pts/decade minimum) are measured to execute "
                          "findFreqLimitsMinRange. Use standard limits in Cal Data.";
    return false;
  }
  FrequencyLimitTable& table = twoTerminal ? calib.freqLimit2T : calib.freqLimit4T;
  FrequencyLimitTable limits = table;
  if (limits.size() < 2) return false;
  double bandwidth = 1e9;
  std::optional<std::size_t> cached;
  std::size_t from = 0;
  bool changed = false;
  for (std::size_t k = 0; k + 1 < limits.size(); ++k) {
    // The range o of row k + 1 is the minimum range between its own limit f and the limit m of the
    // row before. Because m is read from the working copy, a limit lowered in one pass counts in
    // the next.
    const double m = limits[k].freq;
    double o = limits[k + 1].range;
    const double f = limits[k + 1].freq;
    // A zero range after a row without a limit ends the used rows; after a row that still has a
    // limit it is treated as 100 nA.
    if (o == 0.0 && m == 0.0) break;
    if (o == 0.0 && m > 0.0) o = 1e-7;
    if (f >= freqStop) {
      VEXAL_LOG(warning) << "Compensated range does not cover frequency range in which " << o
                         << "A is minimum range. Keep std. Limit Freq.";
      continue;
    }
    // Rounds the exponent to pair ranges by decade: 1e-6 is even and gets partner 1e-7, while 1e-7
    // is odd and gets partner 1e-6.
    const auto decade = static_cast<int64_t>(std::fabs(std::log10(o)) + 0.5);
    const double partner = decade % 2 != 0 ? 10.0 * o : o / 10.0;
    VEXAL_LOG(status) << "Search freq limit for setting minimum current range for range = " << o
                      << " A and partnerRange = " << partner << "A.";
    const std::optional<std::size_t> record = findRecord(calib.traces, from, o, partner);
    if (!record) {
      VEXAL_LOG(warning) << "No matching trace was found for current range " << o << "A. Keep original limit.";
      continue;
    }
    // Two rows of one pair can resolve to the same record; the bandwidth found for the first is
    // then reused. The initial 1e9 is never compared, as cached starts empty.
    if (record != cached) {
      const CalibTrace& trace = calib.traces[*record];
      bandwidth = computeFreqLimitsMinRange(trace.loadData, trace.frequency, m);
      cached = record;
    }
    if (f > bandwidth) {
      VEXAL_LOG(warning) << "Frequency Limit for setting minimum current range for range " << o
                         << "A lays below frequency limit of next smaller minimum current range.";
      // The trace falls even before f, so both limits move down to the bandwidth, leaving range o
      // no interval of its own. That is allowed only while the following row's limit is not above
      // it, which keeps the limits in order: with m 100 kHz, f 10 kHz and a next limit of 1 kHz, a
      // bandwidth of 5 kHz sets both to 5 kHz.
      if (k + 2 < limits.size() && bandwidth >= limits[k + 2].freq) {
        limits[k + 1].freq = bandwidth;
        limits[k].freq = bandwidth;
        changed = true;
        VEXAL_LOG(debug) << "Range = " << o << "A. Old LimitFreq = " << m << "Hz, new LimitFreq = " << bandwidth
                         << "Hz.";
      } else {
        VEXAL_LOG(warning) << "Seems like a strong low pass efffect was measured during compensation. "
                           << "Will not change limit frequencies.";
        return false;
      }
    } else if (m > bandwidth) {
      limits[k].freq = bandwidth;
      changed = true;
      VEXAL_LOG(debug) << "Range = " << o << "A. Old LimitFreq = " << m << "Hz, new LimitFreq = " << bandwidth << "Hz.";
    } else {
      VEXAL_LOG(debug) << "Kept original limit (" << m << "Hz) for range " << o << "A.";
    }
    // Later rows have smaller ranges, so the search resumes here; the record itself stays included
    // because the next row may be its partner.
    from = *record;
  }
  if (changed) {
    table = limits;
    VEXAL_LOG(debug) << "Swaped Frequencylimits successfully";
  }
  return changed;
}

}  // namespace vexal
