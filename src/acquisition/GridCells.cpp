// Grid cells: row choice with the waterfall shift, and the accumulation and display of one cell.
#include "acquisition/GridCells.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "acquisition/NodeTrigMetaData.h"
#include "acquisition/SignalSelection.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void blankRow(std::vector<CoreDouble>& output, uint64_t row, uint64_t columns) {
  for (uint64_t c = 0; c < columns; ++c) {
    const uint64_t at = c + columns * row;
    if (at < output.size()) output[at] = CoreDouble(uint64_t{0}, kNaN);
  }
}

}  // namespace

void GridAccumulator::clear() {
  cellCount = rows * columns;
  timestamps.assign(cellCount, 0);
  cells.assign(cellCount, GridCell{});
}

GridAccumulator& getGridAccumulator(GridAccumulators& accumulators, const std::string& key, uint64_t rows,
                                    uint64_t columns, bool reset) {
  auto [it, inserted] = accumulators.try_emplace(key);
  GridAccumulator& a = it->second;
  if (inserted) {
    a.rows = rows;
    a.columns = columns;
  }
  if (inserted || reset) a.clear();
  return a;
}

uint64_t selectGridRow(bool waterfall, bool newRow, uint64_t row, uint64_t rows, uint64_t columns, uint64_t repetitions,
                       std::vector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data) {
  const uint64_t first = columns * row;
  if (first >= accumulator.cellCount) return waterfall ? 0 : row;
  if (accumulator.cells[first].n == repetitions) {
    for (uint64_t c = 0; c < columns && first + c < accumulator.cellCount; ++c) {
      accumulator.cells[first + c] = GridCell{};
      accumulator.timestamps[first + c] = 0;
    }
    if (!waterfall) {
      blankRow(output, row, columns);
      return row;
    }
  }
  if (!waterfall) return row;
  if (rows >= 2 && !data.preview && !newRow && accumulator.cells[first].n + 1 == repetitions) {
    // Row i moves to i + 1; the last row drops out and row 0 starts blank.
    const uint64_t kept = std::min<uint64_t>(output.size(), rows * columns);
    for (uint64_t at = kept; at-- > columns;) output[at] = output[at - columns];
    blankRow(output, 0, columns);
  }
  return 0;
}

namespace {

// One cell's contribution and its point; the body of both the cell and the row writers, so that the
// row writer runs it inline column after column.
inline bool accumulateCell(uint64_t outputRow, uint64_t columns, int32_t direction, uint64_t column,
                           std::vector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                           const SignalSelection& signal, uint64_t repetitions, uint64_t accumulatorRow,
                           bool showPartial, double value) {
  const bool reversed = direction == 1 || (direction == 2 && outputRow % 2 == 1);
  const uint64_t h = reversed ? columns - column - 1 : column;
  const uint64_t k = h + columns * accumulatorRow;
  if (k >= accumulator.cellCount) {
    VEXAL_LOG(error) << "Access out of bounds in data acquisition. This should never happen.";
    return false;
  }
  GridCell& cell = accumulator.cells[k];
  if (!std::isnan(value)) {
    accumulator.timestamps[k] = column < data.timestamps.size() ? data.timestamps[column] : 0;
    if (signal.isPwr) value *= value;
    if (++cell.n == 1) {
      // The first contribution is the mean; no division on the path of single repetitions.
      cell.mean = value;
      cell.m2 = 0.0;
    } else {
      const double oldMean = cell.mean;
      cell.mean += (value - oldMean) / static_cast<double>(cell.n);
      cell.m2 += (value - cell.mean) * (value - oldMean);
    }
  }
  const bool complete = cell.n >= repetitions && !data.preview;
  const uint64_t at = h + columns * outputRow;
  if (at < output.size()) {
    output[at].timestamp = accumulator.timestamps[k];
    if (complete || showPartial) {
      if (signal.isAvg)
        output[at].value = cell.n == 0 ? kNaN : cell.mean;
      else if (signal.isStd)
        output[at].value = cell.n < 2 ? kNaN : std::sqrt(cell.m2 / static_cast<double>(cell.n - 1));
      else
        output[at].value = value;
    }
  }
  if (data.preview) cell = GridCell{};
  return complete;
}

}  // namespace

bool accumulateGridCell(uint64_t outputRow, uint64_t columns, int32_t direction, uint64_t column,
                        std::vector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                        const SignalSelection& signal, uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                        double value) {
  return accumulateCell(outputRow, columns, direction, column, output, accumulator, data, signal, repetitions,
                        accumulatorRow, showPartial, value);
}

bool accumulateGridRow(uint64_t outputRow, int32_t direction, std::vector<CoreDouble>& output,
                       GridAccumulator& accumulator, const NodeTrigMetaData& data, const SignalSelection& signal,
                       uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                       const std::vector<double>* values) {
  bool complete = false;
  const uint64_t columns = accumulator.columns;
  const uint64_t given = values ? std::min<uint64_t>(values->size(), columns) : 0;
  for (uint64_t i = 0; i < columns; ++i) {
    const double v = i < given ? (*values)[i] : kNaN;
    complete |= accumulateCell(outputRow, columns, direction, i, output, accumulator, data, signal, repetitions,
                               accumulatorRow, showPartial, v);
  }
  return complete;
}

}  // namespace vexal
