// Evaluation of operator nodes: operands, type combination, dispatch by operator,
// and the arithmetic, shift and unary operators.
#include "awg/eval/Compiler.h"

#include "awg/eval/DirectEvaluation.h"
#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vexal::awg {

using namespace operands;

namespace {

/// A shift count taken modulo 32 in 32-bit arithmetic, and whether it turns the
/// shift the other way (a negative count).
struct ShiftCount {
  // Ranges from 0 to 31, so a shift of a 32-bit value by it is defined in C++.
  uint32_t places;
  bool reversed;
};

/// The text of a value without a copy, or its conversion kept in `converted`.
const std::string& textOf(const Value& value, std::string& converted) {
  // The returned reference points into `value` or into `converted`, so both must outlive its use.
  // Callers that hold two texts at once need a separate buffer for each.
  if (value.kind() == ValueKind::String) return value.text();
  return converted = value.toString();
}

// Reduces a count the same way the run-time code in Compiler::shift does with its mask of 31. For
// example 33 gives 1 place forward, -3 gives 3 places reversed and -32 gives 0 places. The
// negation is done on the unsigned form because negating the most negative int would overflow.
ShiftCount shiftCount(int n) {
  // -n of the most negative count wraps to itself, whose low five bits are 0
  uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  return {magnitude % 32u, n < 0};
}

}  // namespace

namespace operands {

// The result has three meanings. A null pointer says the operator stands between its operands and
// takes its text from operatorGlue, a non-empty suffix follows the operands, and an empty one
// marks an operator whose node gets no text at all. Callers must test the pointer before they look
// at the first character.
const char* joiningText(int op) {
  switch (op) {
  case opIncrement: return pieces::incrementSuffix.data();
  case opDecrement: return pieces::decrementSuffix.data();
  case opBitXor:
  case opNone: return "";
  default: return nullptr;
  }
}

namespace {

// Built once, before use at run time, so that operatorGlue can hand out views that stay valid for
// the rest of the program. The size is opNone + 1 because opNone itself is a valid index.
const std::array<std::string, opNone + 1> glues = [] {
  std::array<std::string, opNone + 1> all;
  for (int k = 0; k <= opNone; ++k) all[k] = " " + operatorSymbol(k) + " ";
  return all;
}();

}  // namespace

// An operator outside the table gets two blanks, which is what the glue would be with an empty
// symbol between its spaces.
std::string_view operatorGlue(int op) {
  return op >= 0 && op <= opNone ? std::string_view(glues[op]) : std::string_view("  ");
}

}  // namespace operands

