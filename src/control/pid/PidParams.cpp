/*
 * Maps each coefficient to its field in the settings and uses that mapping to pack the
 * mask-selected coefficients into a vector and back, both in kCoefficients order.
 */
#include "control/pid/PidParams.h"

#include "foundation/utilities/TextUtil.h"

namespace vexal::pid {
namespace {

// Deducing Params lets one switch serve const and mutable settings; a value outside the enum falls
// through to p.
template <typename Params>
auto& fieldOf(Params& params, Coefficient c) {
  switch (c) {
  case Coefficient::i: return params.i;
  case Coefficient::d: return params.d;
  case Coefficient::dLimitTimeConstant: return params.dLimitTimeConstant;
  case Coefficient::p: break;
  }
  return params.p;
}

}  // namespace

bool PidParams::isPll() const { return equalsIgnoringCase(pidType, "pll"); }

double& coefficientField(PidParams& params, Coefficient c) { return fieldOf(params, c); }
double coefficientField(const PidParams& params, Coefficient c) { return fieldOf(params, c); }

std::vector<double> selectedCoefficients(const PidParams& params, std::int64_t mask) {
  std::vector<double> x;
  for (const Coefficient c : kCoefficients)
    if (isSelected(mask, c)) x.push_back(coefficientField(params, c));
  return x;
}

// With mask 5, {2, 0.1} sets p = 2 and d = 0.1. A short x leaves the remaining fields unchanged,
// and surplus values are ignored.
void assignSelectedCoefficients(PidParams& params, std::int64_t mask, const std::vector<double>& x) {
  std::size_t next = 0;
  for (const Coefficient c : kCoefficients)
    if (isSelected(mask, c) && next < x.size()) coefficientField(params, c) = x[next++];
}

}  // namespace vexal::pid
