// Small readers and makers of operand results shared by the operator, loop and
// conditional evaluations.
#pragma once

#include "awg/results/EvalResults.h"
#include "awg/tree/Expression.h"

#include <string>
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