// Its copy for compile-time numbers, with the same texts and charges:
// DirectEvaluation::run, binary, assign and increment (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateOperator(Expression* node, Resources& scope) {
  if (!node) {
    fail(ErrorMessages::get(43));
    return newResults();
  }
  if (node->type != eOPERATOR) {
    error(ErrorMessages::get(141), lineOf(node));
    return newResults();
  }
  // Numbers and cvar variables in a loop unrolled or a call expanded.
  if (EvalResultsPtr direct = direct_->evaluate(node, scope)) return direct;
  // Made after the direct evaluation has declined the node. It lives until the function returns,
  // so it spans the operands as well as the operation itself.
  const DirectEvaluation::GeneralWay generalWay(*direct_);
  Expression* leftNode = node->child(0);
  Expression* rightNode = node->child(1);
  // A declaration hands its type to the assigned variable.
  if (node->varType != varNotype && node->op == opAssign && leftNode) leftNode->varType = node->varType;

  // The operands' own expressions add nothing to the flow graph.
  FlowGraphSuspension suspension(flowGraph_);
  // The left operand is evaluated before the right one, which fixes the order of their messages
  // and register allocations. A missing operand becomes an empty result instead of null, so the
  // null test below catches failed evaluations and not the absent side of ++ or --.
  EvalResultsPtr left = leftNode ? evaluateOperand(leftNode, scope) : newResults();
  EvalResultsPtr right = rightNode ? evaluateOperand(rightNode, scope) : newResults();
  // Must end before addFlowElement at the bottom, or this operator's own element would be counted
  // like an operand's and not added to the graph.
  suspension.end();
  if (!left || !right) return newResults();

  // Worked out here because the dispatch below moves both operands away, while the provisional
  // result after it still needs their combined type. Types that cannot be combined end the
  // evaluation with a message at the node's line, before any operation runs.
  VarType combined;
  try {
    combined = combineVarTypes(kindOf(*left), kindOf(*right));
  } catch (const VarTypeException& e) {
    error(e.what(), lineOf(node));
    return newResults();
  }
  // The operations read the operand texts of ++ and -- only (the name).
  ResultText text;
  const char* suffix = joiningText(node->op);
  // The text can be rebuilt later from the tree only while the text of each operand present is
  // still that of its own node. If one of them differs, the text has to be joined now.
  const bool operandsDeferred =
      (!leftNode || left->text.isTextOf(leftNode)) && (!rightNode || right->text.isTextOf(rightNode));
  // Written, as below, only if something reads it (see writeNodeText).
  const bool deferred = operandsDeferred && (!suffix || *suffix);
  size_t deferredSize = 0;
  if (deferred) {
    // The length is known without writing the text. Operands of 1 and 2 characters around a
    // one-character symbol give 1 + 3 + 2 = 6, as the glue adds a blank on both sides. It has to
    // be taken before the operands are moved, and must agree with what writeNodeText appends.
    const size_t joining = suffix ? std::char_traits<char>::length(suffix) : operatorGlue(node->op).size();
    deferredSize = left->text.size() + joining + right->text.size();
  } else if (suffix) {
    // The operand texts are passed without a move here, since increment still reads them
    // afterwards. The other branch may move them out.
    if (*suffix) text = ResultText::joined(ResultText::joined(left->text, "", right->text), suffix, ResultText());
  } else {
    text = ResultText::joined(std::move(left->text), operatorGlue(node->op), std::move(right->text));
  }

  // Stays null for operators without an operation below, and when an operation returns null; both
  // cases then get the provisional result.
  EvalResultsPtr r;
  switch (node->op) {
  case opAdd: r = add(std::move(left), std::move(right), scope); break;
  case opSub: r = subtract(std::move(left), std::move(right), scope); break;
  case opMul: r = multiply(std::move(left), std::move(right), scope); break;
  case opDiv: r = divide(std::move(left), std::move(right)); break;
  case opMod: r = modulo(std::move(left), std::move(right)); break;
  case opShiftRight: r = shift(std::move(left), std::move(right), scope, true); break;
  case opShiftLeft: r = shift(std::move(left), std::move(right), scope, false); break;
  case opGreater: r = greater(std::move(left), std::move(right), scope); break;
  case opLess: r = less(std::move(left), std::move(right), scope); break;
  // The operators <=, >= and != have no code of their own. They are the inverted results of >, <
  // and ==, so any change to greater, less or equal shows in them too.
  case opLessEqual: r = logicalInvert(greater(std::move(left), std::move(right), scope), scope); break;
  case opGreaterEqual: r = logicalInvert(less(std::move(left), std::move(right), scope), scope); break;
  case opEqual: r = equal(std::move(left), std::move(right), scope); break;
  case opNotEqual: r = logicalInvert(equal(std::move(left), std::move(right), scope), scope); break;
  // Both forms of ++ come through here. The flag tells increment whether the operand was the left
  // child, and the last argument is the step, 1 or -1.
  case opIncrement: r = increment(std::move(left), std::move(right), scope, leftNode != nullptr, 1); break;
  case opDecrement: r = increment(std::move(left), std::move(right), scope, leftNode != nullptr, -1); break;
  case opBitAnd: r = bitwiseAnd(std::move(left), std::move(right), scope); break;
  case opBitOr: r = bitwiseOr(std::move(left), std::move(right), scope); break;
  case opLogicalAnd: r = logicalAnd(std::move(left), std::move(right), scope); break;
  case opLogicalOr: r = logicalOr(std::move(left), std::move(right), scope); break;
  case opAssign: r = assign(std::move(left), std::move(right), node, scope); break;
  case opBitXor: fail(ErrorMessages::get(232)); break;
  case opNone: error(ErrorMessages::get(120), lineOf(node)); break;
  default: break;
  }
  if (!r) {  // the provisional result: the combined type without value
    r = newResults();
    r->setValue(combined);
  }
  if (deferred)
    setNodeText(r->text, node, deferredSize);
  else
    r->text = std::move(text);
  // Comes after the text is set, because the flow element takes its code from the result's text.
  addFlowElement(*r, flowInst, flowScope(scope), node->line);
  return r;
}

