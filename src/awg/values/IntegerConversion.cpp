#include "awg/values/IntegerConversion.h"

#include <charconv>
#include <cmath>

namespace vexal::awg {

std::string numberAsWritten(double number) {
  char digits[32];
  const bool whole = std::abs(number) < 1e18 && number == std::trunc(number);
  const char* const end = whole ? std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(number)).ptr
                                : std::to_chars(digits, digits + sizeof digits, number).ptr;
  return std::string(digits, static_cast<size_t>(end - digits));
}

std::string noIntegerText(double number, double lowest, double highest) {
  if (std::isnan(number))
    return "a value that is not a number (nan, as sqrt(-1) gives) is taken as a 32-bit integer here, and it has "
           "none: compute it from values for which its functions are defined";
  return numberAsWritten(number) + " is beyond the 32-bit integers (" + numberAsWritten(lowest) + " to " +
         numberAsWritten(highest) +
         ") that it is taken as here: write a whole number within them (a comparison such as `x > 0` gives 1 or 0 of "
         "any number)";
}

}  // namespace vexal::awg
