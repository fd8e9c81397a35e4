// A centred moving average over complex samples, narrowed at both ends of the vector.
#pragma once

#include <cstddef>

#include "impedance/CalibTrace.h"

namespace vexal {

/// Averages every sample with up to `after` neighbours on each side; near the ends the window shrinks
/// to what the vector has on both sides (the first and last outputs are their inputs). A running sum
/// gains the samples entering the window and loses those leaving it (`before` = `after` + 1 behind).
struct MovingAverageFilter {
  std::size_t order = 5;
  std::size_t after = 2;
  std::size_t before = 3;

  /// y becomes the filtered x; an x shorter than the order is copied unfiltered, with an error log.
  void apply(const ComplexList& x, ComplexList& y) const;
};

}  // namespace vexal
