// Messages and logger: error() and info(), reported once the optimiser has kept
// their code, and the reset of the real-time logger's time base.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/values/IntegerConversion.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <boost/format.hpp>
#include <boost/numeric/conversion/converter_policies.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vexal::awg {

using builtin::refuse;

namespace {

/// The largest number a directive of a message text may hold (an argument's
/// position, a width, a precision or a column).
constexpr size_t largestDirectiveNumber = 1000;

size_t digitsOf(size_t number) {
  size_t digits = 1;
  while (number >= 10) {
    number /= 10;
    ++digits;
  }
  return digits;
}

/// The most bytes a number takes as a message shows it (an integer, or a double as a stream shows it).
constexpr uint64_t numberTextBytes = 32;

/// Refuses, as the formatter refuses an ill-formed directive, a directive whose
/// number is larger than a message needs: the formatter reads such a number
/// into an int without a check, and a width or precision of that size makes a
/// text of gigabytes (or ends the process). A directive starts at a "%" that
/// does not stand for itself and runs to the next letter or "%" ("%|...|": to
/// the closing bar); digits after it are plain text.
///
/// Returns the most bytes the formatted text can take with arguments whose
/// texts take `lengths` bytes: the format's own, and for each directive its
/// argument's (the one it names by its number, else the next in turn),
/// widened to the largest number in the directive (a width, a precision, a
/// column). A directive that repeats a long argument many times would make
/// a text of gigabytes before its length could be seen.
uint64_t checkDirectiveNumbers(const std::string& format, const std::vector<uint64_t>& lengths) {
  const size_t size = format.size();
  uint64_t bound = size;
  size_t next = 0;
  for (size_t i = 0; i < size; ++i) {
    if (format[i] != '%') continue;
    if (i + 1 < size && format[i + 1] == '%') {
      ++i;
      continue;
    }
    const bool barred = i + 1 < size && format[i + 1] == '|';
    size_t k = barred ? i + 2 : i + 1;
    size_t largest = 0;   // of the numbers that are no position
    size_t position = 0;  // from 1 when the directive names its argument
    for (size_t number = 0; k < size; ++k) {
      const char c = format[k];
      if (c >= '0' && c <= '9') {
        number = number * 10 + static_cast<size_t>(c - '0');
        if (number > largestDirectiveNumber) throw boost::io::bad_format_string(k, size);
        continue;
      }
      if ((c == '%' || c == '$') && position == 0 && number > 0 && k == (barred ? i + 2 : i + 1) + digitsOf(number))
        position = number;
      else
        largest = std::max(largest, number);
      number = 0;
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (barred ? c == '|' : (letter || c == '%')) break;
    }
    const size_t argument = position > 0 ? position - 1 : next++;
    bound += std::max<uint64_t>(argument < lengths.size() ? lengths[argument] : 0, largest) + largest;
    i = k;
  }
  return bound;
}

/// A whole number as a message shows it: a 32-bit integer. One that has no
/// such integer is refused, naming the argument (`position` from 1).
int32_t wholeNumber(const Value& value, size_t position, const std::string& name) {
  try {
    return value.toInt();
  } catch (const boost::numeric::bad_numeric_cast&) {
    const double x = value.toDouble();
    const std::string instead =
        std::isfinite(x) ? ": show it in a larger unit, as `" + name + "(\"n = %1% thousand\", n / 1000)` does" : "";
    throw CustomFunctionsException("argument " + std::to_string(position) + " of " + name + " (" + numberAsWritten(x) +
                                   ") does not fit the 32-bit integer that a message shows of a whole number" +
                                   instead);
  }
}

/// Refuses a message text that the formatter refused (`failure`), given `given` values, saying what
/// its places and values are and how a place is written.
[[noreturn]] void refuseText(const boost::io::format_error& failure, const std::string& format, size_t given,
                             const std::string& name) {
  const std::string text = "the text of " + name + " (\"" + quotedProgramText(format) + "\")";
  const auto values = [](size_t count) { return std::to_string(count) + (count == 1 ? " value" : " values"); };
  if (const auto* many = dynamic_cast<const boost::io::too_many_args*>(&failure))
    throw CustomFunctionsException(
        text +
        (many->get_expected() == 0 ? " has no place for a value" : " has places for " + values(many->get_expected())) +
        " but is given " + std::to_string(given) +
        ": write a place for each value, its number between two % signs, as `" + name + "(\"n = %1%\", n)` does");
  if (const auto* few = dynamic_cast<const boost::io::too_few_args*>(&failure))
    throw CustomFunctionsException(text + " has places for " + values(few->get_expected()) + " but is given " +
                                   std::to_string(given) +
                                   ": give a value for each place (%1% is the first value, %2% the second), and write "
                                   "a % sign that is no place as %% (\"50%% done\")");
  throw CustomFunctionsException(text +
                                 " is no message text: write a place for a value as its number between two % signs "
                                 "(%1% the first value, up to %" +
                                 std::to_string(largestDirectiveNumber) + "%), and a % sign itself as %%");
}

}  // namespace

