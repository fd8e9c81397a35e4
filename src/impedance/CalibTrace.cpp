/*
 * Creates traces whose grid and lists start as NaN and tells from those NaNs whether a list has
 * been measured.
 */
#include "impedance/CalibTrace.h"

#include <cmath>
#include <limits>

namespace vexal {

CalibTrace::CalibTrace(std::string traceName, std::size_t pointCount)
    : name(std::move(traceName)),
      frequency(pointCount, std::numeric_limits<double>::quiet_NaN()),
      shortData(pointCount, unmeasuredPoint()),
      openData(pointCount, unmeasuredPoint()),
      loadData(pointCount, unmeasuredPoint()),
      commonModeData(pointCount, unmeasuredPoint()),
      short2PtData(pointCount, unmeasuredPoint()),
      load2PtData(pointCount, unmeasuredPoint()) {}

// Stops at the first NaN real part; a NaN in the imaginary part alone does not count.
bool isFilled(const ComplexList& list) {
  for (const auto& point : list)
    if (std::isnan(point.real())) return false;
  return true;
}

}  // namespace vexal
