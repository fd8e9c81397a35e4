/*
 * Words the messages for numbers and texts that cannot be taken as the number wanted.
 * numberAsWritten formats the values and limits that the two message functions put into their
 * sentences; nothing here throws a refusal itself, the callers choose the exception.
 */
#include "awg/values/IntegerConversion.h"

#include "awg/messages/ErrorMessages.h"

#include <charconv>
#include <cmath>

namespace vexal::awg {

std::string numberAsWritten(double number) {
  char digits[32];
  // The bound keeps the cast to int64_t in range; nan and the infinities fail the test and take
  // the other branch. So 4294967296.0 gives "4294967296" and 2.5 gives "2.5".
  const bool whole = std::abs(number) < 1e18 && number == std::trunc(number);
  const char* const end = whole ? std::to_chars(digits, digits + sizeof digits, static_cast<int64_t>(number)).ptr
                                : std::to_chars(digits, digits + sizeof digits, number).ptr;
  // to_chars writes no terminating null, so the length comes from its end pointer.
  return std::string(digits, static_cast<size_t>(end - digits));
}

std::string noIntegerText(double number, double lowest, double highest) {
  // Tested first, since nan lies neither below nor above the limits.
  if (std::isnan(number))
    return "a value that is not a number (nan, as sqrt(-1) gives) is taken as a 32-bit integer here, and it has "
           "none: compute it from values for which its functions are defined";
  return numberAsWritten(number) + " is beyond the 32-bit integers (" + numberAsWritten(lowest) + " to " +
         numberAsWritten(highest) +
         ") that it is taken as here: write a whole number within them (a comparison such as `x > 0` gives 1 or 0 of "
         "any number)";
}

std::string noNumberInText(std::string_view text, bool beyond, bool whole, double lowest, double highest) {
  const std::string shown =
      "the text \"" + quotedProgramText(text) + "\" is taken as " + (whole ? "a whole number" : "a number") + " here";
  // The limits matter only for the last message, so callers may leave them out for the other two.
  if (!beyond)
    return shown + " and begins with none: write the number itself (" + (whole ? "5" : "2.5") + "), not a string of it";
  if (!whole)
    return shown + " and is beyond the range of the numbers the compiler holds: write one between about 2.2e-308 and "
                   "1.8e308 in size, or 0";
  return shown + " and is beyond the 32-bit integers (" + numberAsWritten(lowest) + " to " + numberAsWritten(highest) +
         ") it may be: write a whole number within them";
}

}  // namespace vexal::awg