std::string CustomFunctions::formatMessage(const BuiltinArguments& args, const std::string& name) const {
  if (args.empty()) refuse(130, name);
  if (args[0].varType != varString) refuse(66, varTypeToString(args[0].varType), name, 1, "string");
  const std::string format = args[0].value.toString();
  std::vector<uint64_t> lengths;
  for (size_t i = 1; i < args.size(); ++i)
    lengths.push_back(args[i].varType != varString                ? numberTextBytes
                      : args[i].value.kind() == ValueKind::String ? args[i].value.text().size()
                                                                  : args[i].value.toString().size());
  try {
    // A message is a text like any other: held to the limit of one, and its
    // making is work.
    const uint64_t bound = checkDirectiveNumbers(format, lengths);
    generator_.budget().requireTextLength(bound, "the text of " + name, true);
    generator_.budget().spend(workRates::message, bound);
    boost::format text(format);
    text.exceptions(boost::io::all_error_bits);
    for (size_t i = 1; i < args.size(); ++i) {
      const EvalResultValue& arg = args[i];
      if (arg.varType == varConst || arg.varType == varCvar) {
        const double x = arg.value.toDouble();
        // Whole numbers are shown as integers, others as a stream shows a double.
        if (x == std::round(x))
          text % wholeNumber(arg.value, i + 1, name);
        else
          text % x;
      } else if (arg.varType == varString) {
        text % arg.value.toString();
      } else {
        refuse(66, varTypeToString(arg.varType), name, i + 1, "string");
      }
    }
    return text.str();
  } catch (const boost::io::format_error& failure) {
    refuseText(failure, format, args.size() - 1, name);
  }
}

EvalResultsPtr CustomFunctions::message(const BuiltinArguments& args, bool isError) {
  auto r = newResults();
  Assembler marker = asm_.messageMarker(formatMessage(args, isError ? "error" : "info"), isError);
  // The optimiser reports the message at the marker's line: that of the call.
  marker.line = asm_.currentLine();
  r->addAsm(std::move(marker));
  return r;
}

EvalResultsPtr CustomFunctions::error(const BuiltinArguments& args, Resources&) { return message(args, true); }

EvalResultsPtr CustomFunctions::info(const BuiltinArguments& args, Resources&) { return message(args, false); }

EvalResultsPtr CustomFunctions::resetRTLoggerTimestamp(const BuiltinArguments& args, Resources&) {
  if (!args.empty()) refuse(62, "resetRTLoggerTimestamp");
  auto r = builtin::voidResult();
  r->addAsm(asm_.st(0, config_.deviceType == DeviceType::BRALOQA ? 98 : 109));
  return r;
}

}  // namespace vexal::awg