// Appends the text of a node and, by recursion, of its children to one string without clearing it
// first. `source` must be a non-null Expression. The output has to match the text that the
// evaluation would have joined at once, so a change of separators or order in evaluateOperator, or
// in the functions named below, must be repeated here.
void Compiler::writeNodeText(const void* source, std::string& out) {
  const auto* node = static_cast<const Expression*>(source);
  switch (node->type) {
  case eOPERATOR: {
    // The operands joined by the operator's glue, or followed by its suffix.
    const char* suffix = joiningText(node->op);
    // For ++ and -- one child is usually missing, and the suffix is written after whichever is
    // there. The prefix and the postfix form therefore read the same.
    if (const Expression* left = node->child(0)) writeNodeText(left, out);
    if (!suffix) out.append(operatorGlue(node->op));
    if (const Expression* right = node->child(1)) writeNodeText(right, out);
    if (suffix) out.append(suffix);
    break;
  }
  case eCOMMAND:
    if (node->command == eCONDEXPR) {  // see evaluateConditionalExpression
      out.append(pieces::conditionalOpen);
      writeNodeText(node->child(0), out);
      out.append(pieces::conditionalThen);
      writeNodeText(node->child(1), out);
      out.append(pieces::conditionalElse);
      writeNodeText(node->child(2), out);
    } else {  // a return with a value (see evaluateReturn)
      out.append(pieces::returnWord);
      if (const Expression* value = node->child(0)) writeNodeText(value, out);
    }
    break;
  case eFUNCTIONCALL:  // the callee's name and its arguments in brackets (see setCallText)
    if (const Expression* callee = node->child(0)) out.append(callee->text.view());
    out.append(pieces::callOpen);
    if (const Expression* arguments = node->child(1)) writeNodeText(arguments, out);
    out.append(pieces::callClose);
    break;
  case eARGLIST:
  case eSTMTLIST:
    // The separator goes before every entry but the first, so an empty list writes nothing and a
    // list of three gets two separators.
    for (size_t k = 0; k < node->children.size(); ++k) {
      if (k) out.append(pieces::listSeparator);
      writeNodeText(node->children[k], out);
    }
    break;
  default: out.append(node->text.view());  // a name, or a number's text
  }
}

// Returns a view into flowScopeName_, which is valid until a later call rewrites that member.
// While the graph is suspended the name is left empty, as addFlowElement does not use it then.
std::string_view Compiler::flowScope(const Resources& scope) {
  if (flowGraph_.isSuspended()) return {};
  // Most elements name the scope of the one before, whose name is made already.
  if (&scope != flowScopeOf_ || scope.scopeNames() != flowScopeNames_) {
    // The name is cached under two keys, the scope's address and its scope names. The address
    // alone would not be enough, since a later scope can be created at the same place. All three
    // members must be updated together.
    scope.writeName(flowScopeName_);
    flowScopeOf_ = &scope;
    flowScopeNames_ = scope.scopeNames();
  }
  return flowScopeName_;
}

void Compiler::addFlowElement(EvalResults& result, FlowElementType type, std::string_view scopeName, int32_t line) {
  // A suspended graph (an operand, an unrolled loop) only counts the element's id.
  if (flowGraph_.isSuspended()) {
    // The id is still taken, so a result has one whether or not its element enters the graph.
    result.setFlowId(flowGraph_.takeElementId());
    return;
  }
  FlowGraphNode element = flowGraph_.makeElement(type, flowCode(result.text), scopeName, line);
  result.setFlowId(element.id);
  // The order matters: the element first ends the link left open before it, is then added, and
  // last opens the link that the next element will end.
  flowGraph_.closeLink(element, false);
  flowGraph_.addElement(element);
  flowGraph_.openLink(element, "", false);
}

