/*
 * Turns the rows of one constant table into range objects. Each call scans the whole table and
 * keeps the matching rows in table order, so a row's place within its list becomes its index in
 * the result.
 */
#include "impedance/CalibRangeLists.h"

#include <array>

namespace vexal {
namespace {

/// One rule as the generated table holds it.
struct RuleCells {
  uint8_t size;
  std::array<uint8_t, 3> indices;
};

/// One row of the generated table.
struct CalibRangeRow {
  CalibRangeList list;
  float voltage;
  float current;
  int64_t currentGain;
  int64_t voltageGain;
  std::array<RuleCells, 3> rules4T;
  int64_t loadStep4T;
  std::array<RuleCells, 3> rules2T;
  int64_t loadStep2T;
  bool copyRules4TTo2T;
};

constexpr CalibRangeRow kRows[] = {
#include "CalibRangeTable.inc"
};

std::array<CalibRule, 3> rules(const std::array<RuleCells, 3>& cells) {
  std::array<CalibRule, 3> out;
  // Only the first `size` cells count: size 1 with cells {4, 0, 0} gives the rule {4}, and size 0
  // gives an empty rule.
  for (std::size_t step = 0; step < cells.size(); ++step)
    out[step].assign(cells[step].indices.begin(), cells[step].indices.begin() + cells[step].size);
  return out;
}

}  // namespace

std::vector<CalibRange> calibRangeList(CalibRangeList list) {
  std::vector<CalibRange> ranges;
  for (const CalibRangeRow& row : kRows) {
    if (row.list != list) continue;
    CalibRange& range = ranges.emplace_back(row.voltage, row.current, row.currentGain, row.voltageGain);
    range.rules4T = rules(row.rules4T);
    range.loadStep4T = row.loadStep4T;
    range.rules2T = rules(row.rules2T);
    range.loadStep2T = row.loadStep2T;
    // Must come last, since it replaces the two-terminal rules and load step just set from the
    // row.
    if (row.copyRules4TTo2T) range.copyRules4TTo2T();
  }
  return ranges;
}

}  // namespace vexal
