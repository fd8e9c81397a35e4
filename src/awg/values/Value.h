// The one value type of the sequencer compiler, with the language's conversion rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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
  Value() noexcept { number_.i = 0; }
  Value(int v) noexcept : kind_(ValueKind::Int) { number_.i = v; }
  Value(unsigned int v) noexcept : kind_(ValueKind::Uint) { number_.u = v; }
  Value(bool v) noexcept : kind_(ValueKind::Bool) { number_.b = v; }
  Value(double v) noexcept : kind_(ValueKind::Double) { number_.d = v; }
  Value(std::string v);
  Value(const char* v) : Value(std::string(v)) {}

  // A number is copied as its eight bytes; only a text has more to do.
  Value(const Value& other) : number_(other.number_) {
    if (other.kind_ == ValueKind::String) copyTextFrom(other);
    kind_ = other.kind_;
  }
  Value(Value&& other) noexcept : number_(other.number_) {
    if (other.kind_ == ValueKind::String) moveTextFrom(other);
    kind_ = other.kind_;
  }
  Value& operator=(const Value& other) {
    if (kind_ == ValueKind::String || other.kind_ == ValueKind::String) return *this = Value(other);
    kind_ = other.kind_;
    number_ = other.number_;
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    if (kind_ == ValueKind::String) destroyText();
    kind_ = ValueKind::None;
    number_ = other.number_;
    if (other.kind_ == ValueKind::String) moveTextFrom(other);
    kind_ = other.kind_;
    return *this;
  }
  ~Value() {
    if (kind_ == ValueKind::String) destroyText();
  }

  ValueKind kind() const { return kind_; }

  bool toBool() const;
  int toInt() const;
  unsigned int toUint() const;
  double toDouble() const { return kind_ == ValueKind::Double ? number_.d : otherToDouble(); }
  std::string toString() const;
  /// The text of a String value without a copy; only for that kind.
  const std::string& text() const;

  /// Equal kind and equal content; doubles within 2^-52 of each other are equal.
  bool operator==(const Value& other) const;

  /// Texts of at least this many bytes are shared, and held against the
  /// budget of the compilation that made them.
  static constexpr size_t sharedTextBytes = 256;

 private:
  using SharedText = std::shared_ptr<const std::string>;

  /// Makes this value's text (of a value whose kind is not yet String) a
  /// copy of the other's, or takes the other's.
  void copyTextFrom(const Value& other);
  /// `toDouble` of a value that is not a double.
  double otherToDouble() const;
  void moveTextFrom(Value& other) noexcept;
  void destroyText() noexcept;

  ValueKind kind_ = ValueKind::None;
  /// Whether the text is the shared one (kind String only).
  bool sharedText_ = false;
  /// The number of a number kind; what the others hold in their place.
  union Number {
    int i;
    unsigned int u;
    bool b;
    double d;
  } number_;
  /// The text of a String value, a string of its own or shared; nothing
  /// lives here for the other kinds.
  union Text {
    Text() noexcept {}
    ~Text() {}
    std::string own;
    SharedText shared;
  } text_;
};
static_assert(sizeof(Value) == 48, "the records of waveforms are priced with the size of their arguments");

}  // namespace vexal::awg
