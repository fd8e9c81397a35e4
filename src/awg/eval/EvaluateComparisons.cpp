// Comparison, logical and bitwise operators, and the conversion of operands to
// logical values.
#include "awg/eval/Compiler.h"

#include "awg/eval/Operands.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"

namespace vexal::awg {

using namespace operands;

namespace {

/// `-c` or `1 - c` of a comparison's constant as an immediate; outside 32 bits
/// the emitter clamps it with its warning.
Value offsetImmediate(int64_t offset) { return Value(static_cast<double>(offset)); }

/// A constant operand of kind bool.
bool isLogicalConstant(const EvalResults& r) { return isConstant(r) && valueKindOf(r) == kindBool; }

/// How a run-time comparison turns its difference register into 1 or 0.
struct FlagLoad {
  bool branchOnZero;  ///< brz (equality) instead of brgz
  bool oneFirst;      ///< load 1, branch over the load of 0 (label "true"), or the other way round
};

// The operands' entries, then the difference code, then a fresh register set to 1
// or 0 around one branch on the difference.
EvalResultsPtr comparisonResult(AsmCommands& emit, Resources& scope, EvalResults& left, EvalResults& right,
                                AsmList difference, int differenceReg, FlagLoad load) {
  auto out = newResults();
  // The operands' entries go first, left before right, since the difference code reads the
  // registers they fill.
  out->takeAsm(left);
  out->takeAsm(right);
  out->appendAsm(std::move(difference));
  std::string label = scope.makeUniqueLabel(load.oneFirst ? "true" : "false");
  int flag = scope.allocateRegister();
  // The first load must stand before the branch, which jumps over the second one. With oneFirst
  // and brgz, a difference of 2 jumps and keeps the 1, while -2 falls through and the register is
  // cleared to 0.
  out->addAsm(load.oneFirst ? emit.setRegisterToOne(flag) : emit.clearRegister(flag));
  out->addAsm(load.branchOnZero ? emit.brz(differenceReg, label) : emit.brgz(differenceReg, label));
  out->addAsm(load.oneFirst ? emit.clearRegister(flag) : emit.setRegisterToOne(flag));
  out->addAsm(emit.label(label));
  // Marking the value kindBool lets toLogical and the logical operators use the register as it is,
  // without normalising it again.
  out->setValue(EvalResultValue{varVar, kindBool, Value(), flag});
  return out;
}

}  // namespace

// Both ordered comparisons share one routine; the last argument tells it whether to exchange the
// operands.
EvalResultsPtr Compiler::greater(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  return orderedComparison(std::move(left), std::move(right), scope, false);
}

EvalResultsPtr Compiler::less(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  return orderedComparison(std::move(left), std::move(right), scope, true);
}

// `a > b`, with a and b the operands in the order of `>` (right and left for
// `<`): a difference that is above 0 exactly when the comparison holds.
EvalResultsPtr Compiler::orderedComparison(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool less) {
  VarType l = kindOf(*left), r = kindOf(*right);
  // `l < r` is treated as `r > l`. Only the arithmetic uses a and b: comparisonResult still gets
  // left and right, so their entries keep the order of the source.
  const EvalResults& a = less ? *right : *left;
  const EvalResults& b = less ? *left : *right;
  // For `x > 3` the code adds -3: x = 5 gives 2 and the flag stays 1, x = 3 gives 0 and it becomes
  // 0. The constant is widened to 64 bits before the negation, as -(-2147483648) does not fit in
  // 32.
  if (isVar(a) && isConstant(b)) {  // a - b > 0
    int g = scope.allocateRegister();
    auto code = asmCommands_->addi(g, registerOf(a), offsetImmediate(-int64_t{valueOf(b).toInt()}));
    return comparisonResult(*asmCommands_, scope, *left, *right, std::move(code), g, {false, true});
  }
  // For `10 > x` the code adds 1 - 10 = -9: x = 10 gives 1, so the branch keeps the 0, and x = 9
  // gives 0, so the 1 is loaded. The extra 1 makes equality count as "not greater".
  if (isConstant(a) && isVar(b)) {  // b - a + 1 > 0 is the opposite
    int g = scope.allocateRegister();
    auto code = asmCommands_->addi(g, registerOf(b), offsetImmediate(1 - int64_t{valueOf(a).toInt()}));
    return comparisonResult(*asmCommands_, scope, *left, *right, std::move(code), g, {false, false});
  }
  // subr changes its first register, so a is copied into a new one first; otherwise the comparison
  // would overwrite the variable.
  if (isVar(a) && isVar(b)) {
    int f = scope.allocateRegister();
    auto code = asmCommands_->addi(f, registerOf(a), 0);
    code.push_back(asmCommands_->subr(f, registerOf(b)));
    return comparisonResult(*asmCommands_, scope, *left, *right, std::move(code), f, {false, true});
  }
  // Two constants are decided at compile time, without a branch. The kind is then set to kindBool,
  // as for a run-time comparison.
  if (isConstant(l) && isConstant(r)) {
    auto out = folded(left, *right, folds::greater(valueOf(a), valueOf(b)));
    out->values.front().kind = kindBool;
    return out;
  }
  return comparisonFailure(*left, *right);
}

// The operands' entries are kept after the message, but the result has no value.
EvalResultsPtr Compiler::comparisonFailure(EvalResults& left, EvalResults& right) {
  fail(ErrorMessages::format(140, typeName(left), typeName(right)));
  auto out = newResults();
  out->takeAsm(left);
  out->takeAsm(right);
  return out;
}

EvalResultsPtr Compiler::equal(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  VarType l = kindOf(*left), r = kindOf(*right);
  // Equality subtracts and tests for zero: for `x == 5` the code adds -5, and only x = 5 gives 0,
  // where brz keeps the 1 loaded first.
  if (l == varVar && isConstant(r)) {
    int j = scope.allocateRegister();
    double number = valueOf(*right).toDouble();
    AsmList code;
    // Both bounds are exclusive, so 2147483647 and 4294967295 themselves take the immediate form
    // below. A constant such as 3000000000 cannot be negated into a signed 32-bit immediate.
    if (number > 2147483647.0 && number < 4294967295.0) {
      // Above the signed range the constant goes into a register of its own.
      code = asmCommands_->addi(j, registerOf(*left), 0);
      int k = scope.allocateRegister();
      auto load = asmCommands_->addi(k, 0, valueOf(*right).toInt());
      code.insert(code.end(), load.begin(), load.end());
      code.push_back(asmCommands_->subr(j, k));
    } else {
      code = asmCommands_->addi(j, registerOf(*left), offsetImmediate(-int64_t{valueOf(*right).toInt()}));
    }
    return comparisonResult(*asmCommands_, scope, *left, *right, std::move(code), j, {true, true});
  }
  // With the constant on the left, the register operand is the right one: `5 == x` adds -5 to x's
  // register.
  if (isConstant(l) && r == varVar) {
    int j = scope.allocateRegister();
    auto code = asmCommands_->addi(j, registerOf(*right), offsetImmediate(-int64_t{valueOf(*left).toInt()}));
    return comparisonResult(*asmCommands_, scope, *left, *right, std::move(code), j, {true, true});
  }
  // The left register is copied because subr would otherwise destroy the variable's value.
  if (l == varVar && r == varVar) {
    int j = scope.allocateRegister();
    auto code = asmCommands_->addi(j, registerOf(*left), 0);
    code.push_back(asmCommands_->subr(j, registerOf(*right)));
    return comparisonResult(*asmCommands_, scope, *left, *right, std::move(code), j, {true, true});
  }
  // The folded result is a cvar of kind kindBool, even when both operands are const.
  if (isConstant(l) && isConstant(r)) {
    auto out = newResults();
    out->setValue(varCvar, kindBool, folds::equal(valueOf(*left), valueOf(*right)));
    return out;
  }
  return comparisonFailure(*left, *right);
}

EvalResultsPtr Compiler::logicalInvert(EvalResultsPtr operand, Resources& scope) {
  if (!operand) return newResults();
  // The register form below is correct only for 0 and 1, so other values are normalised first.
  if (valueKindOf(*operand) != kindBool) operand = toLogical(std::move(operand), scope);
  VarType t = kindOf(*operand);
  if (t == varVar) {
    // Tracing the two inputs: 1 XOR 0xFFFFFFFE is 0xFFFFFFFF, whose complement is 0; 0 XOR
    // 0xFFFFFFFE is 0xFFFFFFFE, whose complement is 1. The result goes to a new register, leaving
    // the operand's own unchanged.
    int reg = scope.allocateRegister();
    // for x in {0, 1}: NOT (x XOR 0xFFFFFFFE) is 1 - x
    operand->appendAsm(asmCommands_->xnori(reg, registerOf(*operand), -2));
    operand->setRegisterValue(varVar, reg);
    return operand;
  }
  if (isConstant(t)) {
    operand->setValue(t, folds::inverted(valueOf(*operand)));
    return operand;
  }
  fail(ErrorMessages::format(16, varTypeToString(t)));
  return operand;
}

EvalResultsPtr Compiler::toLogical(EvalResultsPtr operand, Resources& scope) {
  if (!operand) return newResults();
  // A value already marked logical is returned untouched, so repeated conversion adds no code.
  if (valueKindOf(*operand) == kindBool) return operand;
  auto out = newResults();
  out->takeAsm(*operand);
  switch (VarType t = kindOf(*operand)) {
  case varVar: {
    int reg = scope.allocateRegister();
    std::string label = scope.makeUniqueLabel("bool");
    // The clear comes before the branch so that the jump leaves a 0 behind: an operand of 0 skips
    // the load of 1, while 7 falls through and yields 1.
    out->addAsm(asmCommands_->clearRegister(reg));
    out->addAsm(asmCommands_->brz(registerOf(*operand), label));
    out->addAsm(asmCommands_->setRegisterToOne(reg));
    out->addAsm(asmCommands_->label(label));
    out->setValue(EvalResultValue{varVar, kindBool, Value(), reg});
    break;
  }
  // Numbers are judged by their integer value, strings by whether they hold any characters, so the
  // string "0" counts as true.
  case varConst:
  case varCvar: out->setValue(t, Value(valueOf(*operand).toInt() != 0 ? 1 : 0)); break;
  case varString: out->setValue(varConst, Value(valueOf(*operand).toString().empty() ? 0 : 1)); break;
  default: fail(ErrorMessages::format(17, varTypeToString(t)));
  }
  return out;
}

EvalResultsPtr Compiler::bitwiseAnd(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  return bitwiseOperation(std::move(left), std::move(right), scope, true);
}

EvalResultsPtr Compiler::bitwiseOr(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  return bitwiseOperation(std::move(left), std::move(right), scope, false);
}

EvalResultsPtr Compiler::bitwiseOperation(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool isAnd) {
  VarType l = kindOf(*left), r = kindOf(*right);
  // A logical constant decides alone when it dominates (false for AND, true for
  // OR); otherwise the result is the other operand as a logical value.
  auto withLogical = [&](EvalResultsPtr variable, EvalResultsPtr logical) -> EvalResultsPtr {
    // For AND the test holds when the constant is false, for OR when it is true. Then the constant
    // alone is returned, and the entries that computed the variable are not carried over. The
    // parameters are used here because left and right have been moved from.
    if (valueOf(*logical).toBool() != isAnd) {
      auto out = newResults();
      out->setValue(kindOf(*logical), kindBool, valueOf(*logical));
      return out;
    }
    EvalValueKind kind = valueKindOf(*logical);
    // The constant is neutral here, as in `x & true`, so the result is x reduced to 0 or 1 and no
    // and/or instruction is needed.
    auto out = toLogical(std::move(variable), scope);
    if (out->hasSingleValue()) out->values.front().kind = combineValueKinds(out->values.front().kind, kind);
    return out;
  };
  auto registerForm = [&](EvalResults& variable, const EvalResults& constant) {
    // The kinds are read from left and right whichever side holds the constant, so callers must
    // pass these two by reference and not move them.
    auto out = registerResult(scope.allocateRegister(), combineValueKinds(valueKindOf(*left), valueKindOf(*right)));
    out->takeAsm(variable);
    out->appendAsm(isAnd ? asmCommands_->andi(out->lastRegister(), registerOf(variable), valueOf(constant))
                         : asmCommands_->ori(out->lastRegister(), registerOf(variable), valueOf(constant)));
    return out;
  };
  // The tests for a logical constant must come before those for constants in general: a logical
  // constant passes both and would otherwise get the plain register form.
  if (l == varVar && isLogicalConstant(*right)) return withLogical(std::move(left), std::move(right));
  if (l == varVar && isConstant(r)) return registerForm(*left, *right);
  if (isLogicalConstant(*left) && r == varVar) return withLogical(std::move(right), std::move(left));
  if (isConstant(l) && r == varVar) return registerForm(*right, *left);
  if (l == varVar && r == varVar)
    return registerOperation(*left, *right, scope, isAnd ? &AsmCommands::andr : &AsmCommands::orr,
                             combineValueKinds(valueKindOf(*left), valueKindOf(*right)));
  if (isConstant(l) && isConstant(r)) {
    // Folding works on the unsigned 32-bit patterns: 12 and 10 give 8 for AND and 14 for OR.
    uint32_t a = valueOf(*left).toUint(), b = valueOf(*right).toUint();
    return folded(left, *right, Value(isAnd ? a & b : a | b));
  }
  // Other combinations, such as one with a string or a wave, are reported and give an empty
  // result.
  fail(ErrorMessages::format(isAnd ? 137 : 138, varTypeToString(l), varTypeToString(r)));
  return newResults();
}

// Both sides are reduced to 0 or 1 before the bitwise step: `1 && 2` must be true, yet 1 & 2 is 0.
// Both operands arrive already evaluated and must not be null; no branch here skips the right one.
EvalResultsPtr Compiler::logicalAnd(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  if (valueKindOf(*left) != kindBool) left = toLogical(std::move(left), scope);
  if (valueKindOf(*right) != kindBool) right = toLogical(std::move(right), scope);
  return bitwiseAnd(std::move(left), std::move(right), scope);
}

// Without the conversion `1 || 2` would yield 3 instead of 1. As for AND, neither operand may be
// null.
EvalResultsPtr Compiler::logicalOr(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  if (valueKindOf(*left) != kindBool) left = toLogical(std::move(left), scope);
  if (valueKindOf(*right) != kindBool) right = toLogical(std::move(right), scope);
  return bitwiseOr(std::move(left), std::move(right), scope);
}

}  // namespace vexal::awg
