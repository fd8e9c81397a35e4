// Grid cells: row choice with the waterfall shift, and the accumulation and display of one cell.
#include "acquisition/GridCells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "acquisition/NodeTrigMetaData.h"
#include "acquisition/SignalSelection.h"
#include "foundation/logging/Logging.h"

namespace vexal {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void blankRow(SampleVector<CoreDouble>& output, uint64_t row, uint64_t columns) {
  const uint64_t first = columns * row;
  if (first >= output.size()) return;
  const uint64_t end = std::min<uint64_t>(output.size(), first + columns);
  std::fill(output.begin() + static_cast<std::ptrdiff_t>(first), output.begin() + static_cast<std::ptrdiff_t>(end),
            CoreDouble(uint64_t{0}, kNaN));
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
                       SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data) {
  const uint64_t first = columns * row;
  if (first >= accumulator.cellCount) return waterfall ? 0 : row;
  if (accumulator.cells[first].n == repetitions) {
    const auto b = static_cast<std::ptrdiff_t>(first);
    const auto e = static_cast<std::ptrdiff_t>(std::min<uint64_t>(accumulator.cellCount, first + columns));
    std::fill(accumulator.cells.begin() + b, accumulator.cells.begin() + e, GridCell{});
    std::fill(accumulator.timestamps.begin() + b, accumulator.timestamps.begin() + e, uint64_t{0});
    if (!waterfall) {
      blankRow(output, row, columns);
      return row;
    }
  }
  if (!waterfall) return row;
  if (rows >= 2 && !data.preview && !newRow && accumulator.cells[first].n + 1 == repetitions) {
    // Row i moves to i + 1; the last row drops out and row 0 starts blank.
    const uint64_t kept = std::min<uint64_t>(output.size(), rows * columns);
    if (kept > columns)
      std::copy_backward(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(kept - columns),
                         output.begin() + static_cast<std::ptrdiff_t>(kept));
    blankRow(output, 0, columns);
  }
  return 0;
}

namespace {

// What the point of a cell shows: the operations of the signal, read once per row.
enum class Shown { mean, deviation, value };

Shown shownOf(const SignalSelection& signal) {
  if (signal.isAvg) return Shown::mean;
  if (signal.isStd) return Shown::deviation;
  return Shown::value;
}

// Adds one contribution to the running mean and squared deviations of its cell (Welford).
inline void addToCell(GridCell& cell, double value) {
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

// The point's value: the cell's mean (avg), its standard deviation (std), or the contribution.
template <Shown show>
inline double pointOf(const GridCell& cell, double value) {
  if constexpr (show == Shown::mean)
    return cell.n == 0 ? kNaN : cell.mean;
  else if constexpr (show == Shown::deviation)
    return cell.n < 2 ? kNaN : std::sqrt(cell.m2 / static_cast<double>(cell.n - 1));
  else
    return value;
}

double pointOf(Shown show, const GridCell& cell, double value) {
  switch (show) {
  case Shown::mean: return pointOf<Shown::mean>(cell, value);
  case Shown::deviation: return pointOf<Shown::deviation>(cell, value);
  case Shown::value: break;
  }
  return pointOf<Shown::value>(cell, value);
}

bool isReversed(int32_t direction, uint64_t outputRow) {
  return direction == 1 || (direction == 2 && outputRow % 2 == 1);
}

// One cell's contribution and its point, each index checked.
bool accumulateCell(uint64_t outputRow, uint64_t columns, int32_t direction, uint64_t column,
                    SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                    const SignalSelection& signal, uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                    double value) {
  const uint64_t h = isReversed(direction, outputRow) ? columns - column - 1 : column;
  const uint64_t k = h + columns * accumulatorRow;
  if (k >= accumulator.cellCount) {
    VEXAL_LOG(error) << "Access out of bounds in data acquisition. This should never happen.";
    return false;
  }
  GridCell& cell = accumulator.cells[k];
  if (!std::isnan(value)) {
    accumulator.timestamps[k] = column < data.timestamps.size() ? data.timestamps[column] : 0;
    if (signal.isPwr) value *= value;
    addToCell(cell, value);
  }
  const bool complete = cell.n >= repetitions && !data.preview;
  const uint64_t at = h + columns * outputRow;
  if (at < output.size()) {
    output[at].timestamp = accumulator.timestamps[k];
    if (complete || showPartial) output[at].value = pointOf(shownOf(signal), cell, value);
  }
  if (data.preview) cell = GridCell{};
  return complete;
}

// A whole row whose cells and points all exist: the steps of `accumulateCell` in one pass over the
// row's contiguous cells, with the row's choices (direction, operations) made once and no index
// checked per column.
struct RowPass {
  CoreDouble* points;
  GridCell* cells;
  uint64_t* stamps;
  uint64_t columns;
  bool reversed;
  const double* values;
  uint64_t given;
  const uint64_t* rowStamps;
  uint64_t rowStampCount;
  uint64_t repetitions;
  bool preview;
  bool showPartial;
  /// The row starts afresh: its cells count as empty and its points as blank, whatever they hold,
  /// so that they need not be cleared first.
  bool fresh = false;

  template <Shown show, bool squared, bool reversed, bool fresh>
  bool run() const {
    // Locals, not members: a store to a cell's time stamp could otherwise change them as far as the
    // compiler knows, and every column would load them again.
    CoreDouble* const points = this->points;
    GridCell* const cells = this->cells;
    uint64_t* const stamps = this->stamps;
    const uint64_t columns = this->columns;
    const double* const values = this->values;
    const uint64_t given = this->given;
    const uint64_t last = columns - 1;
    const auto cellOf = [last](uint64_t i) {
      if constexpr (reversed) {
        return last - i;
      } else {
        (void)last;
        return i;
      }
    };
    const auto contribution = [values](uint64_t i) {
      double value = values[i];
      if constexpr (squared) value *= value;
      return value;
    };

    const uint64_t* const rowStamps = this->rowStamps;
    const uint64_t stamped = std::min(given, this->rowStampCount);
    const uint64_t repetitions = this->repetitions;
    const bool preview = this->preview;
    const bool showPartial = this->showPartial;
    bool anyComplete = false;
    // Column i with its contribution: only a value changes the cell; a value beyond the row's time
    // stamps is stamped 0. A row still being recorded is shown but never completes and is never kept.
    const auto column = [&](uint64_t i, double value) {
      const uint64_t h = cellOf(i);
      GridCell& cell = cells[h];
      if constexpr (fresh) {
        // What clearing and then adding the value leaves.
        if (std::isnan(value)) {
          cell = GridCell{};
          stamps[h] = 0;
        } else {
          cell = GridCell{1, value, 0.0};
          stamps[h] = i < stamped ? rowStamps[i] : 0;
        }
      } else if (!std::isnan(value)) {
        stamps[h] = i < stamped ? rowStamps[i] : 0;
        addToCell(cell, value);
      }
      const bool complete = cell.n >= repetitions && !preview;
      points[h].timestamp = stamps[h];
      if (complete || showPartial)
        points[h].value = pointOf<show>(cell, value);
      else if constexpr (fresh)
        points[h].value = kNaN;
      if (preview) cell = GridCell{};
      anyComplete |= complete;
    };
    for (uint64_t i = 0; i < given; ++i) column(i, contribution(i));
    for (uint64_t i = given; i < columns; ++i) column(i, kNaN);
    return anyComplete;
  }

  template <Shown show, bool squared, bool reversed>
  bool run() const {
    return fresh ? run<show, squared, reversed, true>() : run<show, squared, reversed, false>();
  }

  template <Shown show, bool squared>
  bool run() const {
    return reversed ? run<show, squared, true>() : run<show, squared, false>();
  }

  template <Shown show>
  bool run(bool squared) const {
    return squared ? run<show, true>() : run<show, false>();
  }

  bool run(Shown show, bool squared) const {
    switch (show) {
    case Shown::mean: return run<Shown::mean>(squared);
    case Shown::deviation: return run<Shown::deviation>(squared);
    case Shown::value: break;
    }
    return run<Shown::value>(squared);
  }
};

}  // namespace

bool accumulateGridCell(uint64_t outputRow, uint64_t columns, int32_t direction, uint64_t column,
                        SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                        const SignalSelection& signal, uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                        double value) {
  return accumulateCell(outputRow, columns, direction, column, output, accumulator, data, signal, repetitions,
                        accumulatorRow, showPartial, value);
}

namespace {

// The pass over output row `outputRow` and accumulator row `accumulatorRow`, or nothing when some
// of their cells or points lie outside the grid.
std::optional<RowPass> rowPass(uint64_t outputRow, int32_t direction, SampleVector<CoreDouble>& output,
                               GridAccumulator& accumulator, const NodeTrigMetaData& data, uint64_t repetitions,
                               uint64_t accumulatorRow, bool showPartial, const std::vector<double>* values) {
  const uint64_t columns = accumulator.columns;
  const bool inside = columns > 0 && accumulatorRow < accumulator.cellCount / columns &&
                      accumulator.cells.size() >= accumulator.cellCount &&
                      accumulator.timestamps.size() >= accumulator.cellCount && outputRow < output.size() / columns;
  if (!inside) return std::nullopt;
  return RowPass{output.data() + columns * outputRow,
                 accumulator.cells.data() + columns * accumulatorRow,
                 accumulator.timestamps.data() + columns * accumulatorRow,
                 columns,
                 isReversed(direction, outputRow),
                 values ? values->data() : nullptr,
                 values ? std::min<uint64_t>(values->size(), columns) : 0,
                 data.timestamps.data(),
                 data.timestamps.size(),
                 repetitions,
                 data.preview,
                 showPartial};
}

}  // namespace

bool accumulateGridRow(uint64_t outputRow, int32_t direction, SampleVector<CoreDouble>& output,
                       GridAccumulator& accumulator, const NodeTrigMetaData& data, const SignalSelection& signal,
                       uint64_t repetitions, uint64_t accumulatorRow, bool showPartial,
                       const std::vector<double>* values) {
  if (const std::optional<RowPass> pass =
          rowPass(outputRow, direction, output, accumulator, data, repetitions, accumulatorRow, showPartial, values))
    return pass->run(shownOf(signal), signal.isPwr);
  // Cells or points outside the grid: each column on its own, logging what it cannot reach.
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

bool writeGridRow(bool waterfall, bool newRow, uint64_t row, uint64_t rows, int32_t direction,
                  SampleVector<CoreDouble>& output, GridAccumulator& accumulator, const NodeTrigMetaData& data,
                  const SignalSelection& signal, uint64_t repetitions, bool showPartial,
                  const std::vector<double>* values) {
  const uint64_t columns = accumulator.columns;
  const uint64_t first = columns * row;
  // A row with all its repetitions starts afresh in its own output row: written in one pass instead of
  // being cleared and blanked first.
  if (!waterfall && first < accumulator.cellCount && accumulator.cells[first].n == repetitions) {
    if (std::optional<RowPass> pass =
            rowPass(row, direction, output, accumulator, data, repetitions, row, showPartial, values)) {
      pass->fresh = true;
      return pass->run(shownOf(signal), signal.isPwr);
    }
  }
  const uint64_t outputRow =
      selectGridRow(waterfall, newRow, row, rows, columns, repetitions, output, accumulator, data);
  return accumulateGridRow(outputRow, direction, output, accumulator, data, signal, repetitions, row, showPartial,
                           values);
}

}  // namespace vexal
