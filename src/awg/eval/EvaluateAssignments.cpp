// Evaluation of the assignment operator and of increment and decrement.
#include "awg/eval/Compiler.h"

#include "awg/backend/ProgramNode.h"
#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"

namespace vexal::awg {

using namespace operands;

namespace {

/// The name of the assigned variable: the left child's, or for an element of a
/// wave array the array variable's.
std::string_view assignedName(const Expression* node) {
  // For `w[3] = 0.5` child 0 is the array node, so one more step down reaches the variable `w`;
  // for a plain variable the first child already carries the name.
  const Expression* target = node->child(0);
  if (target && target->type == eARRAY) target = target->child(0);
  // A missing child gives an empty name instead of a null access. The view points into the node's
  // text, so it is valid only as long as the node is.
  return target ? target->text.view() : std::string_view();
}

}  // namespace

// Its copies: DirectEvaluation::assign (DirectEvaluation.cpp) for a cvar, and
// DirectEvaluation::assignWave (DirectWaveCalls.cpp) for a wave.
EvalResultsPtr Compiler::assign(EvalResultsPtr left, EvalResultsPtr right, Expression* node, Resources& scope) {
  // When the left result has a `next`, that one supplies the kind, register and value of the
  // target; the name still comes from the syntax tree.
  const EvalResults& target = left->next ? *left->next : *left;
  const std::string_view name = assignedName(node);
  VarType t = kindOf(target), r = kindOf(*right);
  auto out = newResults();
  if (t == varNotype || r == varNotype)  // an operand already failed and was reported
    return out;
  // A target of kind kindVect is a single element of a wave. It accepts only a constant; a whole
  // wave or a string is refused below.
  const bool targetIsElement = valueKindOf(target) == kindVect;
  try {
    // The scope is told first, so if it throws, no entries have been added to the result yet.
    if (t == varVar && (isConstant(r) || r == varVar)) {
      scope.assignVar(name, node);
      if (r == varVar) {
        // The right side's entries must come before the copy, because they compute the register
        // that the copy reads. Adding 0 makes the addi a plain move.
        out->takeAsm(*right);
        out->appendAsm(asmCommands_->addi(registerOf(target), registerOf(*right), 0));
      } else {
        out->appendAsm(asmCommands_->addi(registerOf(target), 0, valueOf(*right)));
      }
      // The set-variable entry also supplies the result's program node. Its pointer is read before
      // the entry is moved into the list.
      Assembler setVar = asmCommands_->setVarNode(registerOf(target));
      out->programNodes = setVar.node;
      out->addAsm(std::move(setVar));
    } else if (t == varConst && isConstant(r)) {
      scope.assignConst(name, valueOf(*right).toDouble(), valueKindOf(*right), false, node);
      // The result carries the assigned value, so an enclosing expression can use it. Its type is
      // the target's, even when the right side was a cvar.
      out->setValue(varConst, valueKindOf(*right), valueOf(*right));
    } else if (t == varCvar && isConstant(r)) {
      scope.assignCvar(name, valueOf(*right).toDouble(), valueKindOf(*right), node);
      out->setValue(varCvar, valueKindOf(*right), valueOf(*right));
    } else if (t == varString && r == varString) {
      scope.assignString(name, valueOf(*right), valueKindOf(*right), node);
      out->setValue(varString, valueKindOf(*right), valueOf(*right));
    } else if (t == varWave && r == varWave) {
      if (targetIsElement) {
        fail(ErrorMessages::format(133, "wave", "const"));
      } else if (valueKindOf(*right) == kindVect) {
        fail(ErrorMessages::format(133, "const", "wave"));
      } else {
        scope.assignWave(name, valueOf(*right), valueKindOf(*right));
        out->setValue(varWave, valueKindOf(*right), valueOf(*right));
      }
    } else if (t == varWave && r == varString) {
      const std::string text = valueOf(*right).toString();
      if (targetIsElement) {
        fail(ErrorMessages::format(133, "string", "const"));
      } else if (valueKindOf(*right) == kindArg) {
        // An empty name means that no waveform was generated: nothing is assigned and the result
        // stays without a value.
        std::string generated = newGeneratedWaveform(std::string(name));
        if (!generated.empty()) {
          scope.assignWave(name, generated, kindNone);
          out->setValue(varWave, kindArg, Value(generated));
        }
      } else if (hasWaveform(text)) {
        scope.assignWave(name, text, valueKindOf(*right));
        out->setValue(varWave, valueKindOf(*right), valueOf(*right));
      } else {
        fail(ErrorMessages::format(223, quotedProgramText(text)));
      }
    } else if (t == varWave && isConstant(r) && targetIsElement) {
      writeWaveElement(target, *right, std::string(name), scope);
    } else {
      fail(ErrorMessages::format(133, varTypeToString(r), varTypeToString(t)));
    }
  } catch (const ResourcesException& e) {
    // A refusal by the scope becomes an ordinary message, and the result is left without values.
    fail(e.what());
    out->values.clear();
  }
  return out;
}

// Its copy for a cvar: DirectEvaluation::increment (DirectEvaluation.cpp).
EvalResultsPtr Compiler::increment(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool postfix,
                                   int step) {
  // The operand of `x++` arrives as the left result, that of `++x` as the right one.
  EvalResults& operand = postfix ? *left : *right;
  const int message = step > 0 ? 107 : 108;
  auto out = newResults();
  switch (kindOf(operand)) {
  case varVar: {
    int reg = registerOf(operand);
    out->takeAsm(operand);
    if (postfix) {  // the expression's value is the old one, kept in a new register
      int old = scope.allocateRegister();
      out->appendAsm(asmCommands_->addi(old, reg, 0));
      reg = old;
    }
    // The copy for the postfix form must precede this step. With x = 7 and step 1, `x++` copies 7
    // to the new register, then x becomes 8 and the result is 7; `++x` yields x's own register,
    // holding 8.
    out->appendAsm(asmCommands_->addi(registerOf(operand), registerOf(operand), step));
    out->setRegisterValue(varVar, reg);
    return out;
  }
  case varCvar: {
    double old = valueOf(operand).toDouble();
    try {
      // The scope's own text is replaced by the increment or decrement message, which names the
      // operand and its type.
      scope.assignCvar(operand.text.str(), old + step, kindNone);
    } catch (const ResourcesException&) {
      fail(ErrorMessages::format(message, typeName(operand), quotedProgramText(operand.text.str())));
    }
    // With an old value of 4 and step -1, the postfix form gives 4 and the prefix form 3.
    out->setValue(varCvar, Value(postfix ? old : old + step));
    return out;
  }
  // Only var and cvar can be stepped; other types are reported and give an empty result.
  default: fail(ErrorMessages::format(message, typeName(operand), quotedProgramText(operand.text.str()))); return out;
  }
}

}  // namespace vexal::awg