// Puts the result of a two-register instruction into a new register. The instruction overwrites
// its first register, so the left value is copied there first and a variable's own register stays
// as it was. With left in 5, right in 6 and a result in 7, this emits addi 7, 5, 0 and then the
// operation on 7 and 6.
EvalResultsPtr Compiler::registerOperation(EvalResults& left, EvalResults& right, Resources& scope,
                                           Assembler (AsmCommands::*operation)(int, int), EvalValueKind kind) {
  auto out = registerResult(scope.allocateRegister(), kind);
  const int reg = out->lastRegister();
  // The code of both operands goes in first, left before right, because their registers must be
  // filled before the copy and the operation read them.
  out->takeAsm(left);
  out->takeAsm(right);
  out->appendAsm(asmCommands_->addi(reg, registerOf(left), 0));
  out->addAsm((asmCommands_.get()->*operation)(reg, registerOf(right)));
  return out;
}

EvalResultsPtr Compiler::add(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  VarType l = kindOf(*left), r = kindOf(*right);
  if (l == varVar && isConstant(r)) {
    auto out = registerResult(scope.allocateRegister());
    out->takeAsm(*left);
    out->appendAsm(asmCommands_->addi(out->lastRegister(), registerOf(*left), valueOf(*right)));
    return out;
  }
  // A sum does not depend on the order, so the constant can be the immediate here as well and
  // needs no register.
  if (isConstant(l) && r == varVar) {
    auto out = registerResult(scope.allocateRegister());
    out->takeAsm(*right);
    out->appendAsm(asmCommands_->addi(out->lastRegister(), registerOf(*right), valueOf(*left)));
    return out;
  }
  if (l == varVar && r == varVar) return registerOperation(*left, *right, scope, &AsmCommands::addr, kindNone);
  if (isConstant(l) && isConstant(r)) return folded(left, *right, folds::sum(valueOf(*left), valueOf(*right)));
  if (l == varString && r == varString) {
    std::string converted[2];
    const std::string& first = textOf(valueOf(*left), converted[0]);
    const std::string& second = textOf(valueOf(*right), converted[1]);
    // A text that doubles in a loop would soon take all memory there is.
    budget_.requireTextLength(first.size() + second.size());
    // The charge is made before the joined text exists, so a spent budget can stop the work first.
    // Texts of 3 and 4 characters are charged as 7.
    budget_.spend(workRates::newTextOf(first.size() + second.size()), first.size() + second.size());
    // Made at its length: a text kept by a variable holds all its room.
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    return folded(left, *right, Value(std::move(joined)));
  }
  if (l == varWave && r == varWave) return combineWaves("add", std::move(left), std::move(right));
  if (l == varWave && isConstant(r)) {
    // A wave of kindArg is handed back unchanged, without asking for its length. The mirrored case
    // below does the same.
    if (valueKindOf(*left) == kindArg) return left;
    int length = waveLength(*left);
    // A negative length means that none could be found, and an empty result is returned instead of
    // building a constant wave with it.
    if (length < 0) return newResults();
    // The constant becomes a wave as long as the other one, so the sum is taken sample by sample.
    // For a wave of 4 samples and 0.5, four samples of 0.5 are added.
    return combineWaves("add", std::move(left), constantWave(length, valueOf(*right).toDouble()));
  }
  if (isConstant(l) && r == varWave) {
    if (valueKindOf(*right) == kindArg) return right;
    int length = waveLength(*right);
    if (length < 0) return newResults();
    return combineWaves("add", constantWave(length, valueOf(*left).toDouble()), std::move(right));
  }
  fail(ErrorMessages::format(111, varTypeToString(l), varTypeToString(r)));
  return newResults();
}

