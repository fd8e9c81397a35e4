/*
 * Exercises the grid cell functions by feeding small hand-built trigger rows into an accumulator
 * and its output points, then comparing points, cell counts and completion flags. Every trigger
 * takes two steps in order: choosing the output row, which may clear a finished row or make room
 * in a waterfall, and then writing its columns. The early tests pin the results of single cells to
 * worked numbers. The later ones use the cell-by-cell path as the reference for the row writer,
 * and the two separate steps as the reference for the combined one. The output and the accumulator
 * are separate stores that must stay in step, so most checks look at both.
 */
#include "acquisition/GridCells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acquisition/NodeTrigMetaData.h"
#include "acquisition/SignalSelection.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

// Stands for a missing value. NaN compares unequal to itself, so the checks below use isnan or
// compare bytes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One output grid with its accumulator and a trigger row whose column i has time stamp 100 + i.
struct Grid {
  // The tests rely on fresh points holding NaN and time stamp 0, which is how they recognise a
  // point that was not written.
  Grid(uint64_t rows, uint64_t cols) : output(rows * cols), data(1, cols) {
    getGridAccumulator(accumulators, "k", rows, cols, false);
    for (uint64_t i = 0; i < cols; ++i) data.timestamps[i] = 100 + i;
  }
  // Looks the entry up by the key the constructor used; at() throws instead of creating an empty
  // accumulator.
  GridAccumulator& acc() { return accumulators.at("k"); }

  GridAccumulators accumulators;
  SampleVector<CoreDouble> output;
  NodeTrigMetaData data;
};

// Sets the three operation flags and leaves the rest of the selection at its defaults.
SignalSelection withOps(bool avg, bool std, bool pwr) {
  SignalSelection s;
  s.isAvg = avg;
  s.isStd = std;
  s.isPwr = pwr;
  return s;
}

// One sequence of contributions to a single cell. The vectors contributions, shown and complete
// run in parallel, so they need equal lengths.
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
  // NaN does not count as a repetition: 1, 2, NaN, 6 with three repetitions completes at the
  // fourth contribution, with mean 9 / 3 = 3. The deviation divides by n - 1, so one value gives
  // NaN, while 1 and 3 give sqrt((1 + 1) / 1). With pwr the squares are averaged, (1 + 9) / 2 = 5,
  // not the square of the mean, which would be 4. Without partial display the point stays NaN
  // until the cell is complete.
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
    // A fresh grid per case, since counts and means carry over from one contribution to the next.
    Grid g(1, 2);
    for (size_t i = 0; i < c.contributions.size(); ++i) {
      // Writes column 1 of two, so that the time stamp 101 shows which column was used and point 0
      // shows that its neighbour was left alone.
      const bool complete = accumulateGridCell(0, 2, 0, 1, g.output, g.acc(), g.data, c.signal, c.repetitions, 0,
                                               c.showPartial, c.contributions[i]);
      EXPECT_EQ(complete, c.complete[i]) << i;
      // NaN needs its own branch because EXPECT_DOUBLE_EQ fails on two NaNs.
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
  // With four columns, direction 0 keeps the column and direction 1 mirrors it, so column 1 lands
  // on 4 - 1 - 1 = 2. Direction 2 alternates: row 0 runs forwards and row 1 backwards, so row 1
  // column 0 lands on 4 + 3 = 7 and column 3 on 4.
  const std::vector<Case> cases{{0, 0, 1, 1}, {1, 0, 1, 2}, {2, 0, 0, 0}, {2, 1, 0, 7}, {2, 1, 3, 4}, {1, 1, 0, 7}};
  for (const Case& c : cases) {
    Grid g(2, 4);
    accumulateGridCell(c.outputRow, 4, c.direction, c.column, g.output, g.acc(), g.data, SignalSelection{}, 1,
                       c.outputRow, false, 7.0);
    // Scans all eight points, so a value written to a second place fails as well as one that is
    // misplaced.
    for (uint64_t at = 0; at < 8; ++at)
      EXPECT_EQ(g.output[at].value == 7.0, at == c.position)
          << "direction " << c.direction << " row " << c.outputRow << " column " << c.column << " at " << at;
  }
}

