// Evaluation of the conditionals: if, if/else and the conditional expression,
// decided at run time on a var and at compile time on a const or cvar.
#include "awg/eval/Compiler.h"

#include "awg/backend/ProgramNode.h"
#include "awg/eval/Operands.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/values/IntegerConversion.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <cmath>
#include <cstdlib>
#include <string>

namespace vexal::awg {

using namespace operands;

namespace {

/// Hangs a branch's node chain under the branch node; a branch without result
/// leaves the node with an empty path.
void attachAlternative(ProgramNode& branch, const EvalResults* alternative) {
  if (alternative)
    branch.branches.push_back(alternative->programNodes);
  else
    branch.emptyAlternative = true;
}

/// Takes over a taken branch: its entries, values, node chain and returns.
void takeBranch(EvalResults& r, EvalResults& branch) {
  r.takeAsm(branch);
  r.values = std::move(branch.values);
  r.programNodes = branch.programNodes;
  r.returns = branch.returns;
}

/// A number beyond the 32-bit integers where a construct takes one: a numeric
/// error, with a text that says where.
class ConditionBeyondIntegers : public boost::numeric::bad_numeric_cast {
 public:
  explicit ConditionBeyondIntegers(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

/// Whether the text is a number (a literal, as the compiler writes it, which may be shorter than the
/// program wrote it: the number's own digits say more).
bool isNumberText(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0';
}

}  // namespace

int32_t operands::conditionInteger(const Value& value, std::string_view what, const ResultText* text) {
  try {
    return value.toInt();
  } catch (const boost::numeric::bad_numeric_cast&) {
    const double x = value.toDouble();
    // The condition's text where it says more than its value, and is short enough to show.
    constexpr size_t shownText = 80;
    const bool named = text && text->size() <= shownText && !isNumberText(text->str());
    const std::string shown = std::string(what) + (named ? " (`" + text->str() + "`)" : std::string());
    if (std::isnan(x))
      throw ConditionBeyondIntegers(shown +
                                    " is not a number (nan, as sqrt(-1) gives), which has no 32-bit integer to be "
                                    "taken as: compute it from values for which its functions are defined");
    throw ConditionBeyondIntegers(shown + " is " + numberAsWritten(x) +
                                  ", beyond the 32-bit integers it is taken as (-2147483648 to 4294967295): write "
                                  "one within them, or compare the number (`x != 0`), which gives 1 or 0");
  }
}

EvalResultsPtr Compiler::evaluateLocked(Expression* node, Resources& evaluationScope, Resources& lockedScope) {
  const bool wasLocked = lockedScope.valuesLocked();
  lockedScope.setValuesLocked(true);
  const EvaluatedAnyway anyway(evaluatedAnyway_, true);
  EvalResultsPtr r = evaluate(node, evaluationScope);
  lockedScope.setValuesLocked(wasLocked);
  return r;
}

/// What both if statements start with: the condition, the if element and the
/// join element of the flow graph.
struct Compiler::IfHead {
  EvalResultsPtr condition;
  FlowGraphNode element;
  FlowGraphNode join;
};

bool Compiler::enterIf(Expression* conditionNode, Resources& scope, EvalResults& r, bool dropConditionElement,
                       IfHead& head) {
  head.condition = evaluate(conditionNode, scope.createChild("if-args"));
  if (!head.condition) {
    fail(ErrorMessages::format(38, "if"));
    return false;
  }
  r.text = "if (" + head.condition->text + ")";
  head.element = flowGraph_.makeElement(flowCond, flowCode(r.text), flowScope(scope), currentLine_);
  if (dropConditionElement) flowGraph_.removeElement(head.condition->flowId);
  flowGraph_.closeLink(head.element, false);
  flowGraph_.addElement(head.element);
  head.join = flowGraph_.makeElement(flowJoin, "", flowScope(scope), 0);
  return true;
}

ProgramNode* Compiler::appendBranchEntry(EvalResults& r) {
  Assembler branch = asmCommands_->branchNode();
  ProgramNode* node = branch.node;
  r.programNodes = node;
  r.addAsm(std::move(branch));
  return node;
}

EvalResultsPtr Compiler::evaluateIf(Expression* node, Resources& scope) {
  auto r = newResults();
  Expression* conditionNode = node->child(0);
  const std::string end = scope.makeUniqueLabel("end");
  IfHead head;
  if (!enterIf(conditionNode, scope, *r, true, head)) return r;
  EvalResultsPtr& condition = head.condition;
  const FlowGraphNode& ifElement = head.element;
  const FlowGraphNode& join = head.join;
  Resources& bodyScope = scope.createChild("if");

  bool trueNever = false, falseNever = false;
  const VarType kind = kindOf(*condition);
  if (kind == varVar) {
    flowGraph_.openLink(ifElement, "true", false);
    r->takeAsm(*condition);
    ProgramNode* branchNode = appendBranchEntry(*r);
    branchNode->emptyAlternative = true;  // the path around the body
    r->appendAsm(branchIfFalse(*condition, end));
    r->setFlowId(ifElement.id);
    r->addAsm(asmCommands_->label(scope.makeUniqueLabel("if")));
    bodyScope.markRunTimeDependent(scopeBranch);
    const EvaluatedAnyway anyway(evaluatedAnyway_, true);
    EvalResultsPtr body = evaluateBody(node->child(1), bodyScope.createChild("if-body"));
    if (body) {
      r->takeAsm(*body);
      branchNode->branches.push_back(body->programNodes);
    }
    Assembler endLabel = asmCommands_->label(end);
    endLabel.tag = join.id;
    r->addAsm(std::move(endLabel));
  } else if (isConstant(kind)) {
    const bool taken = conditionInteger(*condition, "the condition of `if`") != 0;
    if (taken)
      if (EvalResultsPtr body = evaluateBody(node->child(1), bodyScope)) takeBranch(*r, *body);
    trueNever = !taken;
    falseNever = taken;
    flowGraph_.openLink(ifElement, "true", trueNever);
  } else {
    error(ErrorMessages::format(38, "if"), lineOf(conditionNode));
  }
  flowGraph_.openLink(ifElement, "false", false);
  flowGraph_.closeLink(join, falseNever);
  flowGraph_.closeLink(join, trueNever);
  flowGraph_.addElement(join);
  flowGraph_.openLink(join, "", false);
  return r;
}

EvalResultsPtr Compiler::evaluateIfElse(Expression* node, Resources& scope) {
  auto r = newResults();
  Expression* conditionNode = node->child(0);
  IfHead head;
  if (!enterIf(conditionNode, scope, *r, false, head)) return r;
  EvalResultsPtr& condition = head.condition;
  const FlowGraphNode& ifElement = head.element;
  const FlowGraphNode& join = head.join;

  const VarType kind = kindOf(*condition);
  if (kind == varVar) {
    flowGraph_.openLink(ifElement, "true", false);
    r->takeAsm(*condition);
    const std::string thenLabel = scope.makeUniqueLabel("if");
    const std::string elseLabel = scope.makeUniqueLabel("else");
    const std::string end = scope.makeUniqueLabel("end");
    ProgramNode* branchNode = appendBranchEntry(*r);
    r->appendAsm(branchIfFalse(*condition, elseLabel));
    r->setFlowId(ifElement.id);
    const EvaluatedAnyway anyway(evaluatedAnyway_, true);
    Resources& thenScope = scope.createChild("if-true");
    thenScope.markRunTimeDependent(scopeBranch);
    EvalResultsPtr thenBranch = evaluateBody(node->child(1), thenScope.createChild("if-true-body"));
    flowGraph_.openLink(ifElement, "false", false);
    Resources& elseScope = scope.createChild("if-false");
    elseScope.markRunTimeDependent(scopeBranch);
    EvalResultsPtr elseBranch = evaluateBody(node->child(2), elseScope.createChild("if-false-body"));

    r->addAsm(asmCommands_->label(thenLabel));
    if (thenBranch) r->takeAsm(*thenBranch);
    attachAlternative(*branchNode, thenBranch.get());
    // The jump over the else branch belongs to the condition's line.
    const int line = asmCommands_->currentLine();
    asmCommands_->setCurrentLine(lineOf(conditionNode));
    r->addAsm(asmCommands_->jmp(end));
    asmCommands_->setCurrentLine(line);
    r->addAsm(asmCommands_->label(elseLabel));
    if (elseBranch) r->takeAsm(*elseBranch);
    attachAlternative(*branchNode, elseBranch.get());
    Assembler endLabel = asmCommands_->label(end);
    endLabel.tag = join.id;
    r->addAsm(std::move(endLabel));
    if (thenBranch && elseBranch) r->returns = thenBranch->returns && elseBranch->returns;
    flowGraph_.closeLink(join, false);
    flowGraph_.closeLink(join, false);
  } else if (isConstant(kind)) {
    // The branch not taken is evaluated first, for its messages only: its code
    // is dropped and it leaves the compile-time values unchanged.
    const bool takeThen = conditionInteger(*condition, "the condition of `if`") != 0;
    Expression* takenNode = node->child(takeThen ? 1 : 2);
    Expression* otherNode = node->child(takeThen ? 2 : 1);
    const char* takenName = takeThen ? "if-true" : "if-false";
    const char* otherName = takeThen ? "if-false" : "if-true";
    flowGraph_.openLink(ifElement, takeThen ? "false" : "true", true);
    EvalResultsPtr other = evaluateLocked(otherNode, scope.createChild(otherName), scope);
    flowGraph_.openLink(ifElement, takeThen ? "true" : "false", false);
    EvalResultsPtr taken = evaluateBody(takenNode, scope.createChild(takenName));
    const bool bothReturn = taken && other && taken->returns && other->returns;
    if (taken) takeBranch(*r, *taken);
    if (checkingDefinition_) r->returns = bothReturn;
    flowGraph_.closeLink(join, false);
    flowGraph_.closeLink(join, true);
  } else {
    error(ErrorMessages::format(38, "if"), lineOf(conditionNode));
  }
  flowGraph_.addElement(join);
  flowGraph_.openLink(join, "", false);
  return r;
}

// Its copy: DirectEvaluation::conditional (DirectEvaluation.cpp).
void Compiler::setConditionalText(EvalResults& r, const Expression* node, const EvalResults& condition,
                                  const ResultText& first, const ResultText& second) {
  if (condition.text.isTextOf(node->child(0)) && first.isTextOf(node->child(1)) && second.isTextOf(node->child(2)))
    setNodeText(r.text, node, condition.text.size() + first.size() + second.size() + pieces::conditionalSize);
  else
    r.text = ResultText(pieces::conditionalOpen) + condition.text + ResultText(pieces::conditionalThen) + first +
             ResultText(pieces::conditionalElse) + second;
}

// Its copy for a condition of numbers: DirectEvaluation::conditional
// (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateConditionalExpression(Expression* node, Resources& scope) {
  auto r = newResults();
  EvalResultsPtr condition = evaluate(node->child(0), scope);
  if (!condition) {
    fail(ErrorMessages::get(31));
    return r;
  }
  flowGraph_.removeElement(condition->flowId);
  ResultText firstText, secondText;
  // `locked`: the operand not taken of a constant condition; `runTime`: either
  // operand of a var condition, whose scope depends on a run-time decision.
  auto operand = [&](int index, const char* scopeName, bool locked, bool runTime) {
    Resources& child = scope.createChild(scopeName);
    if (runTime) child.markRunTimeDependent(scopeBranch);
    const EvaluatedAnyway anyway(evaluatedAnyway_, runTime);
    EvalResultsPtr result =
        locked ? evaluateLocked(node->child(index), child, scope) : evaluate(node->child(index), child);
    if (result) {
      flowGraph_.removeElement(result->flowId);
      (index == 1 ? firstText : secondText) = result->text;
    }
    return result;
  };