EvalResultsPtr Compiler::subtract(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  VarType l = kindOf(*left), r = kindOf(*right);
  if (l == varVar && isConstant(r)) {
    auto out = registerResult(scope.allocateRegister());
    out->takeAsm(*left);
    // The negation of the most negative count leaves 32 bits; the emitter clamps it.
    out->appendAsm(asmCommands_->addi(out->lastRegister(), registerOf(*left),
                                      Value(-static_cast<double>(valueOf(*right).toInt()))));
    return out;
  }
  // A difference depends on the order, so the constant cannot be the immediate as it is in add. It
  // is loaded into the result register by adding it to register 0, used here as zero, and the
  // variable is then subtracted from it.
  if (isConstant(l) && r == varVar) {
    auto out = registerResult(scope.allocateRegister());
    out->takeAsm(*right);
    out->appendAsm(asmCommands_->addi(out->lastRegister(), 0, valueOf(*left)));
    out->addAsm(asmCommands_->subr(out->lastRegister(), registerOf(*right)));
    return out;
  }
  if (l == varVar && r == varVar) return registerOperation(*left, *right, scope, &AsmCommands::subr, kindNone);
  if (isConstant(l) && isConstant(r)) return folded(left, *right, folds::difference(valueOf(*left), valueOf(*right)));
  // Waves have no subtraction of their own: a - b is built as a + (-1 * b), and a wave minus 0.5
  // adds a constant wave of -0.5.
  if (l == varWave && r == varWave) return combineWaves("add", std::move(left), scaleWaveBy(-1, std::move(right)));
  if (l == varWave && isConstant(r)) {
    int length = waveLength(*left);
    if (length < 0) return newResults();
    return combineWaves("add", std::move(left), constantWave(length, -valueOf(*right).toDouble()));
  }
  if (isConstant(l) && r == varWave) {
    int length = waveLength(*right);
    if (length < 0) return newResults();
    return combineWaves("add", constantWave(length, valueOf(*left).toDouble()), scaleWaveBy(-1, std::move(right)));
  }
  fail(ErrorMessages::format(112, varTypeToString(l), varTypeToString(r)));
  return newResults();
}

EvalResultsPtr Compiler::multiply(EvalResultsPtr left, EvalResultsPtr right, Resources& scope) {
  VarType l = kindOf(*left), r = kindOf(*right);
  if (l == varVar && isConstant(r)) return multiplyByConstant(std::move(left), std::move(right), scope);
  if (isConstant(l) && r == varVar) return multiplyByConstant(std::move(right), std::move(left), scope);
  if (isConstant(l) && isConstant(r)) return folded(left, *right, folds::product(valueOf(*left), valueOf(*right)));
  if (l == varWave && r == varWave) return combineWaves("multiply", std::move(left), std::move(right));
  if (isConstant(l) && r == varWave) return scaleWave(std::move(left), std::move(right));
  if (l == varWave && isConstant(r)) return scaleWave(std::move(right), std::move(left));
  fail(ErrorMessages::format(134, varTypeToString(l), varTypeToString(r)));
  return newResults();
}

EvalResultsPtr Compiler::multiplyByConstant(EvalResultsPtr value, EvalResultsPtr factor, Resources& scope) {
  double x = valueOf(*factor).toDouble();
  if (!(x == std::floor(x)) || x < 0) {  // NaN is no natural number either
    fail(ErrorMessages::get(132));
    return newResults();
  }
  // For an operand of kindArg the value is returned without emitting code. This stands after the
  // check of the factor, so a negative or fractional factor is still reported.
  if (valueKindOf(*value) == kindArg || valueKindOf(*factor) == kindArg) return value;
  uint32_t n = valueOf(*factor).toUint();
  // The result needs a register apart from the source, because the source is added again for later
  // bits and must keep its value.
  auto out = registerResult(scope.allocateRegister());
  int reg = out->lastRegister();
  int source = registerOf(*value);
  out->takeAsm(*value);
  // With no bit set the loop below would emit nothing, and the result register would never be
  // written.
  if (n == 0) {
    out->addAsm(asmCommands_->clearRegister(reg));
    return out;
  }
  // The first set bit copies the value; every lower bit doubles and adds it when set.
  bool started = false;
  // Runs from the highest bit down. For n = 10, binary 1010, it copies x, doubles to 2x, doubles
  // to 4x and adds to get 5x, then doubles to 10x. Leading zero bits emit nothing, so small
  // factors give short code.
  for (int bit = 31; bit >= 0; --bit) {
    if (started) out->addAsm(asmCommands_->ssl(reg));
    if (!(n >> bit & 1u)) continue;
    if (started) {
      out->addAsm(asmCommands_->addr(reg, source));
    } else {
      out->appendAsm(asmCommands_->addi(reg, source, 0));
      started = true;
    }
  }
  return out;
}

