/*
 * Holds one value of a program as an integer, boolean, double or text and converts it between
 * these kinds. `kind_` selects the live member of `number_` or, for a text, `sharedText_` selects
 * between a string of its own and a shared one. The conversions switch on the kind and pass
 * doubles and texts to the helpers above them, which throw when the result does not fit. The text
 * members are built and destroyed by hand, so the flags must match what is alive.
 */
#include "awg/values/Value.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"
#include "awg/values/IntegerConversion.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

namespace vexal::awg {
namespace {

// An absolute tolerance, used both for a double's truth and for equality.
constexpr double doubleEpsilon = 2.220446049250313e-16;

[[noreturn]] void unknownKind(const char* operation) {
  BOOST_THROW_EXCEPTION(ValueException(std::string("unknown value type detected in ") + operation));
}

// The integers the conversions give: of toInt, the signed ones and the unsigned patterns above them.
constexpr double lowestInt = -2147483648.0, highestInt = 2147483647.0, highestUint = 4294967295.0;

// `lowest` only goes into the message: toInt names its signed limit there, toUint names 0. The
// accepted range is the same for both.
unsigned int doubleToUint(double x, double lowest) {
  // Not a number has no integer at all; it must not reach the cast below.
  if (std::isnan(x)) throw NoIntegerFor<boost::numeric::bad_numeric_cast>(x, lowest, highestUint);
  if (x <= -1.0) throw NoIntegerFor<boost::numeric::negative_overflow>(x, lowest, highestUint);
  // Compared with 2^32 and not with the highest integer, so 4294967295.9 still passes and
  // truncates to 4294967295.
  if (x >= 4294967296.0) throw NoIntegerFor<boost::numeric::positive_overflow>(x, lowest, highestUint);
  return static_cast<unsigned int>(x);  // truncation toward zero; -0.9 gives 0
}

// The text conversions follow the rules of a C library whose long is 32 bits wide, whatever width
// long has on this platform, with its exception types; their texts are the compiler's own.
const char* skipSpace(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // Ends at the terminating null at the latest, which is no space.
  return p;
}

int textToInt(const std::string& text) {
  const char* start = skipSpace(text.c_str());
  const char* digits = start + ((*start == '+' || *start == '-') ? 1 : 0);
  // Checked by hand because strtoll reports a text without digits as 0. Only the start counts:
  // "12abc" gives 12, while "abc" and "-" are refused.
  if (!std::isdigit(static_cast<unsigned char>(*digits)))
    throw std::invalid_argument(noNumberInText(text, false, true));
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(start, &end, 10);
  // long long is wider than 32 bits, so ERANGE alone would let 2147483648 through.
  if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw std::out_of_range(noNumberInText(text, true, true, lowestInt, highestInt));
  return static_cast<int>(v);
}

unsigned int textToUint(const std::string& text) {
  const char* start = skipSpace(text.c_str());
  bool negative = *start == '-';
  const char* digits = start + ((*start == '+' || *start == '-') ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits)))
    throw std::invalid_argument(noNumberInText(text, false, true));
  errno = 0;
  char* end = nullptr;
  // Parsed without its sign, so that the range check sees the magnitude; the sign is applied
  // modulo 2^32 afterwards. "-1" gives 4294967295, and "-4294967296" is refused.
  unsigned long long magnitude = std::strtoull(digits, &end, 10);
  if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max())
    throw std::out_of_range(noNumberInText(text, true, true, 0, highestUint));
  uint32_t v = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<unsigned int>(0u - v) : v;
}

double textToDouble(const std::string& text) {
  const char* start = text.c_str();
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(start, &end);
  // strtod leaves `end` at the start when it finds no number; text after a number is ignored, so
  // "2.5abc" gives 2.5.
  if (end == start) throw std::invalid_argument(noNumberInText(text, false, false));
  if (errno == ERANGE) throw std::out_of_range(noNumberInText(text, true, false));
  return v;
}

std::string fixedText(double x) {
  char buffer[400];  // the longest "%f" text of a double has 317 characters
  int size = std::snprintf(buffer, sizeof buffer, "%f", x);
  return std::string(buffer, static_cast<size_t>(size));
}

}  // namespace

Value::Value(std::string v) {
  number_.i = 0;
  // Held against the compilation's budget until the last value that shares it goes.
  if (v.size() >= sharedTextBytes) {
    // A long text is shared between copies of the value instead of being duplicated; a shorter one
    // is stored in the value itself.
    new (&text_.shared) SharedText(CompileBudget::keepText(std::move(v)));
    sharedText_ = true;
  } else {
    new (&text_.own) std::string(std::move(v));
  }
  kind_ = ValueKind::String;
}

// Constructs into raw storage, so this value must hold no live text when it is called. `kind_` is
// left to the caller, as in moveTextFrom and destroyText.
void Value::copyTextFrom(const Value& other) {
  if (other.sharedText_)
    new (&text_.shared) SharedText(other.text_.shared);
  else
    new (&text_.own) std::string(other.text_.own);
  sharedText_ = other.sharedText_;
}