TEST(GridCells, PartialDataNeverCompletesAndLeavesTheCellEmpty) {
  Grid g(1, 2);
  g.data.preview = true;
  // One repetition would complete the cell, but the preview row only shows its value: the count
  // stays 0, so the full row that follows still counts as the first repetition.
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
  // The output row 0 exists, but the accumulator row 1 does not. The call must then leave the
  // output alone too, even with partial display on.
  EXPECT_FALSE(accumulateGridCell(0, 2, 0, 0, g.output, g.acc(), g.data, SignalSelection{}, 1, 1, true, 5.0));
  EXPECT_TRUE(
      log.contains(logging::Severity::error, "Access out of bounds in data acquisition. This should never happen."));
  EXPECT_TRUE(std::isnan(g.output[0].value));
}

// Writes one trigger (every column the value v) the way the grid assembly does.
void writeRow(Grid& g, bool waterfall, uint64_t row, uint64_t repetitions, double v) {
  // The row is chosen once per trigger, before any column is written, because choosing may clear
  // or move rows. The output row it returns and the accumulator row passed in are separate
  // arguments of the cell writer.
  GridAccumulator& a = g.acc();
  const uint64_t out = selectGridRow(waterfall, false, row, a.rows, a.columns, repetitions, g.output, a, g.data);
  for (uint64_t i = 0; i < a.columns; ++i)
    accumulateGridCell(out, a.columns, 0, i, g.output, a, g.data, SignalSelection{}, repetitions, row, false, v);
}

// Points are stored row by row, so the first column of row r is at r * cols.
std::vector<double> column0(const Grid& g, uint64_t rows, uint64_t cols) {
  std::vector<double> out;
  for (uint64_t r = 0; r < rows; ++r) out.push_back(g.output[r * cols].value);
  return out;
}

TEST(GridCells, WaterfallKeepsTheNewestRowOnTop) {
  Grid g(3, 2);
  // A waterfall is fed through row 0 each time. With three rows the fourth trigger pushes the
  // oldest value, 1, out at the bottom.
  writeRow(g, true, 0, 1, 1.0);
  writeRow(g, true, 0, 1, 2.0);
  writeRow(g, true, 0, 1, 3.0);
  EXPECT_EQ(column0(g, 3, 2), (std::vector<double>{3.0, 2.0, 1.0}));
  writeRow(g, true, 0, 1, 4.0);
  EXPECT_EQ(column0(g, 3, 2), (std::vector<double>{4.0, 3.0, 2.0}));
}