EvalResultsPtr Compiler::divide(EvalResultsPtr left, EvalResultsPtr right) {
  VarType l = kindOf(*left), r = kindOf(*right);
  if (l == varVar || r == varVar) {
    fail(ErrorMessages::get(213));
    return newResults();
  }
  if (isConstant(l) && isConstant(r)) {
    double divisor = valueOf(*right).toDouble();
    if (divisor == 0) {
      fail(ErrorMessages::get(40));
      return newResults();
    }
    return folded(left, *right, folds::quotient(valueOf(*left), valueOf(*right)));
  }
  if (l == varWave && isConstant(r)) {
    double divisor = valueOf(*right).toDouble();
    if (divisor == 0) {
      fail(ErrorMessages::get(40));
      return newResults();
    }
    // Division by a constant becomes scaling by its reciprocal, so a wave divided by 4 is scaled
    // by 0.25. The divisor's result is reused to carry the factor, and zero has been ruled out
    // above.
    right->setValue(Value(1.0 / divisor));
    return scaleWave(std::move(right), std::move(left));
  }
  if (isConstant(l) && r == varWave) {
    fail(ErrorMessages::get(41));
    return newResults();
  }
  fail(ErrorMessages::format(135, varTypeToString(l), varTypeToString(r)));
  return newResults();
}

EvalResultsPtr Compiler::modulo(EvalResultsPtr left, EvalResultsPtr right) {
  // Remainders exist for compile-time numbers alone; a register or a wave on either side ends in
  // the message below.
  if (isConstant(*left) && isConstant(*right)) {
    // A remainder by zero has no value, as a quotient by zero has none.
    if (valueOf(*right).toDouble() == 0) {
      fail(ErrorMessages::get(40));
      return newResults();
    }
    return folded(left, *right, folds::remainder(valueOf(*left), valueOf(*right)));
  }
  fail(ErrorMessages::format(136, typeName(*left), typeName(*right)));
  return newResults();
}

