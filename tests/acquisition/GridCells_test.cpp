#include "acquisition/GridCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "acquisition/NodeTrigMetaData.h"
#include "acquisition/SignalSelection.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One output grid with its accumulator and a trigger row whose column i has time stamp 100 + i.
struct Grid {
  Grid(uint64_t rows, uint64_t cols) : output(rows * cols), data(1, cols) {
    getGridAccumulator(accumulators, "k", rows, cols, false);
    for (uint64_t i = 0; i < cols; ++i) data.timestamps[i] = 100 + i;
  }
  GridAccumulator& acc() { return accumulators.at("k"); }

  GridAccumulators accumulators;
  std::vector<CoreDouble> output;
  NodeTrigMetaData data;
};

SignalSelection withOps(bool avg, bool std, bool pwr) {
  SignalSelection s;
  s.isAvg = avg;
  s.isStd = std;
  s.isPwr = pwr;
  return s;
}

struct CellCase {
  const char* name;
  SignalSelection signal;
  uint64_t repetitions;
  std::vector<double> contributions;
  bool showPartial;
  // Value of the point and the completion after each contribution.
  std::vector<double> shown;
  std::vector<bool> complete;
};

TEST(GridCells, CellStatisticsTable) {
  const std::vector<CellCase> cases{
      {"avg over three repetitions, NaN skipped",
       withOps(true, false, false),
       3,
       {1, 2, kNaN, 6},
       false,
       {kNaN, kNaN, kNaN, 3.0},
       {false, false, false, true}},
      {"avg shown while partial",
       withOps(true, false, false),
       3,
       {1, 2, kNaN, 6},
       true,
       {1.0, 1.5, 1.5, 3.0},
       {false, false, false, true}},
      {"std of one is NaN, of 1 and 3 is sqrt 2",
       withOps(false, true, false),
       2,
       {1, 3},
       true,
       {kNaN, std::sqrt(2.0)},
       {false, true}},
      {"pwr with avg averages squares", withOps(true, false, true), 2, {1, 3}, false, {kNaN, 5.0}, {false, true}},
      {"plain value is the latest, squared with pwr",
       withOps(false, false, true),
       2,
       {2, -3},
       true,
       {4.0, 9.0},
       {false, true}},
      {"infinity counts as a value", withOps(true, false, false), 1, {INFINITY}, false, {INFINITY}, {true}},
  };
  for (const CellCase& c : cases) {
    SCOPED_TRACE(c.name);
    Grid g(1, 2);
    for (size_t i = 0; i < c.contributions.size(); ++i) {
      const bool complete = accumulateGridCell(0, 2, 0, 1, g.output, g.acc(), g.data, c.signal, c.repetitions, 0,
                                               c.showPartial, c.contributions[i]);
      EXPECT_EQ(complete, c.complete[i]) << i;
      if (std::isnan(c.shown[i]))
        EXPECT_TRUE(std::isnan(g.output[1].value)) << i << ": " << g.output[1].value;
      else
        EXPECT_DOUBLE_EQ(g.output[1].value, c.shown[i]) << i;
    }
    EXPECT_EQ(g.output[1].timestamp, 101u);
    EXPECT_EQ(g.output[0].timestamp, 0u);
  }
}

TEST(GridCells, DirectionsPlaceColumns) {
  struct Case {
    int32_t direction;
    uint64_t outputRow;
    uint64_t column;
    uint64_t position;
  };
  const std::vector<Case> cases{{0, 0, 1, 1}, {1, 0, 1, 2}, {2, 0, 0, 0}, {2, 1, 0, 7}, {2, 1, 3, 4}, {1, 1, 0, 7}};
  for (const Case& c : cases) {
    Grid g(2, 4);
    accumulateGridCell(c.outputRow, 4, c.direction, c.column, g.output, g.acc(), g.data, SignalSelection{}, 1,
                       c.outputRow, false, 7.0);
    for (uint64_t at = 0; at < 8; ++at)
      EXPECT_EQ(g.output[at].value == 7.0, at == c.position)
          << "direction " << c.direction << " row " << c.outputRow << " column " << c.column << " at " << at;
  }
}