TEST(GridCells, CompleteRowStartsAfreshAndIsBlanked) {
  Grid g(2, 2);
  // Row 1 of a grid two columns wide begins at index 2, which is the cell and point checked below.
  // Two writes reach the two repetitions and complete it.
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

// Value rows of the triggers in the comparisons below: full, with a gap, short (the rest NaN) and none.
const std::vector<std::vector<double>> kTriggerRows{{1, -2, 3, 4.5, 5}, {2, kNaN, 7, -1, 0.25}, {3, 1}, {}};

// Two grids of 3 x 5 hold the same points (NaN bits included), cells and cell time stamps.
void expectSameGrid(Grid& a, Grid& b, uint64_t trigger) {
  // Compares bytes, since == would reject equal NaNs and accept 0.0 for -0.0.
  const auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
  for (uint64_t at = 0; at < 15; ++at) {
    SCOPED_TRACE(::testing::Message() << "trigger " << trigger << " at " << at);
    ASSERT_EQ(a.output[at].timestamp, b.output[at].timestamp);
    ASSERT_TRUE(same(a.output[at].value, b.output[at].value)) << a.output[at].value << " " << b.output[at].value;
    ASSERT_EQ(a.acc().timestamps[at], b.acc().timestamps[at]);
    ASSERT_EQ(a.acc().cells[at].n, b.acc().cells[at].n);
    ASSERT_TRUE(same(a.acc().cells[at].mean, b.acc().cells[at].mean));
    ASSERT_TRUE(same(a.acc().cells[at].m2, b.acc().cells[at].m2));
  }
}

// The row writer must leave exactly what writing its columns one by one leaves: every point (NaN
// bits included), cell and cell time stamp, and the same completion, for every operation,
// direction, repetition count, partial display, preview row, short value rows and missing values.
TEST(GridCells, RowWriterMatchesCellByCell) {
  struct Ops {
    bool avg, std, pwr;
  };
  const std::vector<Ops> ops{{false, false, false}, {true, false, false}, {false, true, false},
                             {false, false, true},  {true, false, true},  {false, true, true}};
  for (const Ops& o : ops)
    for (int32_t direction = 0; direction < 3; ++direction)
      for (uint64_t repetitions = 1; repetitions <= 3; ++repetitions)
        for (const bool showPartial : {false, true})
          for (const bool preview : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "avg " << o.avg << " std " << o.std << " pwr " << o.pwr << " direction " << direction
                         << " repetitions " << repetitions << " partial " << showPartial << " preview " << preview);
            const SignalSelection signal = withOps(o.avg, o.std, o.pwr);
            // Each path needs its own grid, as both the row choice and the writing change the
            // state that the next trigger starts from.
            Grid byRow(3, 5), byCell(3, 5);
            byRow.data.preview = byCell.data.preview = preview;
            byRow.data.timestamps.resize(4);  // one column without a time stamp
            byCell.data.timestamps.resize(4);
            // Three rows and four value rows have no common factor, so in twelve triggers each
            // grid row meets each kind of value row once, and rows can complete and start again on
            // the way.
            for (uint64_t t = 0; t < 12; ++t) {
              const uint64_t row = t % 3;
              const std::vector<double>& values = kTriggerRows[t % kTriggerRows.size()];
              const uint64_t outRow =
                  selectGridRow(false, showPartial, row, 3, 5, repetitions, byRow.output, byRow.acc(), byRow.data);
              ASSERT_EQ(outRow, selectGridRow(false, showPartial, row, 3, 5, repetitions, byCell.output, byCell.acc(),
                                              byCell.data));
              // Takes the value row by pointer and handles its length itself, whereas the
              // reference loop below pads short rows with NaN.
              const bool rowComplete = accumulateGridRow(outRow, direction, byRow.output, byRow.acc(), byRow.data,
                                                         signal, repetitions, row, showPartial, &values);
              // The row counts as complete when at least one of its columns does. The |= does not
              // short-circuit, so the remaining columns are still written.
              bool cellComplete = false;
              for (uint64_t i = 0; i < 5; ++i)
                cellComplete |=
                    accumulateGridCell(outRow, 5, direction, i, byCell.output, byCell.acc(), byCell.data, signal,
                                       repetitions, row, showPartial, i < values.size() ? values[i] : kNaN);
              ASSERT_EQ(rowComplete, cellComplete) << "trigger " << t;
              expectSameGrid(byRow, byCell, t);
              // Stops at the first difference, since later triggers build on the diverged state
              // and would fail as well.
              if (::testing::Test::HasFatalFailure()) return;
            }
          }
}

