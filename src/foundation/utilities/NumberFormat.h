// SI-prefix scaling and the 14-character value column of values shown to people.
#pragma once

#include <string>

namespace vexal {

/// The prefix (or, for units with a power, the exponent text) and the factor that scales a value into it.
struct SiPrefix {
  std::string prefix;
  double factor = 1.0;
};

/// A value written as a column text, with the SI prefix used (empty unless scaling was asked for).
struct ValueColumn {
  std::string text;
  std::string prefix;
};

/// Chooses the SI prefix of a value; units holding "^", "&#178;" or "&#179;" get exponent texts instead.
SiPrefix siPrefixScale(double value, std::string unit);

/// Writes a value 14 characters wide, in fixed form where it suits and in trimmed exponent forms otherwise.
ValueColumn formatValueColumn(double value, bool siScaling, std::string unit, unsigned precision);

}  // namespace vexal
