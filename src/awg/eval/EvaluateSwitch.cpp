// Evaluation of the switch statement: a run-time dispatch chain on a var, a
// compile-time selection on a const or cvar.
#include "awg/eval/Compiler.h"

#include "awg/backend/ProgramNode.h"
#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"

#include <boost/throw_exception.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <utility>

namespace vexal::awg {

using namespace operands;

/// The state of one walk through a switch body: its flow-graph elements, the
/// switch expression's result and the cases found so far, in source order.
struct Compiler::SwitchWalk {
  FlowGraphNode switchElement;
  FlowGraphNode join;
  const EvalResults& value;
  bool runTime;
  /// A case of a constant switch was taken (a later default is not).
  bool matched = false;
  /// One result per case label: its value (none for default), the code and
  /// node chain of its branch and whether the branch returns.
  std::vector<EvalResultsPtr> cases;
  /// The values of the cases so far, and whether a default came: each case is
  /// checked against them at once, however many cases the switch has.
  boost::unordered_flat_set<int32_t> values{};
  bool defaultSeen = false;
};

namespace {

bool isDefaultCase(const EvalResults& c) { return c.values.empty(); }

}  // namespace

EvalResultsPtr Compiler::evaluateCase(Expression* node, Resources& scope, SwitchWalk& walk) {
  auto c = newResults();
  std::string label = "default";
  if (Expression* valueNode = node->child(0)) {
    EvalResultsPtr value = evaluate(valueNode, scope);
    if (!value || kindOf(*value) != varConst) BOOST_THROW_EXCEPTION(CompilerException(ErrorMessages::get(23)));
    const double number = valueOf(*value).toDouble();
    const int integer = conditionInteger(*value, "the value of `case`");
    if (number != integer) warning(ErrorMessages::format(28, number, integer));
    if (integer < 0) BOOST_THROW_EXCEPTION(CompilerException(ErrorMessages::format(27, integer)));
    flowGraph_.removeElement(value->flowId);
    c->setValue(value->values.front());
    label = "case " + valueOf(*value).toString();
  }
  // The link is opened once the value is known, so that it carries its label
  // from the start.
  flowGraph_.openLink(walk.switchElement, label, false);
  return c;
}

void Compiler::addCase(Expression* node, Resources& scope, SwitchWalk& walk) {
  EvalResultsPtr c = evaluateCase(node, scope, walk);
  const int line = lineOf(node);
  budget_.spend(workRates::caseCheck, 1);
  if (isDefaultCase(*c)) {
    if (std::exchange(walk.defaultSeen, true)) error(ErrorMessages::get(25), line);
  } else if (isConstant(*c)) {
    const int32_t value = valueOf(*c).toInt();
    if (!walk.values.insert(value).second) error(ErrorMessages::format(24, value), line);
  }
  bool taken = walk.runTime;
  if (!walk.runTime) {
    if (isDefaultCase(*c))
      taken = !walk.matched;
    else
      taken = valueOf(*c).toInt() == valueOf(walk.value).toInt();
    walk.matched = walk.matched || taken;
  }
  const bool wasLocked = scope.valuesLocked();
  if (taken) scope.setValuesLocked(false);
  // A case not taken is evaluated for its messages only: its code is dropped.
  const EvaluatedAnyway anyway(evaluatedAnyway_, walk.runTime || !taken);
  EvalResultsPtr statement = walk.runTime ? evaluateBody(node->child(1), scope) : evaluate(node->child(1), scope);
  scope.setValuesLocked(wasLocked);
  if (statement) {
    if (taken) {
      c->takeAsm(*statement);
      c->programNodes = statement->programNodes;
    }
    c->returns = statement->returns;
  }
  walk.cases.push_back(std::move(c));
}

void Compiler::walkSwitchBody(Expression* body, Resources& scope, SwitchWalk& walk) {
  auto addReported = [&](Expression* caseNode) {
    try {
      addCase(caseNode, scope, walk);
    } catch (const CompilerException& e) {
      fail(e.what());
    }
  };
  if (body->type != eSTMTLIST) {
    if (body->type == eCOMMAND && body->command == eCASE)
      addReported(body);
    else
      fail(ErrorMessages::get(26));
    return;
  }
  for (Expression* child : body->children) {
    if (child && child->type == eCOMMAND && child->command == eCASE) {
      if (!walk.cases.empty()) flowGraph_.closeLink(walk.join, false);
      addReported(child);
      continue;
    }
    if (walk.cases.empty()) {
      fail(ErrorMessages::get(26));
      return;
    }
    const EvaluatedAnyway anyway(evaluatedAnyway_, walk.runTime || scope.valuesLocked());
    EvalResultsPtr statement = walk.runTime ? evaluateBody(child, scope) : evaluate(child, scope);
    if (!statement) continue;
    EvalResults& last = *walk.cases.back();
    last.takeAsm(*statement);
    last.appendNodes(statement->programNodes);
    last.returns = last.returns && statement->returns;
  }
}

EvalResultsPtr Compiler::evaluateSwitch(Expression* node, Resources& scope) {
  auto r = newResults();
  Resources& switchScope = scope.createChild("switch");
  EvalResultsPtr value = evaluate(node->child(0), switchScope);
  if (!value) {
    fail(ErrorMessages::format(38, "switch"));
    return r;
  }
  r->text = "switch (" + value->text + ")";
  FlowGraphNode switchElement = flowGraph_.makeElement(flowCond, flowCode(r->text), flowScope(scope), currentLine_);
  flowGraph_.addElement(switchElement);
  flowGraph_.closeLink(switchElement, false);
  FlowGraphNode join = flowGraph_.makeElement(flowJoin, "", flowScope(scope), 0);
  Expression* body = node->child(1);
  SwitchWalk walk{switchElement, join, *value, isVar(*value), false, {}, {}, false};

  if (!walk.runTime && !isConstant(*value)) {
    fail(ErrorMessages::format(38, "switch"));
    flowGraph_.openLink(join, "", false);
    flowGraph_.addElement(join);
    return r;
  }
  // Each case compares its value with the switch's as a 32-bit integer.
  if (!walk.runTime) conditionInteger(*value, "the value of `switch`");
  // A var switch branches at run time; a constant one keeps the compile-time
  // values of the cases it does not take.
  if (walk.runTime)
    switchScope.markRunTimeDependent(scopeBranch);
  else
    switchScope.setValuesLocked(true);
  if (!body) {
    warning(ErrorMessages::get(204));
    return r;
  }
  walkSwitchBody(body, switchScope, walk);
  flowGraph_.closeLink(join, false);

  if (walk.runTime) {
    r->takeAsm(*value);
    r->setFlowId(switchElement.id);
    ProgramNode* branchNode = appendBranchEntry(*r);
    branchNode->emptyAlternative = true;  // until a default covers every value

    // The dispatch runs through one compare-and-branch pair per case; the wait
    // at the head of every branch makes each path take as long as the longest.
    AsmList dispatch;
    const int cycles = opcodeCycles(opcodeOf("brz")) + opcodeCycles(opcodeOf("addi"));
    const int waitCycles = cycles * (static_cast<int>(walk.cases.size()) + 1) - 4;
    const int waitRegister = switchScope.allocateRegister();
    auto append = [](AsmList& to, AsmList entries) {
      to.insert(to.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    };
    append(dispatch, asmCommands_->addi(waitRegister, 0, waitCycles));
    dispatch.push_back(asmCommands_->suser(waitRegister, 26));
    r->returns = true;
    const Value waitTrigger = switchScope.readConst("AWG_WAIT_TRIGGER", true).value;
    auto branchHead = [&](AsmList& code) {
      int reg = switchScope.allocateRegister();
      append(code, asmCommands_->addi(reg, 0, waitTrigger));
      code.push_back(asmCommands_->wtrig(reg, reg));
    };
    const std::string end = switchScope.makeUniqueLabel("end");
    AsmList branches, defaultCode;
    bool hasDefault = false, defaultReturns = false;
    for (auto& c : walk.cases) {
      if (isDefaultCase(*c)) {
        hasDefault = true;
        branchNode->emptyAlternative = false;
        branchHead(defaultCode);
        append(defaultCode, std::move(c->asmList));
        defaultCode.push_back(asmCommands_->jmp(end, true));
        branchNode->branches.push_back(c->programNodes);
        defaultReturns = c->returns;
        continue;
      }
      if (!isConstant(*c)) {
        fail(ErrorMessages::get(23));
        continue;
      }
      const std::string caseLabel = switchScope.makeUniqueLabel("case");
      int test = switchScope.allocateRegister();
      append(dispatch, asmCommands_->addi(test, registerOf(*value), Value(-static_cast<double>(valueOf(*c).toInt()))));
      dispatch.push_back(asmCommands_->brz(test, caseLabel, false));
      branches.push_back(asmCommands_->label(caseLabel));
      branchHead(branches);
      append(branches, std::move(c->asmList));
      branches.push_back(asmCommands_->jmp(end, true));
      branchNode->branches.push_back(c->programNodes);
      r->returns = r->returns && c->returns;
    }
    dispatch.push_back(asmCommands_->nop());
    std::string defaultLabel;
    if (hasDefault) defaultLabel = switchScope.makeUniqueLabel("default");
    dispatch.push_back(asmCommands_->jmp(hasDefault ? defaultLabel : end, false));
    r->appendAsm(std::move(dispatch));
    r->appendAsm(std::move(branches));
    if (hasDefault) {
      r->addAsm(asmCommands_->label(defaultLabel));
      r->appendAsm(std::move(defaultCode));
    }
    r->addAsm(asmCommands_->label(end));
    r->returns = r->returns && hasDefault && defaultReturns;
  } else {
    switchScope.setValuesLocked(false);

    r->returns = checkingDefinition_;
    EvalResults *selected = nullptr, *defaultCase = nullptr;
    for (auto& c : walk.cases) {
      if (isDefaultCase(*c)) {
        defaultCase = c.get();
        continue;
      }
      if (valueOf(*c) == valueOf(*value)) selected = c.get();
      r->returns = r->returns && c->returns;
    }
    EvalResults* chosen = selected ? selected : defaultCase;
    if (chosen) {
      r->takeAsm(*chosen);
      if (chosen->returns) {
        r->setValue(switchScope.getReturnValue());
        if (!checkingDefinition_) {
          r->returns = true;
          return r;
        }
      }
      r->programNodes = chosen->programNodes;
    }
    if (checkingDefinition_) r->returns = r->returns && defaultCase && defaultCase->returns;
  }
  flowGraph_.openLink(join, "", false);
  flowGraph_.addElement(join);
  return r;
}

}  // namespace vexal::awg
