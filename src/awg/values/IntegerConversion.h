// The refusals of a number taken as a 32-bit integer where it has none, in the compiler's words.
#pragma once

#include <boost/numeric/conversion/converter_policies.hpp>

#include <string>
#include <string_view>

namespace vexal::awg {

/// A number as a message shows what the program wrote: a whole number with all its digits
/// (4294967296, not 4.295e+09), any other as short as it reads back.
std::string numberAsWritten(double number);

/// What a number taken as an integer between `lowest` and `highest` is refused with: it is beyond
/// them, or no number at all (not a number, nan), and what to write instead.
std::string noIntegerText(double number, double lowest, double highest);

/// What a text taken as a number (`whole`: a whole number between `lowest` and `highest`) is refused
/// with: it begins with no number (`beyond` false), or its number is beyond them (or beyond a
/// double's range); the text quoted as the program wrote it, and what to write instead.
std::string noNumberInText(std::string_view text, bool beyond, bool whole, double lowest = 0, double highest = 0);

/// The failure of an integer conversion of the kind `Failure` (an overflow either way, or not a
/// number), which those who handle that kind catch, with the text of `noIntegerText`.
template <class Failure>
class NoIntegerFor : public Failure {
 public:
  NoIntegerFor(double number, double lowest, double highest) : text_(noIntegerText(number, lowest, highest)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace vexal::awg
