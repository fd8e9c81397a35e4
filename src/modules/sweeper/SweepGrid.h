// The grid of sweep values and the order in which a sweep visits its points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexal {

/// Values of the sweeper's "scan" parameter.
enum class SweepScan : std::uint64_t { sequential = 0, binary = 1, bidirectional = 2, reverse = 3 };

/// Throws the sweep preparation's QVAPIException when start is not below stop or fewer than two
/// points are asked for (NaN bounds pass, as the preparation lets them).
void checkSweepRange(double start, double stop, std::uint64_t count);

/// `count` values from start to stop, evenly spaced, or evenly spaced in log10 when
/// `logarithmic` (bounds below 1e-15 and 1e-12 are raised to them before the logarithm).
/// Checks the range with checkSweepRange first.
std::vector<double> makeSweepGrid(double start, double stop, std::uint64_t count, bool logarithmic);

/// Indices 0 to n-1 in measuring order: ascending, or for the binary scan the points that halve
/// the remaining gaps first (n = 8 gives 7, 3, 1, 5, 0, 2, 4, 6).
std::vector<std::uint64_t> makeScanOrder(std::size_t n, SweepScan scan);

/// Rearranges one per-point table for the scan: bidirectional appends the table reversed (the
/// turning point repeats), reverse reverses it; the other scans leave it.
template <typename T>
void arrangeForScan(std::vector<T>& table, SweepScan scan) {
  if (scan == SweepScan::bidirectional) {
    const std::size_t n = table.size();
    table.reserve(2 * n);
    for (std::size_t i = n; i > 0; --i) table.push_back(table[i - 1]);
  } else if (scan == SweepScan::reverse) {
    std::vector<T> reversed(table.rbegin(), table.rend());
    table.swap(reversed);
  }
}

}  // namespace vexal
