#include "awg/values/Value.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/support/CompileBudget.h"

#include <boost/numeric/conversion/converter_policies.hpp>
#include <boost/throw_exception.hpp>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace vexal::awg {
namespace {

constexpr double doubleEpsilon = 2.220446049250313e-16;

[[noreturn]] void unknownKind(const char* operation) {
  BOOST_THROW_EXCEPTION(ValueException(std::string("unknown value type detected in ") + operation));
}

unsigned int doubleToUint(double x) {
  // Not a number has no integer at all; it must not reach the cast below.
  if (std::isnan(x)) throw boost::numeric::bad_numeric_cast();
  if (x <= -1.0) throw boost::numeric::negative_overflow();
  if (x >= 4294967296.0) throw boost::numeric::positive_overflow();
  return static_cast<unsigned int>(x);  // truncation toward zero; -0.9 gives 0
}

// The text conversions follow the rules of a C library whose long is 32 bits wide,
// with its exception texts, whatever width long has on this platform.
const char* skipSpace(const char* p) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

int textToInt(const std::string& text) {
  const char* start = skipSpace(text.c_str());
  const char* digits = start + ((*start == '+' || *start == '-') ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) throw std::invalid_argument("invalid stol argument");
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(start, &end, 10);
  if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw std::out_of_range("stol argument out of range");
  return static_cast<int>(v);
}

unsigned int textToUint(const std::string& text) {
  const char* start = skipSpace(text.c_str());
  bool negative = *start == '-';
  const char* digits = start + ((*start == '+' || *start == '-') ? 1 : 0);
  if (!std::isdigit(static_cast<unsigned char>(*digits))) throw std::invalid_argument("invalid stoul argument");
  errno = 0;
  char* end = nullptr;
  unsigned long long magnitude = std::strtoull(digits, &end, 10);
  if (errno == ERANGE || magnitude > std::numeric_limits<uint32_t>::max())
    throw std::out_of_range("stoul argument out of range");
  uint32_t v = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<unsigned int>(0u - v) : v;
}

double textToDouble(const std::string& text) {
  const char* start = text.c_str();
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(start, &end);
  if (end == start) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  return v;
}

std::string fixedText(double x) {
  char buffer[400];  // the longest "%f" text of a double has 317 characters
  int size = std::snprintf(buffer, sizeof buffer, "%f", x);
  return std::string(buffer, static_cast<size_t>(size));
}

}  // namespace

Value::Value(std::string v) : kind_(ValueKind::String) {
  // Held against the compilation's budget until the last value that shares it goes.
  if (v.size() >= sharedTextBytes)
    data_ = CompileBudget::keepText(std::move(v));
  else
    data_ = std::move(v);
}

const std::string& Value::text() const {
  if (kind_ != ValueKind::String) unknownKind("text access");
  if (const auto* shared = boost::get<SharedText>(&data_)) return **shared;
  return boost::get<std::string>(data_);
}

bool Value::toBool() const {
  switch (kind_) {
  case ValueKind::Int: return boost::get<int>(data_) != 0;
  case ValueKind::Uint: return boost::get<unsigned int>(data_) != 0;
  case ValueKind::Bool: return boost::get<bool>(data_);
  case ValueKind::Double: return std::fabs(boost::get<double>(data_)) >= doubleEpsilon;
  case ValueKind::String: return text() == "true";
  default: unknownKind("toBool conversion");
  }
}

int Value::toInt() const {
  switch (kind_) {
  case ValueKind::Int: return boost::get<int>(data_);
  case ValueKind::Uint: {
    unsigned int v = boost::get<unsigned int>(data_);
    if (v > 2147483647u) throw boost::numeric::positive_overflow();
    return static_cast<int>(v);
  }
  case ValueKind::Bool: return boost::get<bool>(data_) ? 1 : 0;
  case ValueKind::Double: {
    double x = boost::get<double>(data_);
    if (std::isnan(x)) throw boost::numeric::bad_numeric_cast();
    if (x <= -2147483649.0) throw boost::numeric::negative_overflow();
    if (x >= 2147483648.0) return static_cast<int>(doubleToUint(x));  // the unsigned pattern read as signed
    return static_cast<int>(x);
  }
  case ValueKind::String: return textToInt(text());
  default: unknownKind("toInt conversion");
  }
}

unsigned int Value::toUint() const {
  switch (kind_) {
  case ValueKind::Int: {
    int v = boost::get<int>(data_);
    if (v < 0) throw boost::numeric::negative_overflow();
    return static_cast<unsigned int>(v);
  }
  case ValueKind::Uint: return boost::get<unsigned int>(data_);
  case ValueKind::Bool: return boost::get<bool>(data_) ? 1u : 0u;
  case ValueKind::Double: return doubleToUint(boost::get<double>(data_));
  case ValueKind::String: return textToUint(text());
  default: unknownKind("toUint conversion");
  }
}

double Value::toDouble() const {
  switch (kind_) {
  case ValueKind::Int: return boost::get<int>(data_);
  case ValueKind::Uint: return boost::get<unsigned int>(data_);
  case ValueKind::Bool: return boost::get<bool>(data_) ? 1.0 : 0.0;
  case ValueKind::Double: return boost::get<double>(data_);
  case ValueKind::String: return textToDouble(text());
  default: unknownKind("toDouble conversion");
  }
}

std::string Value::toString() const {
  switch (kind_) {
  case ValueKind::Int: return std::to_string(boost::get<int>(data_));
  case ValueKind::Uint: return std::to_string(boost::get<unsigned int>(data_));
  case ValueKind::Bool: return boost::get<bool>(data_) ? "1" : "0";
  case ValueKind::Double: return fixedText(boost::get<double>(data_));
  case ValueKind::String: return text();
  default: unknownKind("toString conversion");
  }
}

bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
  case ValueKind::Int: return boost::get<int>(data_) == boost::get<int>(other.data_);
  case ValueKind::Uint: return boost::get<unsigned int>(data_) == boost::get<unsigned int>(other.data_);
  case ValueKind::Bool: return boost::get<bool>(data_) == boost::get<bool>(other.data_);
  case ValueKind::Double: return std::fabs(boost::get<double>(data_) - boost::get<double>(other.data_)) < doubleEpsilon;
  case ValueKind::String: {
    const std::string& mine = text();
    const std::string& theirs = other.text();
    return &mine == &theirs || mine == theirs;
  }
  default: unknownKind("comparison");
  }
}

}  // namespace vexal::awg