// The grid assembly's step leaves what choosing the row and then writing it leaves, whether the row
// starts afresh (written without clearing), goes on, or is a waterfall's; with old values in the
// cells and points of rows that start afresh.
TEST(GridCells, WriteGridRowMatchesSelectThenAccumulate) {
  // A plain value, an average and a squared deviation, so that rows starting afresh are tried with
  // and without running statistics.
  const std::vector<SignalSelection> signals{withOps(false, false, false), withOps(true, false, false),
                                             withOps(false, true, true)};
  for (const SignalSelection& signal : signals)
    for (const bool waterfall : {false, true})
      for (int32_t direction = 0; direction < 3; ++direction)
        for (uint64_t repetitions = 1; repetitions <= 2; ++repetitions)
          for (const bool showPartial : {false, true})
            for (const bool preview : {false, true}) {
              SCOPED_TRACE(::testing::Message() << "avg " << signal.isAvg << " std " << signal.isStd << " waterfall "
                                                << waterfall << " direction " << direction << " repetitions "
                                                << repetitions << " partial " << showPartial << " preview " << preview);
              Grid fused(3, 5), apart(3, 5);
              for (uint64_t t = 0; t < 14; ++t) {
                // A waterfall uses row 0 for each trigger; otherwise the triggers cycle through
                // the three rows.
                const uint64_t row = waterfall ? 0 : t % 3;
                // Every fifth trigger is a preview row when previews are on.
                fused.data.preview = apart.data.preview = preview && t % 5 == 4;
                const std::vector<double>& values = kTriggerRows[t % kTriggerRows.size()];
                const bool fusedComplete =
                    writeGridRow(waterfall, showPartial, row, 3, direction, fused.output, fused.acc(), fused.data,
                                 signal, repetitions, showPartial, &values);
                // The reference must choose the row before accumulating, and passes the returned
                // output row together with the original accumulator row.
                const uint64_t outRow = selectGridRow(waterfall, showPartial, row, 3, 5, repetitions, apart.output,
                                                      apart.acc(), apart.data);
                const bool apartComplete = accumulateGridRow(outRow, direction, apart.output, apart.acc(), apart.data,
                                                             signal, repetitions, row, showPartial, &values);
                ASSERT_EQ(fusedComplete, apartComplete) << "trigger " << t;
                expectSameGrid(fused, apart, t);
                if (::testing::Test::HasFatalFailure()) return;
              }
            }
}

// Rows outside the accumulator or the output are written column by column, which logs and skips.
TEST(GridCells, RowWriterOutsideTheGridLogsAndSkips) {
  const std::vector<double> values{1, 2};
  Grid g(1, 2);
  test::LogCapture log;
  // Accumulator row 1 does not exist in a one-row grid, although output row 0 does.
  EXPECT_FALSE(accumulateGridRow(0, 0, g.output, g.acc(), g.data, SignalSelection{}, 1, 1, true, &values));
  EXPECT_TRUE(
      log.contains(logging::Severity::error, "Access out of bounds in data acquisition. This should never happen."));
  EXPECT_TRUE(std::isnan(g.output[0].value));
  // An output one point short still gets the point it has.
  g.output.resize(1);
  EXPECT_TRUE(accumulateGridRow(0, 0, g.output, g.acc(), g.data, SignalSelection{}, 1, 0, false, &values));
  EXPECT_EQ(g.output[0].value, 1.0);
  // Column 1 is still accumulated although the output has no point for it.
  EXPECT_EQ(g.acc().cells[1].n, 1u);
}

TEST(GridCells, ResetEmptiesAndExistingKeepsDimensions) {
  GridAccumulators all;
  GridAccumulator& a = getGridAccumulator(all, "k", 2, 3, false);
  // Marks a cell by hand so that keeping and resetting can be told apart.
  a.cells[4].n = 1;
  // Without a reset the existing entry is returned as it is, and the requested 5 x 5 is ignored.
  EXPECT_EQ(getGridAccumulator(all, "k", 5, 5, false).cells[4].n, 1u);
  GridAccumulator& b = getGridAccumulator(all, "k", 5, 5, true);
  // The reset clears the cells but keeps the first dimensions: 2 * 3 = 6 cells, not 25.
  EXPECT_EQ(b.cellCount, 6u);
  EXPECT_EQ(b.cells[4].n, 0u);
}

}  // namespace
}  // namespace vexal
