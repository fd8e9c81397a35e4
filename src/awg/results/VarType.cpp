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

VarType combineVarTypes(int left, int right) {
  // rows: left operand, columns: right operand; transcribed from the language's table
  static constexpr VarType table[7][7] = {
#include "awggen/VarTypeCombinations.inc"
  };
  if (left < 0 || left > 6 || right < 0 || right > 6)
    throw VarTypeException(ErrorMessages::format(139, varTypeToString(left), varTypeToString(right)));
  return table[left][right];
}

EvalValueKind combineValueKinds(int left, int right) {
  if (left == kindNone) return static_cast<EvalValueKind>(right);
  if (right == kindNone) return static_cast<EvalValueKind>(left);
  if (left == kindArg || right == kindArg) return kindArg;
  if (left == kindBool || right == kindBool) return kindBool;
  return kindNone;
}

}  // namespace vexal::awg
