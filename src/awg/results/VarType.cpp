/*
 * Names the type and kind tags as text and settles what two operands yield: kinds by a fixed
 * precedence, types through a table whose failed lookups end in an exception naming both types.
 */
#include "awg/results/VarType.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"

namespace vexal::awg {

std::string varTypeToString(int type) {
  switch (type) {
  case varVoid: return "void";
  case varVar: return "var";
  case varString: return "string";
  case varConst: return "const";
  case varWave: return "wave";
  case varCvar: return "cvar";
  default: return "notype";
  }
}

std::string evalValueKindToString(int kind) {
  switch (kind) {
  case kindBool: return "bool";
  case kindArg: return "arg";
  case kindVect: return "vect";
  default: return "none";
  }
}

// transcribed from the language's table
const VarType varTypeCombinations[7][7] = {
#include "awggen/VarTypeCombinations.inc"
};

void rejectVarTypeCombination(int left, int right) {
  throw VarTypeException(ErrorMessages::format(139, varTypeToString(left), varTypeToString(right)));
}

EvalValueKind combineValueKinds(int left, int right) {
  if (left == kindNone) return static_cast<EvalValueKind>(right);
  if (right == kindNone) return static_cast<EvalValueKind>(left);
  // The order of these tests ranks arg above bool: kindBool with kindArg gives kindArg.
  if (left == kindArg || right == kindArg) return kindArg;
  if (left == kindBool || right == kindBool) return kindBool;
  // Two kindVect operands end here and lose their kind, whereas kindVect beside kindNone has
  // already returned kindVect.
  return kindNone;
}

}  // namespace vexal::awg
