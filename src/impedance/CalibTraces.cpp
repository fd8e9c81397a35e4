/*
 * Derives traces that were not measured from others in the same vector, and brings a trace's lists
 * to the length of its frequency grid. The public calculate methods differ only in the descriptor
 * they pass to one shared routine, which picks the list, the reference pair and the flag bits
 * through member pointers. Rules read their source traces as they stand at the time of the call,
 * so sources have to be filled before the targets that depend on them.
 */
#include "impedance/CalibTraces.h"

#include <array>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "impedance/ComplexDivision.h"

namespace vexal {
namespace {

/// What one calculation rule copies and which flag bits it sets.
struct RuleTarget {
  ComplexList CalibTrace::*data;
  ReferencePair CalibTrace::*reference;
  bool copiesFrequency;
  bool copiesCommonMode;
  uint32_t copiedBit;
  uint32_t calculatedBit;
};

constexpr RuleTarget kShort4T{&CalibTrace::shortData,    &CalibTrace::shortRL,         true, true,
                              calib_flags::kShortCopied, calib_flags::kShortCalculated};
constexpr RuleTarget kOpen4T{&CalibTrace::openData,    &CalibTrace::openRC,         true, false,
                             calib_flags::kOpenCopied, calib_flags::kOpenCalculated};
constexpr RuleTarget kLoad4T{&CalibTrace::loadData,    &CalibTrace::loadRC,         true, false,
                             calib_flags::kLoadCopied, calib_flags::kLoadCalculated};
// The two-terminal rules leave the frequency grid and the common mode data of the target alone.
constexpr RuleTarget kShort2T{&CalibTrace::short2PtData,       &CalibTrace::short2TRL,          false, false,
                              calib_flags::kTwoTerminalCopied, calib_flags::kShort2PtCalculated};
constexpr RuleTarget kLoad2T{&CalibTrace::load2PtData,        &CalibTrace::load2TRC,          false, false,
                             calib_flags::kTwoTerminalCopied, calib_flags::kLoad2PtCalculated};

// An empty rule leaves the target untouched, {a} copies trace a, and {a, b, c} yields a * b / c
// point by point. Flag bits are only added here, so earlier ones stay set.
void applyRule(std::vector<CalibTrace>& traces, uint64_t target, const CalibRule& rule, const RuleTarget& what) {
  if (rule.empty()) return;
  CalibTrace& out = traces.at(target);
  const CalibTrace& first = traces.at(rule[0]);
  // A rule may name the target itself as its first source; its own data then serves as the
  // starting values.
  if (&out != &first) {
    out.*what.reference = first.*what.reference;
    out.*what.data = first.*what.data;
    if (what.copiesFrequency) out.frequency = first.frequency;
    if (what.copiesCommonMode) out.commonModeData = first.commonModeData;
  }
  if (rule.size() == 1) {
    out.flags |= what.copiedBit;
    return;
  }
  if (rule.size() != 3) VEXAL_THROW(QVException("Illegal calculation rule for impedance trace."));
  out.flags |= what.calculatedBit;
  const ComplexList& numerators = traces.at(rule[1]).*what.data;
  const ComplexList& divisors = traces.at(rule[2]).*what.data;
  ComplexList& list = out.*what.data;
  // Scales the copied values in place: a point of 6 with numerator 2 and divisor 4 becomes 3. The
  // length follows the target's list, and at() throws if a source list is shorter.
  for (std::size_t i = 0; i < list.size(); ++i) list[i] *= smithDivide(numerators.at(i), divisors.at(i));
}

constexpr std::array<FrequencyLimit, kFrequencyLimitRows> kDefaultLimits4T{{
    {0.01, 10000000.0},
    {0.001, 1000000.0},
    {0.00001, 1000.0},
}};
constexpr std::array<FrequencyLimit, kFrequencyLimitRows> kDefaultLimits2T{{
    {0.01, 10000000.0},
    {0.001, 1000000.0},
    {0.0001, 50000.0},
    {0.00001, 1000.0},
}};

}  // namespace

void CalibTraces::calculateShort4T(uint64_t target, const CalibRule& rule) {
  applyRule(traces, target, rule, kShort4T);
}
void CalibTraces::calculateOpen4T(uint64_t target, const CalibRule& rule) { applyRule(traces, target, rule, kOpen4T); }
void CalibTraces::calculateLoad4T(uint64_t target, const CalibRule& rule) { applyRule(traces, target, rule, kLoad4T); }
void CalibTraces::calculateShort2T(uint64_t target, const CalibRule& rule) {
  applyRule(traces, target, rule, kShort2T);
}
void CalibTraces::calculateLoad2T(uint64_t target, const CalibRule& rule) { applyRule(traces, target, rule, kLoad2T); }

// An empty grid returns false before any list is touched. Otherwise the lists are adjusted even
// when the ranges turn out to be missing and the result is false.
bool CalibTraces::checkCalibTrace(CalibTrace& trace) {
  if (trace.frequency.empty()) return false;
  const bool hasRanges = !trace.voltageRanges.empty() && !trace.currentRanges.empty();
  const std::size_t points = trace.frequency.size();
  for (ComplexList* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.short2PtData, &trace.load2PtData,
                            &trace.commonModeData}) {
    // A list of the wrong length is discarded as a whole, not padded: 99 entries on a grid of 100
    // points become 100 NaN entries.
    if (list->size() != points) list->assign(points, unmeasuredPoint());
  }
  if (!hasRanges) {
    VEXAL_LOG(status) << "Calib trace is invalid as some data is missing.";
    return false;
  }
  return true;
}

// Replaces whatever limits were set before; the two-terminal table has one row more than the
// four-terminal one.
void CalibTraces::setDefaultFreqLimits() {
  freqLimit4T.assign(kDefaultLimits4T.begin(), kDefaultLimits4T.end());
  freqLimit2T.assign(kDefaultLimits2T.begin(), kDefaultLimits2T.end());
  VEXAL_LOG(debug) << "Wrote default frequency limits for setting min current range to calib data.";
}

}  // namespace vexal
