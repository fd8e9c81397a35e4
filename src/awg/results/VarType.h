// Variable types of the sequencer language and how two of them combine.
#pragma once

#include <cstdint>
#include <string>

namespace vexal::awg {

/// Kind of a variable or value of the sequencer language.
enum VarType : int32_t {
  varNotype = 0,
  varVoid = 1,
  varVar = 2,
  varString = 3,
  varConst = 4,
  varWave = 5,
  varCvar = 6,
};

/// Second tag of an evaluated value.
enum EvalValueKind : int32_t {
  kindNone = 0,
  kindBool = 1,
  kindArg = 2,
  kindVect = 3,
};

/// "notype", "void", "var", ...; "notype" outside 1 to 6.
std::string varTypeToString(int type);
/// "bool", "arg", "vect"; "none" for every other value.
std::string evalValueKindToString(int kind);
/// Rows: left operand, columns: right operand.
extern const VarType varTypeCombinations[7][7];
/// Raises VarTypeException with message 139 for the two types.
[[noreturn]] void rejectVarTypeCombination(int left, int right);

/// The type of an operation on two operands (an asymmetric table); a type outside
/// 0 to 6 raises VarTypeException with message 139. Every operator asks it.
inline VarType combineVarTypes(int left, int right) {
  if (static_cast<unsigned>(left) > 6 || static_cast<unsigned>(right) > 6) rejectVarTypeCombination(left, right);
  return varTypeCombinations[left][right];
}
/// The kind of an operation on two operands.
EvalValueKind combineValueKinds(int left, int right);

}  // namespace vexal::awg
