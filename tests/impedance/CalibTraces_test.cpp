// Tests of the calibration data: the calculation rules, Smith division, the completion check, the
// default frequency limits and the texts of modes, inputs and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/Exceptions.h"
#include "impedance/CalibTraces.h"
#include "impedance/ComplexDivision.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using C = std::complex<double>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Tests both parts with `isnan`, since NaN compares unequal even to itself and `==` could not find
// such a point.
bool isNaNPoint(C value) { return std::isnan(value.real()) && std::isnan(value.imag()); }

// Smith's method scales by the ratio of the divisor's smaller part to its larger one instead of
// squaring both. The plain formula would square 1e300, giving 1e600, far beyond the range of a
// double. The first case checks by hand: (1 + 2i)(3 - 4i) / 25 = (11 + 2i) / 25.
TEST(SmithDivide, MatchesTheQuotientAndAvoidsOverflow) {
  struct Case {
    C n, d, expected;
  };
  const Case cases[] = {
      {{1, 2}, {3, 4}, {11.0 / 25, 2.0 / 25}},   // |re(d)| < |im(d)|
      {{1, 2}, {4, 3}, {10.0 / 25, 5.0 / 25}},   // |re(d)| > |im(d)|
      {{2, 0}, {1, 1}, {1, -1}},                 // equal parts take the second branch
      {{1e300, 1e300}, {1e300, 1e300}, {1, 0}},  // the plain formula would overflow
      {{-6, 8}, {0, 2}, {4, 3}},                 // purely imaginary divisor
  };
  for (const Case& c : cases) {
    const C q = smithDivide(c.n, c.d);
    EXPECT_DOUBLE_EQ(q.real(), c.expected.real()) << c.n << "/" << c.d;
    EXPECT_DOUBLE_EQ(q.imag(), c.expected.imag()) << c.n << "/" << c.d;
  }
}

// A divisor that is zero, with either sign, or has a NaN part gives NaN in both parts of the
// result, so an unusable point stays recognisable instead of turning into infinity.
TEST(SmithDivide, DivisorsItCannotUseGiveNaN) {
  for (C d : {C{0, 0}, C{kNaN, 1}, C{1, kNaN}, C{kNaN, kNaN}, C{-0.0, 0.0}})
    EXPECT_TRUE(isNaNPoint(smithDivide({1, 1}, d))) << d;
  // An infinite part is not treated specially.
  const C q = smithDivide({1, 1}, {std::numeric_limits<double>::infinity(), 0});
  EXPECT_EQ(q, C(0, 0));
}

/// Four traces of three points whose lists differ per trace, so every copy and product is visible.
CalibTraces fourTraces() {
  CalibTraces data;
  for (int t = 0; t < 4; ++t) {
    CalibTrace trace("t" + std::to_string(t), 3);
    for (int i = 0; i < 3; ++i) {
      // The value tells where it came from: point 1 of trace 2 holds 31 - 31i at frequency 301.
      const double v = 10.0 * (t + 1) + i;
      trace.frequency[i] = 100.0 * (t + 1) + i;
      for (ComplexList* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonModeData,
                                &trace.short2PtData, &trace.load2PtData})
        (*list)[i] = C(v, -v);
    }
    const double r = t + 1;
    // The references identify the trace as well: trace 2 carries {3, 0.3}.
    trace.shortRL = trace.openRC = trace.loadRC = trace.short2TRL = trace.open2TRC = trace.load2TRC = {r, r / 10};
    data.traces.push_back(trace);
  }
  return data;
}

/// One rule kind: how to call it, the list and reference it fills, what else it copies, its bits.
struct RuleKind {
  const char* name;
  // Called as `(data.*kind.apply)(target, rule)`, with the index of the trace to fill first.
  void (CalibTraces::*apply)(uint64_t, const CalibRule&);
  ComplexList CalibTrace::*list;
  ReferencePair CalibTrace::*reference;
  bool copiesFrequency;
  bool copiesCommonMode;
  // Set when the rule has one index; `calculatedBit` is set instead when it has three.
  uint32_t copiedBit;
  uint32_t calculatedBit;
};