  const VarType kind = kindOf(*condition);
  if (kind == varVar) {
    const std::string elseLabel = scope.makeUniqueLabel("else");
    const std::string end = scope.makeUniqueLabel("end");
    r->takeAsm(*condition);
    appendBranchEntry(*r);
    r->appendAsm(branchIfFalse(*condition, elseLabel));
    EvalResultsPtr first = operand(1, "if", false, true);
    EvalResultsPtr second = operand(2, "else", false, true);
    const int reg = scope.allocateRegister();
    // Each operand loads the result register; a constant is taken as an integer.
    auto load = [&](EvalResults* value) {
      VarType t = value ? kindOf(*value) : varNotype;
      if (t == varVar) {
        r->takeAsm(*value);
        r->appendAsm(asmCommands_->addi(reg, registerOf(*value), 0));
      } else if (isConstant(t)) {
        r->appendAsm(asmCommands_->addi(reg, 0, valueOf(*value).toInt()));
      } else {
        fail(ErrorMessages::format(218, varTypeToString(t)));
        return false;
      }
      return true;
    };
    if (!load(first.get())) return newResults();
    r->addAsm(asmCommands_->jmp(end));
    r->addAsm(asmCommands_->label(elseLabel));
    if (!load(second.get())) return newResults();
    r->addAsm(asmCommands_->label(end));
    r->setRegisterValue(varVar, reg);
    setConditionalText(*r, node, *condition, firstText, secondText);
  } else if (isConstant(kind)) {
    // The operand not taken is evaluated first, for its messages only, with the
    // compile-time values locked as for an if/else on a constant.
    const bool takeFirst = conditionInteger(*condition, "the condition of `?:`") != 0;
    operand(takeFirst ? 2 : 1, takeFirst ? "else" : "if", true, false);
    EvalResultsPtr taken = operand(takeFirst ? 1 : 2, takeFirst ? "if" : "else", false, false);
    if (taken && isVar(*taken)) {
      r->takeAsm(*taken);
      const int reg = scope.allocateRegister();
      r->appendAsm(asmCommands_->addi(reg, registerOf(*taken), 0));
      r->setRegisterValue(varVar, reg);
    } else if (taken && taken->hasSingleValue()) {
      r->setValue(taken->values.front());
    }
    if (taken) setConditionalText(*r, node, *condition, firstText, secondText);
  } else {
    fail(ErrorMessages::get(31));
  }
  addFlowElement(*r, flowInst, flowScope(scope), currentLine_);
  return r;
}

}  // namespace vexal::awg
