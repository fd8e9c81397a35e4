// The one value type of the sequencer compiler, with the language's conversion rules.
#pragma once

#include <boost/variant.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vexal::awg {

/// Which alternative a Value holds; None is "no value".
enum class ValueKind : int32_t { None = 0, Int = 1, Uint = 2, Bool = 3, Double = 4, String = 5 };

/// A compile-time value: one of a 32-bit integer, a 32-bit unsigned integer, a
/// boolean, a double or a text, converted on demand by the language's rules.
/// A long text is shared by the copies of its value, which never change it: a
/// program passes its values from variable to variable and into every result,
/// and a copy of a text of megabytes at each step would cost more than the
/// step; it is held against the compilation's budget for as long as it lives
/// (see CompileBudget::keepText). A short one is held as a string of its own,
/// which costs no memory of its own to copy; there are no more of those kept
/// than the program has variables.
class Value {
 public:
  Value() = default;
  Value(int v) : kind_(ValueKind::Int), data_(v) {}
  Value(unsigned int v) : kind_(ValueKind::Uint), data_(v) {}
  Value(bool v) : kind_(ValueKind::Bool), data_(v) {}
  Value(double v) : kind_(ValueKind::Double), data_(v) {}
  Value(std::string v);
  Value(const char* v) : Value(std::string(v)) {}

  ValueKind kind() const { return kind_; }

  bool toBool() const;
  int toInt() const;
  unsigned int toUint() const;
  double toDouble() const;
  std::string toString() const;
  /// The text of a String value without a copy; only for that kind.
  const std::string& text() const;

  /// Equal kind and equal content; doubles within 2^-52 of each other are equal.
  bool operator==(const Value& other) const;

 private:
  /// Texts of at least this many bytes are shared.
  static constexpr size_t sharedTextBytes = 256;
  using SharedText = std::shared_ptr<const std::string>;

  ValueKind kind_ = ValueKind::None;
  boost::variant<int, unsigned int, bool, double, std::string, SharedText> data_{0};
};

}  // namespace vexal::awg
