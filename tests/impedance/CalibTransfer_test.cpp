// Tests of completing measured calibration data for the instrument.
#include <gtest/gtest.h>

#include "impedance/CalibRangeLists.h"
#include "impedance/CalibTransfer.h"

namespace vexal {
namespace {

using C = std::complex<double>;

/// Measured data of the three CIMRA standard ranges: the short and open of ranges 1 and 2 are taken
/// from range 0 by their rules.
CalibTraces measuredStandardRanges() {
  CalibTraces data;
  data.mode = ImpedanceCalibMode_enum::SOL;
  data.setDefaultFreqLimits();
  for (int i = 0; i < 3; ++i) {
    CalibTrace trace("", 2);
    trace.frequency = {100.0, 1000.0};
    // The offset `i` makes each range's data distinct, so a copy is visible: the short of trace 2
    // starts at 2.1 + 1i and becomes 0.1 + 1i once the rule has taken it from trace 0.
    trace.shortData = {C(i + 0.1, 1), C(i + 0.2, 2)};
    trace.openData = {C(1e6 + i, -1), C(1e6 + i, -2)};
    trace.loadData = {C(1000 + i, 0), C(1000 + i, -1)};
    trace.shortRL = {0.5 * (i + 1), 0};
    data.traces.push_back(trace);
  }
  return data;
}

TEST(CalibTransfer, AppliesTheRulesAndWritesEachRecordsRange) {
  const auto ranges = calibRangeList(CalibRangeList::CimraStandard);
  CalibTraces data = measuredStandardRanges();
  // The arguments after the ranges are the number of traces to complete, the voltage channel and
  // the current channel. The empty list at the end supplies no open reference.
  completeTransferredTraces(data, ranges, 3, 1, 8, {});
  for (std::size_t i = 0; i < 3; ++i) {
    const CalibTrace& t = data.traces[i];
    EXPECT_EQ(t.currentRanges, std::vector<float>{ranges[i].currentRange});
    EXPECT_EQ(t.voltageRanges, std::vector<float>{3.0F});
    EXPECT_EQ(t.voltageChannel, 1u);
    EXPECT_EQ(t.currentChannel, 8u);
    EXPECT_EQ(t.extCurrentGain, 1.0F);
    EXPECT_EQ(t.loadData[0], C(1000.0 + static_cast<double>(i), 0));  // measured in every range
  }
  // Ranges 1 and 2 take the short and the open of range 0.
  EXPECT_EQ(data.traces[2].shortData, data.traces[0].shortData);
  EXPECT_EQ(data.traces[2].shortRL, data.traces[0].shortRL);
  EXPECT_EQ(data.traces[1].openData, data.traces[0].openData);
  // 0x10 and 0x20 mark the copied short and open. No load bit appears because each range keeps its
  // own load, and trace 0 has no flags since nothing was copied into it.
  EXPECT_EQ(data.traces[1].flags, 0x10u | 0x20u);
  EXPECT_EQ(data.traces[0].flags, 0u);
}

// Completing may be repeated because the rules read range 0, which they do not change, and the
// range lists are replaced, not appended to. Comparing the binary images covers all that is
// written out.
TEST(CalibTransfer, CompletingAgainGivesTheSameImage) {
  const auto ranges = calibRangeList(CalibRangeList::CimraStandard);
  const CalibTraces measured = measuredStandardRanges();
  CalibTraces once = measured;
  completeTransferredTraces(once, ranges, 3, 0, 0, {});
  CalibTraces twice = once;
  completeTransferredTraces(twice, ranges, 3, 0, 0, {});
  std::vector<uint8_t> first, second;
  once.writeCalibTraceBinary(first);
  twice.writeCalibTraceBinary(second);
  EXPECT_EQ(first, second);
  EXPECT_EQ(twice.traces[0].currentRanges.size(), 1u);
}

TEST(CalibTransfer, OnlyTheTransferredRangesAndTheAmplifierGains) {
  const auto ranges = calibRangeList(CalibRangeList::ArvelStandard);
  CalibTraces data = measuredStandardRanges();
  // Only one of the three traces is to be completed, so the others must keep their empty range
  // lists.
  completeTransferredTraces(data, ranges, 1, 1, 0, {});
  EXPECT_EQ(data.traces[0].extCurrentGain, 100.0F);
  EXPECT_EQ(data.traces[0].currentRanges, std::vector<float>{0.01F});
  EXPECT_TRUE(data.traces[1].currentRanges.empty());
}

// In INTERNAL mode the open becomes reference * measured load / real load reference. Point 1 gives
// -1 * (1000 - 1i) / 1000 = -1 + 0.001i. The reference needs one value per point of the trace.
TEST(CalibTransfer, InternalOpenFromTheReference) {
  // This range has no rules, so no copy interferes with the open.
  std::vector<CalibRange> ranges{CalibRange(3.0F, 0.01F)};
  CalibTraces data = measuredStandardRanges();
  data.mode = ImpedanceCalibMode_enum::INTERNAL;
  data.traces[0].loadRC = {1000.0, 0.0};
  const ComplexList reference{C(2, 4), C(-1, 0)};
  completeTransferredTraces(data, ranges, 1, 0, 0, reference);
  EXPECT_EQ(data.traces[0].openData[0], C(2, 4) * C(1000, 0) / 1000.0);
  EXPECT_EQ(data.traces[0].openData[1], C(-1, 0) * C(1000, -1) / 1000.0);
  // A reference of another length leaves the measured open.
  CalibTraces other = measuredStandardRanges();
  other.mode = ImpedanceCalibMode_enum::INTERNAL;
  completeTransferredTraces(other, ranges, 1, 0, 0, ComplexList(3, C(1, 1)));
  EXPECT_EQ(other.traces[0].openData, measuredStandardRanges().traces[0].openData);
}

}  // namespace
}  // namespace vexal
