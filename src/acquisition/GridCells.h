// The cells of one output grid: repetitions of a trigger row averaged, squared or spread per cell.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "nodes/chunks/SampleStorage.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

struct NodeTrigMetaData;
struct SignalSelection;

/// The contributions to one grid cell so far: their number, running mean and sum of squared
/// deviations (Welford). All zero when the cell is empty.
struct GridCell {
  uint64_t n = 0;
  double mean = 0.0;
  double m2 = 0.0;
};

/// The running cells of one output signal's grid; cell index = column + columns × row.
struct GridAccumulator {
  uint64_t rows = 0;
  uint64_t columns = 0;
  uint64_t cellCount = 0;
  std::vector<uint64_t> timestamps;
  std::vector<GridCell> cells;

  /// Empties every cell and sizes the grid to rows × columns.
  void clear();
};

using GridAccumulators = std::map<std::string, GridAccumulator>;

/// The accumulator of `key`, made with the given dimensions when there is none. `reset` empties it
/// (an existing one keeps its dimensions).
GridAccumulator& getGridAccumulator(GridAccumulators& accumulators, const std::string& key, uint64_t rows,
                                    uint64_t columns, bool reset);

/// The output row that a trigger for grid row `row` writes. A row that has all its repetitions is
/// started afresh (and blanked in the output unless the grid is a waterfall). A waterfall always
/// writes row 0 and moves the older rows down by one when the coming contribution completes a row.
uint64_t selectGridRow(bool waterfall, bool newRow, uint64_t row, uint64_t rows, uint64_t columns, uint64_t repetitions,
                       SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data);

/// Adds `value` (column `column` of the trigger's row, NaN for none) to its cell in accumulator row
/// `accumulatorRow` and writes the cell to output row `outputRow`; `direction` 1 reverses the
/// columns, 2 reverses those of odd output rows. The point shows the cell's mean (avg), standard
/// deviation (std) or the value (squared with pwr) once the cell is complete, or at once with
/// `showPartial`. Partial data never completes a cell and leaves it empty. Returns whether the cell
/// is complete.
bool accumulateGridCell(uint64_t outputRow, uint64_t columns, int32_t direction, uint64_t column,
                        SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                        const SignalSelection& signal, uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                        double value);

/// `accumulateGridCell` for every column of the accumulator, column i taking `values`[i] (NaN beyond
/// its end, or for no values); true when some cell completed.
bool accumulateGridRow(uint64_t outputRow, int32_t direction, SampleVector<CoreDouble>& output,
                       GridAccumulator& accumulator, const NodeTrigMetaData& data, const SignalSelection& signal,
                       uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                       const std::vector<double>* values);

/// `selectGridRow` for grid row `row` (of `accumulator.columns` columns), then `accumulateGridRow` of
/// `values` into that accumulator row and the output row it chose: the grid assembly's step for one
/// signal of a trigger, with the same result. A row that starts afresh is written in one pass, without
/// being cleared first. True when some cell completed.
bool writeGridRow(bool waterfall, bool newRow, uint64_t row, uint64_t rows, int32_t direction,
                  SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                  const SignalSelection& signal, uint64_t repetitions, bool showPartial,
                  const std::vector<double>* values);

}  // namespace vexal
