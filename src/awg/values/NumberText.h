// The text a number literal of a program shows in call texts and the flow graph.
#pragma once

#include <string>

namespace vexal::awg {

/// The number with five significant digits, in the shortest of fixed and
/// exponent notation ("1.5", "1e-10", "9.0072e+15", "-0", "inf"), whatever
/// locale the process has set: what printf's "%.5g" gives in the "C" locale.
std::string numberText(double number);

}  // namespace vexal::awg
