// The demodulator bandwidth tables and phase-margin targets of the PLL design, one per filter order.
#pragma once

#include <cstdint>
#include <span>

namespace vexal::pll {

/// One row of a bandwidth table: up to `upperBound` Hz of target bandwidth T the demodulator gets
/// c2 T^2 + c1 T + c0; `fallback` replaces a result of 0 or below in the next row.
struct BandwidthRow {
  double upperBound;
  double fallback;
  double c2;
  double c1;
  double c0;
};

/// The phase margins the design aims at: `margin` for the proportional gain, margin - `offset` for
/// the integral gain.
struct MarginTarget {
  double margin;
  double offset;
};

/// The table of an order (1 to 8); any other order uses that of order 1.
std::span<const BandwidthRow> bandwidthTable(int64_t order);
/// The targets of an order 1 to 8, and those of any other order.
MarginTarget marginTarget(int64_t order);

}  // namespace vexal::pll