// The 4T rules also copy the frequency grid, and the 4T short alone copies the common mode data.
// The 2T rules leave both untouched and share one copied bit, while their calculated bits are
// distinct.
const RuleKind kRuleKinds[] = {
    {"short4T", &CalibTraces::calculateShort4T, &CalibTrace::shortData, &CalibTrace::shortRL, true, true, 0x10, 0x1},
    {"open4T", &CalibTraces::calculateOpen4T, &CalibTrace::openData, &CalibTrace::openRC, true, false, 0x20, 0x2},
    {"load4T", &CalibTraces::calculateLoad4T, &CalibTrace::loadData, &CalibTrace::loadRC, true, false, 0x40, 0x4},
    {"short2T", &CalibTraces::calculateShort2T, &CalibTrace::short2PtData, &CalibTrace::short2TRL, false, false, 0x4000,
     0x100},
    {"load2T", &CalibTraces::calculateLoad2T, &CalibTrace::load2PtData, &CalibTrace::load2TRC, false, false, 0x4000,
     0x400},
};

TEST(CalibRules, OneIndexCopiesListReferenceAndExtrasAndSetsTheCopiedBit) {
  for (const RuleKind& kind : kRuleKinds) {
    CalibTraces data = fourTraces();
    // Source and former target are saved by value before the rule runs, because the target is
    // changed in place.
    const CalibTrace source = data.traces[2];
    const CalibTrace before = data.traces[0];
    (data.*kind.apply)(0, {2});
    const CalibTrace& target = data.traces[0];
    EXPECT_EQ(target.*kind.list, source.*kind.list) << kind.name;
    EXPECT_EQ(target.*kind.reference, source.*kind.reference) << kind.name;
    EXPECT_EQ(target.frequency, kind.copiesFrequency ? source.frequency : before.frequency) << kind.name;
    EXPECT_EQ(target.commonModeData, kind.copiesCommonMode ? source.commonModeData : before.commonModeData)
        << kind.name;
    EXPECT_EQ(target.flags, kind.copiedBit) << kind.name;
    // Only the rule's own list changes.
    EXPECT_EQ(target.openData == source.openData, kind.list == &CalibTrace::openData) << kind.name;
  }
}

// For the rule {1, 3, 2} the result is trace 1 * (trace 3 / trace 2), point by point. At point 0
// that is (20 - 20i) * 4/3, about 26.7 - 26.7i.
TEST(CalibRules, ThreeIndicesMultiplyTheCopyWithTheQuotientOfTheOtherTwo) {
  for (const RuleKind& kind : kRuleKinds) {
    CalibTraces data = fourTraces();
    (data.traces[2].*kind.list)[1] = C(0, 0);  // a zero divisor at one point
    (data.*kind.apply)(0, {1, 3, 2});
    const ComplexList& out = data.traces[0].*kind.list;
    for (int i = 0; i < 3; ++i) {
      if (i == 1) {
        // The zero divisor spoils only its own point; the neighbours are still calculated.
        EXPECT_TRUE(isNaNPoint(out[i])) << kind.name;
        continue;
      }
      const C a(20.0 + i, -20.0 - i), b(40.0 + i, -40.0 - i), c(30.0 + i, -30.0 - i);
      // Divides first and then multiplies, as the exact comparison below requires: (a * b) / c
      // could differ in the last digits.
      const C expected = a * smithDivide(b, c);
      EXPECT_EQ(out[i], expected) << kind.name << " point " << i;
    }
    // The calculation starts from a copy of the first trace, yet only the calculated bit is set.
    EXPECT_EQ(data.traces[0].flags, kind.calculatedBit) << kind.name;
    // The reference comes unchanged from the first index of the rule; it is not calculated.
    EXPECT_EQ(data.traces[0].*kind.reference, data.traces[1].*kind.reference) << kind.name;
  }
}

// The quotient is 1 here, leaving trace 1. The tolerance allows for rounding in the division and
// the product.
TEST(CalibRules, EqualSecondAndThirdTraceLeaveTheCopy) {
  CalibTraces data = fourTraces();
  data.calculateLoad4T(0, {1, 3, 3});
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(data.traces[0].loadData[i].real(), 20.0 + i, 1e-12);
    EXPECT_NEAR(data.traces[0].loadData[i].imag(), -20.0 - i, 1e-12);
  }
}

