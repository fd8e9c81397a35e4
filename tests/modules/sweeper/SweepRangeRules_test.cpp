/*
 * Runs one table of sweep range changes through checkSweepRangeChange and compares the whole
 * answer: both ends, which of them were written, and the warnings in order. Each row names the end
 * that was changed and gives both values, whether the grid is a frequency, and the allowed range.
 * The frequency limits count only for frequency sweeps, while start is kept below stop for other
 * grids too.
 */
#include "modules/sweeper/SweepRangeRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexal {
namespace {

// The texts are compared whole, so a change of wording in the rules has to be made here as well.
const std::string kStartSmall = "Sweep start value smaller than minimal possible frequency. Will adjust start value.";
const std::string kStartLarge = "Sweep start value larger than maximal possible frequency. Will adjust start value.";
const std::string kStopSmall = "Sweep stop value smaller than minimal possible frequency. Will adjust stop value.";
const std::string kStopLarge = "Sweep stop value larger than maximal possible frequency. Will adjust stop value.";
const std::string kStartOrder = "Sweep start value greater than or equal to stop value. Will adjust stop value.";
const std::string kStopOrder = "Sweep stop value less than or equal to start value. Will adjust start value.";

struct RangeCase {
  const char* what;
  SweepEnd changed;
  double start, stop;
  bool frequencySweep;
  FrequencyRange range;
  double wantStart, wantStop;
  // A written end need not differ from its input: in the row for a start at the maximum, stop
  // stays 1e6 and is still expected as written.
  bool startWritten, stopWritten;
  std::vector<std::string> warnings;
};

TEST(SweepRangeRulesTest, CorrectionTable) {
  const FrequencyRange positive{0.0, 1e6, false};
  // With negative frequencies allowed the limits apply to the magnitude: a start of -6e8 becomes
  // -5e8 and gets the "larger" warning.
  const FrequencyRange signedRange{0.0, 5e8, true};
  const double inf = std::numeric_limits<double>::infinity();
  // Order is restored with a distance of 0.01: stop 1000 under start 2000 gives start 999.99. A
  // start equal to the maximum 1e6 cannot push stop to 1e6 + 0.01, so stop stays and start goes to
  // 1e6 - 0.01. A start that is too small lands on 10 when the minimum is 0, but on 100 when the
  // minimum is 100.
  const RangeCase cases[] = {
      {"in range", SweepEnd::start, 1000, 1e6, true, positive, 1000, 1e6, false, false, {}},
      {"negative start without negative frequencies",
       SweepEnd::start,
       -5,
       1e6,
       true,
       positive,
       10,
       1e6,
       true,
       false,
       {kStartSmall}},
      {"start below a minimum above 10 Hz moves to the minimum",
       SweepEnd::start,
       5,
       1e6,
       true,
       {100, 1e6, false},
       100,
       1e6,
       true,
       false,
       {kStartSmall}},
      {"negative stop passes by magnitude, then start moves to the minimum",
       SweepEnd::stop,
       1000,
       -5,
       true,
       positive,
       0.0,
       0.01,
       true,
       true,
       {kStopOrder}},
      {"negative start within the signed range",
       SweepEnd::start,
       -6e8,
       1e6,
       true,
       signedRange,
       -5e8,
       1e6,
       true,
       false,
       {kStartLarge}},
      {"stop above the maximum", SweepEnd::stop, 1000, 2e6, true, positive, 1000, 1e6, false, true, {kStopLarge}},
      {"stop below the signed minimum",
       SweepEnd::stop,
       -100,
       -1,
       true,
       {5, 1e6, true},
       -100,
       -5,
       false,
       true,
       {kStopSmall}},
      {"stop below start", SweepEnd::stop, 2000, 1000, false, positive, 999.99, 1000, true, false, {kStopOrder}},
      {"start above stop, no frequency limit",
       SweepEnd::start,
       2e6,
       1e6,
       false,
       positive,
       2e6,
       2e6 + 0.01,
       false,
       true,
       {kStartOrder}},
      {"start at the maximum frequency",
       SweepEnd::start,
       1e6,
       1e6,
       true,
       positive,
       1e6 - 0.01,
       1e6,
       true,
       true,
       {kStartOrder}},
      {"NaN counts as in order", SweepEnd::start, std::nan(""), 5, false, positive, std::nan(""), 5, false, false, {}},
      {"grid node other than a frequency ignores the limits",
       SweepEnd::start,
       -inf,
       3,
       false,
       positive,
       -inf,
       3,
       false,
       false,
       {}},
  };
  for (const RangeCase& c : cases) {
    const SweepRangeCheck check = checkSweepRangeChange(c.changed, c.start, c.stop, c.frequencySweep, c.range);
    // NaN is unequal even to itself, so EXPECT_DOUBLE_EQ could not confirm it.
    if (std::isnan(c.wantStart)) {
      EXPECT_TRUE(std::isnan(check.start)) << c.what;
    } else {
      EXPECT_DOUBLE_EQ(check.start, c.wantStart) << c.what;
    }
    EXPECT_DOUBLE_EQ(check.stop, c.wantStop) << c.what;
    EXPECT_EQ(check.startWritten, c.startWritten) << c.what;
    EXPECT_EQ(check.stopWritten, c.stopWritten) << c.what;
    EXPECT_EQ(check.warnings, c.warnings) << c.what;
  }
}

}  // namespace
}  // namespace vexal