EvalResultsPtr Compiler::shift(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool toRight) {
  VarType l = kindOf(*left), r = kindOf(*right);
  if (isConstant(l) && isConstant(r)) {
    int32_t v = valueOf(*left).toInt();
    ShiftCount count = shiftCount(valueOf(*right).toInt());
    // A negative count flips the direction, so 16 >> -2 is a left shift by 2 and gives 64. Right
    // shifts keep the sign, as in -8 >> 1 = -4. Left shifts go through the unsigned type, so that
    // negative values have a defined result: -1 << 4 gives -16.
    int32_t shifted = toRight != count.reversed ? v >> count.places  // arithmetic for negative values
                                                : static_cast<int32_t>(static_cast<uint32_t>(v) << count.places);
    return folded(left, *right, Value(static_cast<int>(shifted)));
  }
  // What passes from here on is a register value shifted by a constant or by a register, or a
  // constant shifted by a register. Two constants were folded above.
  bool runTime = l == varVar || (isConstant(l) && r == varVar);
  if (!runTime || (r != varVar && !isConstant(r))) {
    fail(ErrorMessages::format(202, varTypeToString(l), varTypeToString(r)));
    return newResults();
  }
  auto out = registerResult(scope.allocateRegister(), combineValueKinds(valueKindOf(*left), valueKindOf(*right)));
  const int reg = out->lastRegister();
  out->takeAsm(*left);
  out->takeAsm(*right);
  int source = registerOf(*left);
  // The shift instructions work on registers, so a constant value is loaded first. This happens
  // only together with a count in a register.
  if (isConstant(l)) {
    source = scope.allocateRegister();
    out->appendAsm(asmCommands_->addi(source, 0, valueOf(*left)));
  }
  auto shiftOnce = [&](bool rightwards) { return rightwards ? asmCommands_->ssr(reg) : asmCommands_->ssl(reg); };

  if (isConstant(r)) {
    ShiftCount count = shiftCount(valueOf(*right).toInt());
    out->appendAsm(asmCommands_->addi(reg, source, 0));
    // One instruction is emitted for each place, at most 31, and a count of 0 leaves the plain
    // copy. No branch is needed as the count is known.
    for (uint32_t i = 0; i < count.places; ++i) out->addAsm(shiftOnce(toRight != count.reversed));
    return out;
  }

  // A count in a register: a loop of one-place shifts, backwards for a negative count.
  const int countReg = registerOf(*right);
  const std::string forward = scope.makeUniqueLabel("shift");
  const std::string done = scope.makeUniqueLabel("end");
  out->appendAsm(asmCommands_->addi(reg, source, 0));
  // A positive count jumps to the forward part and a zero count to the end, where the copied value
  // is already the result. A negative count falls through to the backward part.
  out->addAsm(asmCommands_->brgz(countReg, forward));
  out->addAsm(asmCommands_->brz(countReg, done));
  // The loop counts down in a register of its own, since the count's register may belong to a
  // variable that must keep its value.
  const int remaining = scope.allocateRegister();
  out->appendAsm(asmCommands_->addi(remaining, 0, 0));
  // Forms 0 - count and then keeps its low five bits: -3 becomes 3 and -33 becomes 1, as
  // shiftCount would give.
  out->addAsm(asmCommands_->subr(remaining, countReg));
  out->appendAsm(asmCommands_->andi(remaining, remaining, 31));
  // A count whose low five bits are 0 shifts by 0, as the compile-time fold does;
  // the loops below shift before they test.
  out->addAsm(asmCommands_->brz(remaining, done));
  const std::string backwardLoop = scope.makeUniqueLabel("iloop");
  out->addAsm(asmCommands_->label(backwardLoop));
  // The body runs before the test, so a remaining count of 3 shifts three times, going through 2
  // and 1 and leaving at 0.
  out->addAsm(shiftOnce(!toRight));
  out->appendAsm(asmCommands_->addi(remaining, remaining, -1));
  out->addAsm(asmCommands_->brgz(remaining, backwardLoop));
  // Without this jump a backward shift would run on into the forward loop and shift again.
  out->addAsm(asmCommands_->jmp(done));
  out->addAsm(asmCommands_->label(forward));
  out->appendAsm(asmCommands_->andi(remaining, countReg, 31));
  // The count was positive, but its low bits can still be 0, as for 32. Entering the loop would
  // then shift once too often.
  out->addAsm(asmCommands_->brz(remaining, done));
  const std::string forwardLoop = scope.makeUniqueLabel("loop");
  out->addAsm(asmCommands_->label(forwardLoop));
  out->addAsm(shiftOnce(toRight));
  out->appendAsm(asmCommands_->addi(remaining, remaining, -1));
  out->addAsm(asmCommands_->brgz(remaining, forwardLoop));
  out->addAsm(asmCommands_->label(done));
  return out;
}

// Computes constant - operand into a new register and returns the operand's own result, now
// pointing to that register. negate passes 0 and bitwiseNot passes -1: for x = 5 these give -5 and
// -6, and -6 is the complement of 5. The source register must be read before setRegisterValue
// replaces it.
EvalResultsPtr Compiler::subtractFromConstant(EvalResultsPtr operand, Resources& scope, int constant) {
  int reg = scope.allocateRegister();
  int source = registerOf(*operand);
  operand->appendAsm(asmCommands_->addi(reg, 0, constant));
  operand->addAsm(asmCommands_->subr(reg, source));
  operand->setRegisterValue(varVar, reg);
  return operand;
}