// The first index is copied before the size of the rule is checked. A rule of two or four indices
// therefore throws with list and frequency already overwritten but no flag set, so a caller must
// not expect an unchanged trace after the exception.
TEST(CalibRules, EmptyRuleChangesNothingAndIllegalSizesThrowAfterTheCopy) {
  CalibTraces data = fourTraces();
  const CalibTrace before = data.traces[0];
  data.calculateShort4T(0, {});
  EXPECT_EQ(data.traces[0].shortData, before.shortData);
  EXPECT_EQ(data.traces[0].flags, 0u);
  for (const CalibRule& rule : {CalibRule{1, 2}, CalibRule{1, 2, 3, 1}}) {
    CalibTraces d = fourTraces();
    EXPECT_EQ(test::thrownText<QVException>([&] { d.calculateShort4T(0, rule); }),
              "Illegal calculation rule for impedance trace.");
    EXPECT_EQ(d.traces[0].shortData, d.traces[1].shortData);
    EXPECT_EQ(d.traces[0].frequency, d.traces[1].frequency);
    EXPECT_EQ(d.traces[0].flags, 0u);
  }
}

// Flags accumulate: a later rule adds its bit to those present. Since 0x4000 stands for either 2T
// copy, it alone does not tell which of the two was made.
TEST(CalibRules, BothTwoTerminalCopiesShareOneBit) {
  CalibTraces data = fourTraces();
  data.calculateShort2T(0, {1});
  data.calculateLoad2T(0, {2});
  EXPECT_EQ(data.traces[0].flags, 0x4000u);
  data.calculateShort4T(0, {1});
  data.calculateOpen4T(0, {1, 2, 3});
  EXPECT_EQ(data.traces[0].flags, 0x4000u | 0x10u | 0x2u);
}

// NaN marks points that hold no value yet. The external gains start at 1, so they are neutral as
// factors.
TEST(CalibTrace, SizedConstructorFillsNaNAndCopiesKeepEveryField) {
  const CalibTrace trace("range 3", 4);
  EXPECT_EQ(trace.frequency.size(), 4u);
  EXPECT_TRUE(std::isnan(trace.frequency[3]));
  for (const ComplexList* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonModeData,
                                  &trace.short2PtData, &trace.load2PtData}) {
    ASSERT_EQ(list->size(), 4u);
    EXPECT_TRUE(isNaNPoint(list->back()));
  }
  EXPECT_EQ(trace.extVoltageGain, 1.0F);
  EXPECT_EQ(trace.extCurrentGain, 1.0F);
  const CalibTrace empty;
  EXPECT_TRUE(empty.frequency.empty());
  EXPECT_EQ(empty.shortRL, ReferencePair(0, 0));
}

// A single NaN real part makes a list unfilled, whereas a NaN imaginary part is ignored. An empty
// list counts as filled.
TEST(CalibTrace, IsFilledLooksAtRealPartsOnly) {
  EXPECT_TRUE(isFilled({}));
  EXPECT_TRUE(isFilled({C(1, kNaN)}));
  EXPECT_FALSE(isFilled({C(1, 1), C(kNaN, 0)}));
}

// The length of `frequency` is the measure for the other lists. A list of another length is
// replaced by NaN as a whole, not extended: the three short values set here are lost, as the check
// of point 0 shows.
TEST(CheckCalibTrace, PadsListsOfTheWrongLengthAndNeedsBothRangeLists) {
  CalibTrace trace;
  EXPECT_FALSE(CalibTraces::checkCalibTrace(trace));  // no grid: nothing changes
  EXPECT_TRUE(trace.shortData.empty());

  trace.frequency = {1, 2, 3, 4, 5};
  trace.shortData = {C(1, 1), C(2, 2), C(3, 3)};
  trace.loadData.assign(5, C(7, 7));
  // With the current ranges still missing the check fails, but the lists are padded all the same.
  trace.voltageRanges = {1.0F};
  {
    test::LogCapture log;
    EXPECT_FALSE(CalibTraces::checkCalibTrace(trace));
    EXPECT_TRUE(log.contains(logging::Severity::status, "Calib trace is invalid as some data is missing."));
  }
  EXPECT_EQ(trace.shortData.size(), 5u);
  EXPECT_TRUE(isNaNPoint(trace.shortData[0]));
  EXPECT_EQ(trace.openData.size(), 5u);
  EXPECT_EQ(trace.loadData[4], C(7, 7));  // right length: kept

  trace.currentRanges = {0.01F};
  // Passes although the short list now holds only NaN, so success does not mean that the points
  // were measured; `isFilled` answers that.
  EXPECT_TRUE(CalibTraces::checkCalibTrace(trace));
}