void Value::moveTextFrom(Value& other) noexcept {
  if (other.sharedText_)
    new (&text_.shared) SharedText(std::move(other.text_.shared));
  else
    new (&text_.own) std::string(std::move(other.text_.own));
  // The other value's flag stays as it is: its moved-from member is still alive and needs
  // destroyText to end it.
  sharedText_ = other.sharedText_;
}

// May run only while a text is alive; a text must be built again before the value is used as a
// String.
void Value::destroyText() noexcept {
  if (sharedText_)
    text_.shared.~SharedText();
  else
    text_.own.~basic_string();
  sharedText_ = false;
}

const std::string& Value::text() const {
  if (kind_ != ValueKind::String) unknownKind("text access");
  return sharedText_ ? *text_.shared : text_.own;
}

bool Value::toBool() const {
  switch (kind_) {
  case ValueKind::Int: return number_.i != 0;
  case ValueKind::Uint: return number_.u != 0;
  case ValueKind::Bool: return number_.b;
  // A double smaller in size than the tolerance counts as false, such as 1e-17, and so does nan,
  // for which the comparison fails.
  case ValueKind::Double: return std::fabs(number_.d) >= doubleEpsilon;
  case ValueKind::String: return text() == "true";
  default: unknownKind("toBool conversion");
  }
}

int Value::toInt() const {
  switch (kind_) {
  case ValueKind::Int: return number_.i;
  case ValueKind::Uint: {
    unsigned int v = number_.u;
    // Stricter than for a double: the Uint 4294967295 is refused, while the Double 4294967295.0
    // gives -1 below.
    if (v > 2147483647u) throw NoIntegerFor<boost::numeric::positive_overflow>(v, lowestInt, highestInt);
    return static_cast<int>(v);
  }
  case ValueKind::Bool: return number_.b ? 1 : 0;
  case ValueKind::Double: {
    double x = number_.d;
    if (std::isnan(x)) throw NoIntegerFor<boost::numeric::bad_numeric_cast>(x, lowestInt, highestUint);
    // Anything above this bound truncates to at least -2147483648, so -2147483648.5 is still
    // accepted.
    if (x <= -2147483649.0) throw NoIntegerFor<boost::numeric::negative_overflow>(x, lowestInt, highestUint);
    // the unsigned pattern read as signed
    if (x >= 2147483648.0) return static_cast<int>(doubleToUint(x, lowestInt));
    return static_cast<int>(x);
  }
  case ValueKind::String: return textToInt(text());
  default: unknownKind("toInt conversion");
  }
}

unsigned int Value::toUint() const {
  switch (kind_) {
  case ValueKind::Int: {
    int v = number_.i;
    // A negative Int is refused here, although the text "-1" wraps around in textToUint.
    if (v < 0) throw NoIntegerFor<boost::numeric::negative_overflow>(v, 0, highestUint);
    return static_cast<unsigned int>(v);
  }
  case ValueKind::Uint: return number_.u;
  case ValueKind::Bool: return number_.b ? 1u : 0u;
  case ValueKind::Double: return doubleToUint(number_.d, 0);
  case ValueKind::String: return textToUint(text());
  default: unknownKind("toUint conversion");
  }
}

double Value::otherToDouble() const {
  switch (kind_) {
  // A double holds every 32-bit integer exactly, so the integer kinds lose nothing.
  case ValueKind::Int: return number_.i;
  case ValueKind::Uint: return number_.u;
  case ValueKind::Bool: return number_.b ? 1.0 : 0.0;
  case ValueKind::Double: return number_.d;
  case ValueKind::String: return textToDouble(text());
  default: unknownKind("toDouble conversion");
  }
}

std::string Value::toString() const {
  switch (kind_) {
  case ValueKind::Int: return std::to_string(number_.i);
  case ValueKind::Uint: return std::to_string(number_.u);
  // Reads back through toInt, but not through toBool, which takes only the text "true" as true.
  case ValueKind::Bool: return number_.b ? "1" : "0";
  // Six decimals, so 1.5 gives "1.500000" and 1e-7 gives "0.000000".
  case ValueKind::Double: return fixedText(number_.d);
  case ValueKind::String: return text();
  default: unknownKind("toString conversion");
  }
}

bool Value::operator==(const Value& other) const {
  // No conversion between kinds: the Int 1 differs from the Uint 1 and from the Double 1.0.
  if (kind_ != other.kind_) return false;
  switch (kind_) {
  case ValueKind::Int: return number_.i == other.number_.i;
  case ValueKind::Uint: return number_.u == other.number_.u;
  case ValueKind::Bool: return number_.b == other.number_.b;
  // Makes 0.1 + 0.2 equal to 0.3, which are about 5.6e-17 apart. Between doubles of 2 and above
  // neighbours lie further apart than the tolerance, so only identical ones match.
  case ValueKind::Double: return std::fabs(number_.d - other.number_.d) < doubleEpsilon;
  case ValueKind::String: {
    const std::string& mine = text();
    const std::string& theirs = other.text();
    // Two values that share one text are equal without comparing its characters.
    return &mine == &theirs || mine == theirs;
  }
  default: unknownKind("comparison");
  }
}

}  // namespace vexal::awg
