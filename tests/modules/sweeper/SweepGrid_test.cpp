/*
 * Checks how a sweep's points are laid out and walked through. makeSweepGrid spreads the values
 * evenly or logarithmically and throws on a bad range or count. makeScanOrder gives the indices in
 * measuring order, and arrangeForScan reorders or extends a table in place. A binary scan changes
 * the order alone, while reverse and bidirectional scans change the table alone, so both functions
 * are tested for each scan.
 */
#include "modules/sweeper/SweepGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "foundation/Exceptions.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

TEST(SweepGridTest, LinearAndLogarithmicGrids) {
  EXPECT_EQ(makeSweepGrid(0, 1, 5, false), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  const std::vector<double> log = makeSweepGrid(1, 1000, 4, true);
  ASSERT_EQ(log.size(), 4u);
  const double expected[] = {1, 10, 100, 1000};
  // Compared within rounding, since these points pass through a logarithm and back and may miss
  // the round number by a last bit.
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(log[i], expected[i]);
  EXPECT_EQ(makeSweepGrid(-2, 2, 2, false), (std::vector<double>{-2, 2}));
}

TEST(SweepGridTest, LogarithmicBoundsAreRaisedBeforeTheLogarithm) {
  // Start below 1e-15 counts as 1e-15, stop below 1e-12 as 1e-12.
  const std::vector<double> grid = makeSweepGrid(-5, 1e-13, 4, true);
  EXPECT_DOUBLE_EQ(grid.front(), 1e-15);
  EXPECT_DOUBLE_EQ(grid.back(), 1e-12);
}

TEST(SweepGridTest, RangeAndCountAreChecked) {
  const auto text = [](double start, double stop, std::uint64_t n) {
    return test::thrownText<QVAPIException>([&] { makeSweepGrid(start, stop, n, false); });
  };
  EXPECT_EQ(text(5, 5, 10), "Sweep stop value is larger than start value.");
  EXPECT_EQ(text(6, 5, 10), "Sweep stop value is larger than start value.");
  EXPECT_EQ(text(1, 5, 1), "At least two samples must be recorded in a sweep.");
  EXPECT_EQ(text(1, 5, 0), "At least two samples must be recorded in a sweep.");
  EXPECT_EQ(text(1, 5, 2), "<nothing thrown>");
}

TEST(SweepGridTest, BinaryScanHalvesTheGaps) {
  // With eight points the strides are 8, 4, 2 and 1, each starting at stride minus one: 7, then 3,
  // then 1 and 5, then the even indices.
  EXPECT_EQ(makeScanOrder(8, SweepScan::binary), (std::vector<std::uint64_t>{7, 3, 1, 5, 0, 2, 4, 6}));
  EXPECT_EQ(makeScanOrder(3, SweepScan::binary), (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_TRUE(makeScanOrder(0, SweepScan::binary).empty());
  for (std::size_t n = 1; n <= 64; ++n) {
    std::vector<std::uint64_t> order = makeScanOrder(n, SweepScan::binary);
    std::sort(order.begin(), order.end());
    std::vector<std::uint64_t> all(n);
    std::iota(all.begin(), all.end(), 0);
    // Once sorted, the order must read 0 to n - 1: no point is left out or measured twice, also
    // when n is no power of two.
    EXPECT_EQ(order, all) << n;
  }
}

TEST(SweepGridTest, OtherScansMeasureInTableOrder) {
  for (SweepScan scan : {SweepScan::sequential, SweepScan::bidirectional, SweepScan::reverse}) {
    EXPECT_EQ(makeScanOrder(4, scan), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  }
}

TEST(SweepGridTest, TablesArrangedForTheScan) {
  struct Case {
    SweepScan scan;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {SweepScan::sequential, {1, 2, 3}},
      {SweepScan::binary, {1, 2, 3}},
      {SweepScan::bidirectional, {1, 2, 3, 3, 2, 1}},
      {SweepScan::reverse, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    std::vector<double> table{1, 2, 3};
    arrangeForScan(table, c.scan);
    EXPECT_EQ(table, c.expected);
  }
}

}  // namespace
}  // namespace vexal