TEST(GridCells, PartialDataNeverCompletesAndLeavesTheCellEmpty) {
  Grid g(1, 2);
  g.data.preview = true;
  EXPECT_FALSE(accumulateGridCell(0, 2, 0, 0, g.output, g.acc(), g.data, SignalSelection{}, 1, 0, true, 5.0));
  EXPECT_EQ(g.output[0].value, 5.0);
  EXPECT_EQ(g.acc().cells[0].n, 0u);
  g.data.preview = false;
  EXPECT_TRUE(accumulateGridCell(0, 2, 0, 0, g.output, g.acc(), g.data, SignalSelection{}, 1, 0, false, 6.0));
  EXPECT_EQ(g.acc().cells[0].n, 1u);
}

TEST(GridCells, OutOfBoundsCellIsLoggedAndSkipped) {
  Grid g(1, 2);
  test::LogCapture log;
  EXPECT_FALSE(accumulateGridCell(0, 2, 0, 0, g.output, g.acc(), g.data, SignalSelection{}, 1, 1, true, 5.0));
  EXPECT_TRUE(
      log.contains(logging::Severity::error, "Access out of bounds in data acquisition. This should never happen."));
  EXPECT_TRUE(std::isnan(g.output[0].value));
}

// Writes one trigger (every column the value v) the way the grid assembly does.
void writeRow(Grid& g, bool waterfall, uint64_t row, uint64_t repetitions, double v) {
  GridAccumulator& a = g.acc();
  const uint64_t out = selectGridRow(waterfall, false, row, a.rows, a.columns, repetitions, g.output, a, g.data);
  for (uint64_t i = 0; i < a.columns; ++i)
    accumulateGridCell(out, a.columns, 0, i, g.output, a, g.data, SignalSelection{}, repetitions, row, false, v);
}

std::vector<double> column0(const Grid& g, uint64_t rows, uint64_t cols) {
  std::vector<double> out;
  for (uint64_t r = 0; r < rows; ++r) out.push_back(g.output[r * cols].value);
  return out;
}

TEST(GridCells, WaterfallKeepsTheNewestRowOnTop) {
  Grid g(3, 2);
  writeRow(g, true, 0, 1, 1.0);
  writeRow(g, true, 0, 1, 2.0);
  writeRow(g, true, 0, 1, 3.0);
  EXPECT_EQ(column0(g, 3, 2), (std::vector<double>{3.0, 2.0, 1.0}));
  writeRow(g, true, 0, 1, 4.0);
  EXPECT_EQ(column0(g, 3, 2), (std::vector<double>{4.0, 3.0, 2.0}));
}

TEST(GridCells, CompleteRowStartsAfreshAndIsBlanked) {
  Grid g(2, 2);
  writeRow(g, false, 1, 2, 1.0);
  writeRow(g, false, 1, 2, 3.0);
  EXPECT_EQ(g.acc().cells[2].n, 2u);
  // The next trigger of row 1 finds it complete: the accumulator and the output row restart.
  const uint64_t out = selectGridRow(false, false, 1, 2, 2, 2, g.output, g.acc(), g.data);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(g.acc().cells[2].n, 0u);
  EXPECT_TRUE(std::isnan(g.output[2].value));
  EXPECT_EQ(g.output[2].timestamp, 0u);
}

TEST(GridCells, ResetEmptiesAndExistingKeepsDimensions) {
  GridAccumulators all;
  GridAccumulator& a = getGridAccumulator(all, "k", 2, 3, false);
  a.cells[4].n = 1;
  EXPECT_EQ(getGridAccumulator(all, "k", 5, 5, false).cells[4].n, 1u);
  GridAccumulator& b = getGridAccumulator(all, "k", 5, 5, true);
  EXPECT_EQ(b.cellCount, 6u);
  EXPECT_EQ(b.cells[4].n, 0u);
}

}  // namespace
}  // namespace vexal
