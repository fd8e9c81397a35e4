// Small readers and makers of operand results shared by the operator, loop and
// conditional evaluations.
#pragma once

#include "awg/results/EvalResults.h"
#include "awg/tree/Expression.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexal::awg::operands {

/// The operand kind: the type of the single value, "notype" without one.
inline VarType kindOf(const EvalResults& r) { return r.singleVarType(); }

/// const and cvar: numbers the compiler knows.
inline bool isConstant(VarType t) { return t == varConst || t == varCvar; }
inline bool isConstant(const EvalResults& r) { return isConstant(kindOf(r)); }
inline bool isVar(const EvalResults& r) { return kindOf(r) == varVar; }

/// The type name of an operand as messages show it.
inline std::string typeName(const EvalResults& r) { return varTypeToString(kindOf(r)); }

/// The value of the single value (callers check that there is one).
inline const Value& valueOf(const EvalResults& r) { return r.values.front().value; }
inline int registerOf(const EvalResults& r) { return r.values.front().reg; }
inline EvalValueKind valueKindOf(const EvalResults& r) { return r.singleKind(); }

/// A result whose one value is a register value of the given type and kind.
inline EvalResultsPtr registerResult(int reg, EvalValueKind kind = kindNone, VarType type = varVar) {
  auto r = newResults();
  r->setValue(EvalResultValue{type, kind, Value(), reg});
  return r;
}

/// The result of an operation on two constants: the combined type and kind.
/// The left operand's result, when it holds its value alone, becomes it.
inline EvalResultsPtr folded(EvalResultsPtr& left, const EvalResults& right, Value value) {
  EvalResultValue result{combineVarTypes(kindOf(*left), kindOf(right)),
                         combineValueKinds(valueKindOf(*left), valueKindOf(right)), std::move(value), -1};
  if (left->becomeValue(std::move(result))) return std::move(left);
  auto r = newResults();
  r->setValue(std::move(result));
  return r;
}

/// The texts that the evaluations put around their operands' texts, and the
/// work they charge for a step: the general evaluation writes and charges
/// them, and the direct evaluation (DirectEvaluation) sizes and charges the
/// same texts and steps from here, without writing them.
namespace pieces {
/// A conditional expression, "(condition) ? first : second".
constexpr std::string_view conditionalOpen = "(";
constexpr std::string_view conditionalThen = ") ? ";
constexpr std::string_view conditionalElse = " : ";
constexpr size_t conditionalSize = conditionalOpen.size() + conditionalThen.size() + conditionalElse.size();
/// A return of a value, "return value".
constexpr std::string_view returnWord = "return ";
/// A call, "name(arguments)".
constexpr std::string_view callOpen = "(";
constexpr std::string_view callClose = ")";
constexpr size_t callSize = callOpen.size() + callClose.size();
/// Between the items of an argument list or a statement list.
constexpr std::string_view listSeparator = ", ";
/// The size of the list separator before the item at `index`.
constexpr size_t separatorBefore(size_t index) { return index ? listSeparator.size() : 0; }
/// What follows the operand of `++` and `--`.
constexpr std::string_view incrementSuffix = "++";
constexpr std::string_view decrementSuffix = "--";
/// The evaluation work of a node entered or an item of a list taken.
constexpr uint64_t step = 1;
}  // namespace pieces

/// The size of a call's text, "name(arguments)".
constexpr size_t callTextSize(size_t name, size_t arguments) { return name + pieces::callSize + arguments; }

/// "(const, var)": the signature by which a call of `count` arguments, the
/// k-th of type `typeAt(k)`, looks its user function up.
template <typename TypeAt>
std::string signatureOf(size_t count, TypeAt typeAt) {
  std::string out(pieces::callOpen);
  for (size_t k = 0; k < count; ++k) {
    if (k) out += pieces::listSeparator;
    out += varTypeToString(typeAt(k));
  }
  out += pieces::callClose;
  return out;
}

/// A condition known while compiling (or a `switch`'s value), taken as a 32-bit
/// integer. One that no 32-bit integer holds ends the compilation, as a
/// numeric error, with a text that names what it is (`what`: "the condition of
/// `if`"), its text (`text`, may be null) and its value.
int32_t conditionInteger(const Value& value, std::string_view what, const ResultText* text);
inline int32_t conditionInteger(const EvalResults& condition, std::string_view what) {
  return conditionInteger(valueOf(condition), what, &condition.text);
}

/// What stands between the operand texts of a binary operator (" + ").
std::string_view operatorGlue(int op);
/// The text that follows the operand texts of `++` and `--` ("" for some
/// operators without a glue); null for the operators with a glue.
const char* joiningText(int op);

/// The values of operators on two compile-time numbers; both evaluations of
/// the compiler compute them here.
namespace folds {
inline Value sum(const Value& a, const Value& b) { return Value(a.toDouble() + b.toDouble()); }
inline Value difference(const Value& a, const Value& b) { return Value(a.toDouble() - b.toDouble()); }
inline Value product(const Value& a, const Value& b) { return Value(a.toDouble() * b.toDouble()); }
/// The caller refuses a divisor of 0.
inline Value quotient(const Value& a, const Value& b) { return Value(a.toDouble() / b.toDouble()); }
inline Value remainder(const Value& a, const Value& b) { return Value(std::fmod(a.toDouble(), b.toDouble())); }
/// 1 when a > b, else 0 (of kind bool in a result).
inline Value greater(const Value& a, const Value& b) { return Value(a.toDouble() > b.toDouble() ? 1 : 0); }
inline Value equal(const Value& a, const Value& b) { return Value(a == b ? 1 : 0); }
/// The logical inversion of a logical number (0 or 1).
inline Value inverted(const Value& a) { return Value(a.toInt() ^ 1); }
}  // namespace folds

/// For each argument of a call, its name when it is a plain name, else empty;
/// nested argument lists flattened in order.
inline void argumentNames(const Expression* arguments, std::vector<std::string>& out) {
  if (!arguments) return;
  if (arguments->type == eARGLIST) {
    for (const Expression* item : arguments->children) argumentNames(item, out);
    return;
  }
  out.push_back(arguments->type == eVARIABLE ? std::string(arguments->text) : std::string());
}

}  // namespace vexal::awg::operands