namespace {

/// A unary operator's result is listed as the operator before its operand's
/// text ("-0.5", "~x"), not as the operand alone.
EvalResultsPtr withOperatorText(EvalResultsPtr result, ResultText text) {
  // A null result is passed on as it is, without a text.
  if (result) result->text = std::move(text);
  return result;
}

}  // namespace

EvalResultsPtr Compiler::negate(Expression* node, Resources& scope) {
  EvalResultsPtr operand = evaluate(node->child(0), scope);
  if (!operand) {
    fail(ErrorMessages::format(119, "none"));
    return newResults();
  }
  // Joined before the switch, because the operand is moved or given a new value there. The failing
  // branch returns the operand with its own text.
  ResultText text = ResultText::joined(ResultText(), "-", operand->text);
  switch (VarType t = kindOf(*operand)) {
  case varVar: return withOperatorText(subtractFromConstant(std::move(operand), scope, 0), std::move(text));
  case varConst:
  case varCvar:
    // The result is a varConst even when the operand was a cvar, since the negated number is a
    // plain value and no longer the variable.
    operand->setValue(varConst, Value(-valueOf(*operand).toDouble()));
    return withOperatorText(std::move(operand), std::move(text));
  case varWave: return withOperatorText(scaleWaveBy(-1, std::move(operand)), std::move(text));
  default: fail(ErrorMessages::format(119, varTypeToString(t))); return operand;
  }
}

EvalResultsPtr Compiler::bitwiseNot(Expression* node, Resources& scope) {
  EvalResultsPtr operand = evaluate(node->child(0), scope);
  if (!operand) {
    fail(ErrorMessages::format(114, "none"));
    return newResults();
  }
  ResultText text = ResultText::joined(ResultText(), "~", operand->text);
  switch (VarType t = kindOf(*operand)) {
  case varVar:  // -1 - x is the bit complement
    return withOperatorText(subtractFromConstant(std::move(operand), scope, -1), std::move(text));
  case varConst:
  case varCvar:
    operand->setValue(varConst, Value(~valueOf(*operand).toUint()));
    return withOperatorText(std::move(operand), std::move(text));
  default: fail(ErrorMessages::format(114, varTypeToString(t))); return operand;
  }
}

EvalResultsPtr Compiler::logicalNot(Expression* node, Resources& scope) {
  EvalResultsPtr operand = evaluate(node->child(0), scope);
  if (!operand) {
    fail(ErrorMessages::format(128, "none"));
    return newResults();
  }
  ResultText text = ResultText::joined(ResultText(), "!", operand->text);
  switch (VarType t = kindOf(*operand)) {
  // The result register starts at 0 and is set to 1 only if the source is zero. For a source of 7
  // the branch is not taken and the jump skips the setting, leaving 0; for 0 the branch reaches it
  // and gives 1.
  case varVar: {
    int reg = scope.allocateRegister();
    int source = registerOf(*operand);
    std::string zero = scope.makeUniqueLabel("nzero");
    std::string done = scope.makeUniqueLabel("end");
    operand->appendAsm(asmCommands_->addi(reg, 0, 0));
    operand->addAsm(asmCommands_->brz(source, zero));
    operand->addAsm(asmCommands_->jmp(done));
    operand->addAsm(asmCommands_->label(zero));
    operand->addAsm(asmCommands_->setRegisterToOne(reg));
    operand->addAsm(asmCommands_->label(done));
    operand->setRegisterValue(varVar, reg);
    return withOperatorText(std::move(operand), std::move(text));
  }
  case varConst:
  case varCvar:
    operand->setValue(varConst, Value(valueOf(*operand).toInt() == 0 ? 1 : 0));
    return withOperatorText(std::move(operand), std::move(text));
  case varString:
  case varWave:
    // For a string or a wave the test is whether its text is empty, not what number it might hold,
    // so the string "0" counts as set and gives 0.
    operand->setValue(varConst, Value(valueOf(*operand).toString().empty() ? 1 : 0));
    return withOperatorText(std::move(operand), std::move(text));
  default: fail(ErrorMessages::format(128, varTypeToString(t))); return operand;
  }
}

}  // namespace vexal::awg