TEST(DefaultFreqLimits, EightRowsInBothTables) {
  CalibTraces data;
  // One table starts too short and the other too long, to show that both end at eight rows
  // whatever they held before.
  data.freqLimit4T.assign(3, {1, 1});
  data.freqLimit2T.assign(11, {1, 1});
  data.setDefaultFreqLimits();
  const FrequencyLimitTable expected4T{{0.01, 1e7}, {0.001, 1e6}, {0.00001, 1000.0}, {0, 0}, {0, 0}, {0, 0},
                                       {0, 0},      {0, 0}};
  const FrequencyLimitTable expected2T{{0.01, 1e7}, {0.001, 1e6}, {0.0001, 50000.0}, {0.00001, 1000.0}, {0, 0}, {0, 0},
                                       {0, 0},      {0, 0}};
  EXPECT_EQ(data.freqLimit4T, expected4T);
  EXPECT_EQ(data.freqLimit2T, expected2T);
}

// The values up to 7 combine the bits S = 1, O = 2 and L = 4, so 5 is "SL". LLL and INTERNAL stand
// alone: 9, which would be LLL with S, is rejected.
TEST(CalibTexts, ModesInputsAndSteps) {
  const std::pair<uint32_t, const char*> modes[] = {{0, "NONE"}, {1, "S"},  {2, "O"},   {3, "SO"},  {4, "L"},
                                                    {5, "SL"},   {6, "OL"}, {7, "SOL"}, {8, "LLL"}, {16, "INTERNAL"}};
  for (const auto& [value, text] : modes) {
    EXPECT_EQ(impedanceCalibrationModeToString(static_cast<ImpedanceCalibMode_enum>(value)), text);
    EXPECT_EQ(impedanceCalibrationModeFromString(text), static_cast<ImpedanceCalibMode_enum>(value));
  }
  EXPECT_EQ(impedanceCalibrationModeFromString("sol"), ImpedanceCalibMode_enum::SOL);
  // A text that names no mode is none, not the mode 0 of "NONE".
  for (const char* other : {"SOLL", "SOLX", "", " SOL", "7", "NONE "})
    EXPECT_EQ(impedanceCalibrationModeFromString(other), std::nullopt) << other;
  EXPECT_EQ(impedanceCalibrationModeTexts(), "NONE, S, O, SO, L, SL, OL, SOL, LLL or INTERNAL");
  for (uint32_t bad : {9u, 12u, 17u, 32u})
    EXPECT_EQ(test::thrownText<QVException>(
                  [&] { impedanceCalibrationModeToString(static_cast<ImpedanceCalibMode_enum>(bad)); }),
              "Unknown compensation mode.");

  // The numbers start at 0 but the names at 1, and the auxiliary inputs begin at 8. Numbers in
  // between, such as 1 and 7, are refused, as are those past 9.
  EXPECT_EQ(impedanceCurrentInputNumberToString(0), "CURRENTINPUT1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(0), "VOLTAGEINPUT1");
  EXPECT_EQ(impedanceCurrentInputNumberToString(8), "AUXIN1");
  EXPECT_EQ(impedanceVoltageInputNumberToString(9), "AUXIN2");
  for (int64_t bad : {1, 7, 10, -1})
    EXPECT_EQ(test::thrownText<QVException>([&] { impedanceCurrentInputNumberToString(bad); }),
              "Invalid number for impedance input.");

  const auto sol = ImpedanceCalibMode_enum::SOL;
  const auto lll = ImpedanceCalibMode_enum::LLL;
  // The mode matters for the first steps: step 0 is "SHORT" in SOL but "LOAD0" in LLL. Step 3 is
  // "LOAD1" in both.
  const std::tuple<ImpedanceCalibMode_enum, uint64_t, const char*> steps[] = {
      {sol, 0, "SHORT"}, {sol, 1, "OPEN"},       {sol, 2, "LOAD"},     {sol, 3, "LOAD1"},
      {sol, 4, "LOAD2"}, {lll, 0, "LOAD0"},      {lll, 1, "LOAD1"},    {lll, 2, "LOAD2"},
      {lll, 3, "LOAD1"}, {sol, 8, "COMMONMODE"}, {sol, 9, "SHORT2PT"}, {sol, 10, "LOAD2PT"}};
  for (const auto& [mode, index, text] : steps) EXPECT_EQ(impedanceStep2String(mode, index), text);
  for (uint64_t bad : {5u, 6u, 7u, 11u, 100u})
    EXPECT_EQ(test::thrownText<QVException>([&] { impedanceStep2String(sol, bad); }),
              "Unhandled zIndex when making POINTS XY identifier.");
}

}  // namespace
}  // namespace vexal
