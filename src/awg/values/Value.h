// The one value type of the sequencer compiler, with the language's conversion rules.
#pragma once

#include <boost/variant.hpp>

#include <cstdint>
#include <string>

namespace vexal::awg {

/// Which alternative a Value holds; None is "no value".
enum class ValueKind : int32_t { None = 0, Int = 1, Uint = 2, Bool = 3, Double = 4, String = 5 };

/// A compile-time value: one of a 32-bit integer, a 32-bit unsigned integer, a
/// boolean, a double or a text, converted on demand by the language's rules.
class Value {
 public:
  Value() = default;
  Value(int v) : kind_(ValueKind::Int), data_(v) {}
  Value(unsigned int v) : kind_(ValueKind::Uint), data_(v) {}
  Value(bool v) : kind_(ValueKind::Bool), data_(v) {}
  Value(double v) : kind_(ValueKind::Double), data_(v) {}
  Value(std::string v) : kind_(ValueKind::String), data_(std::move(v)) {}
  Value(const char* v) : Value(std::string(v)) {}

  ValueKind kind() const { return kind_; }

  bool toBool() const;
  int toInt() const;
  unsigned int toUint() const;
  double toDouble() const;
  std::string toString() const;

  /// Equal kind and equal content; doubles within 2^-52 of each other are equal.
  bool operator==(const Value& other) const;

 private:
  ValueKind kind_ = ValueKind::None;
  boost::variant<int, unsigned int, bool, double, std::string> data_{0};
};

}  // namespace vexal::awg
