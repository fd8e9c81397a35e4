// Evaluation of the loop statements: while, do-while, for and repeat, as
// run-time loops or unrolled at compile time.
#include "awg/eval/Compiler.h"

#include "awg/backend/ProgramNode.h"
#include "awg/eval/DirectEvaluation.h"
#include "awg/eval/Operands.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"

#include <cstdio>
#include <optional>
#include <type_traits>

namespace vexal::awg {

using namespace operands;

namespace {

/// Collects the program-node chains of unrolled iterations into one chain,
/// each hung behind the last node so far, without walking earlier chains again.
class NodeChain {
 public:
  void append(ProgramNode* chain) {
    if (!chain) return;
    if (!head_)
      head_ = chain;
    else
      tail_->next = chain;
    tail_ = lastNode(chain);
  }
  ProgramNode* head() const { return head_; }

 private:
  ProgramNode* head_ = nullptr;
  ProgramNode* tail_ = nullptr;
};

/// Tags the entries [first, last) of `loop`, which close an iteration (the
/// step, the count, the test and the branch back), with the loop's element:
/// the timing analysis then sees the body end where they start and leaves
/// the loop from its element, along the link that leaves it.
void tagClosingEntries(EvalResults& loop, size_t first, size_t last, int32_t element) {
  for (size_t k = first; k < last; ++k) loop.asmList[k].tag = element;
}

/// A compile-time condition that still holds: `exactZero` compares the number
/// with 0 as a double, otherwise its integer conversion is tested.
bool conditionHolds(const EvalResults& condition, bool exactZero) {
  if (!condition.hasSingleValue() || !isConstant(condition)) return false;  // the failing expression was reported
  const Value& v = valueOf(condition);
  return exactZero ? v.toDouble() != 0 : conditionInteger(condition, "the condition of `while`") != 0;
}

}  // namespace

/// The state of an unrolled loop: its result, the node chain of its
/// iterations, whether the last body returned, and the flow graph suspended
/// from the first iteration on (so that the graph shows the loop once).
struct Compiler::Unrolled {
  EvalResults& result;
  FlowGraphSuspension suspension;
  NodeChain chain;
  bool lastReturns = false;

  Unrolled(EvalResults& loopResult, FlowGraph& graph) : result(loopResult), suspension(graph, false) {}
  /// Gives the loop's result the iterations' node chain and the last returns.
  void finish() {
    result.programNodes = chain.head();
    result.returns = lastReturns;
  }
};

bool Compiler::unrollOnce(Expression* body, Resources& loopScope, Unrolled& loop) {
  ++unrolledBodies_;
  const size_t scopesBefore = loopScope.childCount();
  bool done = false;
  EvalResultsPtr iteration = evaluateIteration(body, loopScope.createChild("unroll"), done);
  releaseScopes(loopScope, scopesBefore);
  direct_->endIteration(done);
  if (done) {
    loop.lastReturns = false;
    return false;
  }
  loop.lastReturns = iteration && iteration->returns;
  if (!iteration) return false;
  loop.result.takeAsm(*iteration);
  loop.chain.append(iteration->programNodes);
  if (iteration->returns)  // the rest of the loop is never reached
    loop.result.setValue(varConst, iteration->lastValue());
  return iteration->returns;
}

EvalResultsPtr Compiler::evaluateIteration(Expression* body, Resources& scope, bool& done) {
  done = false;
  // A list of operators (assignments, declarations of a value among them):
  // its statements go the direct way, each, as far as it takes them.
  if (!body || body->type != eSTMTLIST || body->children.empty() || !direct_->active())
    return evaluateBody(body, scope);
  const DirectEvaluation::ListShape& shape = direct_->shapeOf(body);
  if (!shape.operators) return evaluateBody(body, scope);
  // evaluateBody of the list: its step, its level and its line, its
  // statements, the charge for its text (its node's while each statement's
  // text is its node's). The last value given is in outcomes[latest]; the
  // next statement goes into the other slot, which one given back may have
  // left half written. An element written (in a list that writes any) gives
  // no value and leaves the last where it is.
  const auto statements = [&](auto writes) -> EvalResultsPtr {
    enterNode(body);
    direct_->beginIteration(givingBack_ && mayGiveBack_);
    DirectEvaluation::Outcome outcomes[2];
    outcomes[0].valuelessTaken = outcomes[1].valuelessTaken = writes;
    size_t latest = 0;
    bool valueGiven = false;
    size_t text = 0;
    const size_t count = body->children.size();
    for (size_t i = 0; i < count; ++i) {
      DirectEvaluation::Outcome& outcome = outcomes[latest ^ 1];
      if (!direct_->evaluateStatement(body->children[i], scope, outcome)) {
        // The rest the general way, after the statements done.
        direct_->endIteration(false);
        std::optional<EvalResultValue> before;
        if (writes ? valueGiven : i > 0) {
          DirectEvaluation::Outcome& last = outcomes[latest];
          before.emplace(EvalResultValue{last.type, last.kind, std::move(last.value), -1});
        }
        EvalResultsPtr rest = evaluateStatementList(body, scope, i, text, before ? &*before : nullptr);
        if (rest) budget_.spend(workRates::textCopy, rest->text.size());
        --depth_;
        return rest;
      }
      if (writes && outcome.valueless) {
        outcome.valueless = false;
      } else {
        latest ^= 1;
        valueGiven = true;
      }
      text += operands::pieces::separatorBefore(i) + outcome.text;
    }
    budget_.spend(workRates::textCopy, text);
    --depth_;
    ++iterationsEvaluatedDirectly_;
    done = true;
    return nullptr;
  };
  return shape.writes ? statements(std::true_type{}) : statements(std::false_type{});
}

Compiler::LoopTest Compiler::evaluateLoopPart(Expression* node, Resources& scope, bool exactZero) {
  DirectEvaluation::Outcome outcome;
  if (direct_->evaluateAlone(node, scope, outcome)) {
    ++loopTestsEvaluatedDirectly_;
    return {true, exactZero ? outcome.value.toDouble() != 0
                            : conditionInteger(outcome.value, "the condition of `while`", nullptr) != 0};
  }
  EvalResultsPtr result = evaluate(node, scope);
  return {result != nullptr, result && conditionHolds(*result, exactZero)};
}

Compiler::LoopReach Compiler::loopReach(const EvalResults& condition, bool unguarded) {
  if (unguarded) return LoopReach::bodyOnly;
  return isVar(condition) ? LoopReach::bodyAndAfter : LoopReach::afterOnly;
}

EvalResultsPtr Compiler::evaluateLoopBody(Expression* body, Resources& scope, LoopReach reach) {
  EvalResultsPtr result = reach == LoopReach::afterOnly ? evaluate(body, scope) : evaluateBody(body, scope);
  if (reach == LoopReach::bodyOnly && committed_) mayBeUnreachable_ = true;
  return result;
}

ProgramNode* Compiler::appendLoopEntry(EvalResults& loop, bool alwaysEntered) {
  Assembler entry = asmCommands_->loopNode();
  entry.node->alwaysEntered = alwaysEntered;
  ProgramNode* node = entry.node;
  loop.programNodes = node;
  loop.addAsm(std::move(entry));
  return node;
}

FlowGraphNode Compiler::enterFlowElement(FlowElementType type, const ResultText& text, std::string_view scopeName,
                                         const char* linkLabel) {
  FlowGraphNode element = flowGraph_.makeElement(type, flowCode(text), scopeName, currentLine_);
  flowGraph_.closeLink(element, false);
  flowGraph_.addElement(element);
  flowGraph_.openLink(element, linkLabel, false);
  return element;
}

AsmList Compiler::branchIfFalse(const EvalResults& condition, const std::string& label) {
  return branchOn(condition, label, false);
}

AsmList Compiler::branchIfTrue(const EvalResults& condition, const std::string& label) {
  return branchOn(condition, label, true);
}

AsmList Compiler::branchOn(const EvalResults& condition, const std::string& label, bool onTrue) {
  if (condition.values.empty()) return {};
  VarType t = kindOf(condition);
  if (t == varVar)
    return {onTrue ? asmCommands_->brnz(registerOf(condition), label)
                   : asmCommands_->brz(registerOf(condition), label)};
  if (isConstant(t)) {
    if ((conditionInteger(condition, "the condition of a loop") != 0) == onTrue) return {asmCommands_->jmp(label)};
    return {};
  }
  fail(ErrorMessages::get(121));
  return {};
}

/// Marks the evaluation of a loop whose body is evaluated more than once at
/// compile time (unrolled, or probed and then evaluated again): the loops it
/// holds belong to the nest of the outermost such loop.
class Compiler::UnrollNest {
 public:
  /// From the line the loop's header starts on.
  UnrollNest(Compiler& compiler, const Expression* loop)
      : compiler_(compiler),
        repetition_(compiler, compiler.tree_ ? compiler.tree_->firstLine(loop) : compiler.currentLine_) {
    if (compiler_.nestDepth_++ == 0) compiler_.nestStart_ = compiler_.unrolledBodies_;
  }
  ~UnrollNest() { --compiler_.nestDepth_; }
  UnrollNest(const UnrollNest&) = delete;
  UnrollNest& operator=(const UnrollNest&) = delete;

 private:
  Compiler& compiler_;
  Repetition repetition_;
};

bool Compiler::unrollLimitReached() {
  // Each loop is bounded by the limit, their product is not: the bodies of a
  // whole nest, from its outermost loop in, count against one limit. A loop
  // alone unrolls limit + 1 bodies; the check after each body compares the
  // number of bodies before it with the limit, so a longer loop ends with the
  // message after body limit + 2.
  const uint64_t bodies = unrolledBodies_ - nestStart_;
  if (bodies == 0 || bodies - 1 <= config_.unrollLimit) return false;
  // The loops around the one that reported stop with it, without a message of their own.
  if (overrunReportedAt_ <= nestStart_) {
    fail(ErrorMessages::get(118));
    overrunReportedAt_ = unrolledBodies_;
  }
  return true;
}

EvalResultsPtr Compiler::evaluateWhile(Expression* node, Resources& scope) {
  auto r = newResults();
  Resources& loopScope = scope.createChild("while");
  Expression* conditionNode = node->child(0);
  Expression* bodyNode = node->child(1);
  EvalResultsPtr condition = evaluate(conditionNode, loopScope);
  if (!condition) {
    fail(ErrorMessages::format(38, "while"));
    return r;
  }
  const std::string top = scope.makeUniqueLabel("while");
  r->addAsm(asmCommands_->label(top));
  r->takeAsm(*condition);
  r->text = "while (" + condition->text + ")";
  FlowGraphNode element = enterFlowElement(flowCond, r->text, flowScope(scope), "true");

  if (kindOf(*condition) != varCvar) {
    const std::string loop = scope.makeUniqueLabel("loop");
    const std::string end = scope.makeUniqueLabel("end");
    AsmList guard = branchIfFalse(*condition, end);
    const bool unguarded = guard.empty();
    const LoopReach reach = loopReach(*condition, unguarded);
    r->appendAsm(std::move(guard));
    r->setFlowId(element.id);
    ProgramNode* loopNode = appendLoopEntry(*r, unguarded);
    r->addAsm(asmCommands_->label(loop));
    loopScope.markRunTimeDependent(scopeLoop);
    EvalResultsPtr body = evaluateLoopBody(bodyNode, loopScope.createChild("while-body"), reach);
    if (body) r->takeAsm(*body);
    r->addAsm(asmCommands_->jmp(top));
    tagClosingEntries(*r, r->asmList.size() - 1, r->asmList.size(), element.id);
    r->addAsm(asmCommands_->label(end));
    appendToBodyTakingId(loopNode, condition->programNodes);
    if (body) appendToBody(loopNode, body->programNodes);
    r->returns = body && body->returns;
  } else {
    UnrollNest nest(*this, node);
    Unrolled loop(*r, flowGraph_);
    bool holds = conditionHolds(*condition, false);
    while (holds) {
      if (unrollOnce(bodyNode, loopScope, loop)) break;
      const LoopTest test = evaluateLoopPart(conditionNode, loopScope, false);
      if (!test.given) {
        error(ErrorMessages::format(38, "while"), lineOf(conditionNode));
        return r;
      }
      holds = test.holds;
      if (unrollLimitReached()) return r;
      loop.suspension.begin();
    }
    loop.finish();
  }
  flowGraph_.closeLink(element, false);
  flowGraph_.openLink(element, "false", false);
  return r;
}

EvalResultsPtr Compiler::evaluateDoWhile(Expression* node, Resources& scope) {
  auto r = newResults();
  Expression* bodyNode = node->child(0);
  Expression* conditionNode = node->child(1);
  const std::string top = scope.makeUniqueLabel("do");
  const std::string test = scope.makeUniqueLabel("while");
  const std::string end = scope.makeUniqueLabel("end");
  r->addAsm(asmCommands_->label(top));
  FlowGraphNode doElement = enterFlowElement(flowInst, "do", flowScope(scope), "");
  // The branch back comes to the "do" element.
  r->setFlowId(doElement.id);

  Resources& loopScope = scope.createChild("dowhile");
  loopScope.setValuesLocked(true);
  EvalResultsPtr first = evaluate(conditionNode, loopScope);
  if (!first) {
    fail(ErrorMessages::format(38, "do/while"));
    return r;
  }
  // The test runs after the body, as part of the closing element: its own
  // element would stand between "do" and the body.
  flowGraph_.removeElement(first->flowId);
  const bool runTime = kindOf(*first) != varCvar;
  if (runTime) loopScope.markRunTimeDependent(scopeLoop);
  std::optional<UnrollNest> nest;
  if (!runTime) nest.emplace(*this, node);
  loopScope.setValuesLocked(false);

  EvalResultsPtr body = evaluateBody(bodyNode, loopScope.createChild("dowhile-body"));
  if (body) r->takeAsm(*body);
  // The condition as it stands after the first pass through the body.
  EvalResultsPtr last = evaluate(conditionNode, loopScope);
  r->addAsm(asmCommands_->label(test));

  // Where the test and the branch back lie in the loop's entries.
  size_t conditionFrom = 0, conditionTo = 0;
  if (runTime) {
    conditionFrom = r->asmList.size();
    r->takeAsm(*first);
    ProgramNode* loopNode = appendLoopEntry(*r, true);
    AsmList back = branchIfTrue(*first, top);
    // A branch back on a constant is a jump: the loop never ends.
    if (committed_ && !back.empty() && !isVar(*first)) mayBeUnreachable_ = true;
    r->appendAsm(std::move(back));
    conditionTo = r->asmList.size();
    r->addAsm(asmCommands_->label(end));
    appendToBodyTakingId(loopNode, first->programNodes);
    if (body) appendToBody(loopNode, body->programNodes);
    r->returns = body && body->returns;
  } else {
    Unrolled loop(*r, flowGraph_);
    if (body) {
      loop.chain.append(body->programNodes);
      loop.lastReturns = body->returns;
      if (body->returns) r->setValue(varConst, body->lastValue());
    }
    // An unrolled do-while ends after its first body when the condition no
    // longer holds then; it is not unrolled a second time regardless.
    bool again = !loop.lastReturns && last && conditionHolds(*last, true);
    while (again) {
      if (unrollOnce(bodyNode, loopScope, loop)) break;
      last = evaluate(conditionNode, loopScope);
      if (!last) {
        fail(ErrorMessages::format(38, "do/while"));
        return r;
      }
      if (unrollLimitReached()) return r;
      loop.suspension.begin();
      again = conditionHolds(*last, true);
    }
    loop.finish();
  }

  const EvalResults& condition = last ? *last : *first;
  r->text = "while (" + condition.text + ")";
  flowGraph_.removeElement(condition.flowId);
  FlowGraphNode whileElement = enterFlowElement(flowCond, r->text, flowScope(scope), "true");
  // The test runs after the body, as part of the closing element (the
  // element of its first evaluation stands before the body).
  tagClosingEntries(*r, conditionFrom, conditionTo, whileElement.id);
  flowGraph_.closeLink(doElement, false);  // the "true" link returns to the "do" element
  flowGraph_.openLink(whileElement, "false", false);
  return r;
}

EvalResultsPtr Compiler::evaluateFor(Expression* node, Resources& scope) {
  auto r = newResults();
  Expression* initNode = node->child(0);
  Expression* conditionNode = node->child(1);
  Expression* stepNode = node->child(2);
  Expression* bodyNode = node->child(3);
  Resources& loopScope = scope.createChild("for");
  // The initialisation, condition and step as parts of the loop: their own
  // flow-graph elements go, and an absent part is an empty result.
  auto part = [&](Expression* partNode, bool hasFlow) {
    EvalResultsPtr result = evaluate(partNode, loopScope);
    if (!result) return newResults();
    flowGraph_.removeElement(result->flowId);
    if (!hasFlow) result->setFlowId(-1);
    return result;
  };

  EvalResultsPtr init = part(initNode, true);
  r->takeAsm(*init);
  const std::string top = scope.makeUniqueLabel("for");
  r->addAsm(asmCommands_->label(top));
  const bool hasCondition = conditionNode != nullptr;
  EvalResultsPtr condition = part(conditionNode, true);
  EvalResultsPtr step = part(stepNode, false);
  r->text = "for (" + init->text + "; " + condition->text + "; " + step->text + ")";
  FlowGraphNode element = enterFlowElement(flowCond, r->text, flowScope(scope), "true");
  r->setFlowId(element.id);

  if (kindOf(*condition) != varCvar) {
    const std::string bodyLabel = scope.makeUniqueLabel("body");
    const std::string end = scope.makeUniqueLabel("end");
    // The condition's own element is gone: its code runs as part of the loop's.
    condition->setFlowId(element.id);
    r->takeAsm(*condition);
    AsmList guard = branchIfFalse(*condition, end);
    const bool unguarded = !hasCondition || guard.empty();
    const LoopReach reach = loopReach(*condition, unguarded);
    r->appendAsm(std::move(guard));
    r->addAsm(asmCommands_->label(bodyLabel));
    loopScope.markRunTimeDependent(scopeLoop);
    ProgramNode* loopNode = appendLoopEntry(*r, unguarded);
    EvalResultsPtr body = evaluateLoopBody(bodyNode, loopScope.createChild("for-body"), reach);
    if (body) r->takeAsm(*body);
    const size_t closing = r->asmList.size();
    r->takeAsm(*step);
    r->addAsm(asmCommands_->jmp(top));
    tagClosingEntries(*r, closing, r->asmList.size(), element.id);
    r->addAsm(asmCommands_->label(end));
    for (const EvalResults* attached : {init.get(), condition.get(), step.get()})
      appendToBodyTakingId(loopNode, attached->programNodes);
    if (body) appendToBody(loopNode, body->programNodes);
    r->returns = body && body->returns;
  } else {
    // The initialisation is run again in a fresh scope; its code and the
    // label emitted so far are not part of an unrolled loop.
    r->asmList.clear();
    UnrollNest nest(*this, node);
    Resources& unrollScope = scope.createChild("for");
    evaluate(initNode, unrollScope);
    Unrolled loop(*r, flowGraph_);
    bool holds = conditionHolds(*condition, true);
    while (holds) {
      if (unrollOnce(bodyNode, unrollScope, loop)) break;
      evaluateLoopPart(stepNode, unrollScope, true);
      if (unrollLimitReached()) return r;
      const LoopTest test = evaluateLoopPart(conditionNode, unrollScope, true);
      if (!test.given) return r;
      holds = test.holds;
      loop.suspension.begin();
    }
    loop.finish();
  }
  flowGraph_.closeLink(element, false);
  flowGraph_.openLink(element, "false", false);
  return r;
}

EvalResultsPtr Compiler::evaluateRepeat(Expression* node, Resources& scope) {
  Expression* bodyNode = node->child(1);
  Resources& loopScope = scope.createChild("repeat");
  EvalResultsPtr count = evaluate(node->child(0), loopScope);
  if (!count) {
    fail(ErrorMessages::format(38, "repeat"));
    return newResults();
  }
  const VarType countKind = kindOf(*count);
  // Only a register or a compile-time number can count: any other count would
  // leave the counter register unset and the loop running on whatever it holds.
  if (countKind != varVar && !isConstant(countKind)) {
    fail(ErrorMessages::format(38, "repeat"));
    return newResults();
  }
  if (isConstant(countKind)) {
    // A count past the largest whole number of the sequencer's counter would
    // turn negative as one; it is refused for what it is.
    constexpr double largestCount = 2147483647;
    const double number = valueOf(*count).toDouble();
    if (number > largestCount) {
      char given[32];
      std::snprintf(given, sizeof given, "%.17g", number);
      fail("repeat accepts at most " + std::to_string(static_cast<int64_t>(largestCount)) + " repetitions, " + given +
           " given; nest repeat loops for more");
      return newResults();
    }
    if (valueOf(*count).toInt() < 0) {
      fail(ErrorMessages::get(177));
      return newResults();
    }
  }
  auto r = newResults();
  r->takeAsm(*count);
  r->text = "repeat(" + count->text + ")";
  flowGraph_.removeElement(count->flowId);
  FlowGraphNode element = enterFlowElement(flowCond, r->text, flowScope(scope), "repeat");

  const int counter = scope.allocateRegister();
  bool guard = true;
  bool unroll = false;
  std::optional<UnrollNest> nest;
  if (isConstant(countKind)) {
    // The body is probed or unrolled: it may be evaluated several times.
    nest.emplace(*this, node);
    const uint32_t n = valueOf(*count).toUint();
    if (n <= 1) {
      unroll = true;
    } else if (n <= config_.unrollLimit) {
      // A body that emits no instructions (it only changes compile-time
      // values) is unrolled; the probe leaves those values unchanged. Counts
      // above the limit are not probed.
      const int line = currentLine_;
      loopScope.setValuesLocked(true);
      EvalResultsPtr probe;
      {
        // The probe's code is never used: neither are its flow-graph elements.
        FlowGraphSuspension suspension(flowGraph_);
        // The probe is evaluated work like an unrolled body: nested repeats
        // probe their bodies again, and each probe counts.
        ++unrolledBodies_;
        const size_t scopesBefore = loopScope.childCount();
        probe = evaluate(bodyNode, loopScope.createChild("maybe_unroll"));
        releaseScopes(loopScope, scopesBefore);
      }
      loopScope.setValuesLocked(false);
      setLine(line);
      if (unrollLimitReached()) return r;
      unroll = !probe || probe->asmList.empty();
    }
    if (!unroll) {
      guard = false;
      r->appendAsm(asmCommands_->addi(counter, 0, Value(n)));
    }
  } else {
    r->appendAsm(asmCommands_->addi(counter, registerOf(*count), 0));
  }

  if (unroll) {
    Unrolled loop(*r, flowGraph_);
    for (int remaining = valueOf(*count).toInt(); remaining > 0; --remaining) {
      if (unrollOnce(bodyNode, loopScope, loop)) break;
      // The count is within the limit; the loops in the body may not be.
      if (unrollLimitReached()) return r;
      loop.suspension.begin();
    }
    loop.finish();
  } else {
    const std::string loop = scope.makeUniqueLabel("loop");
    std::string end;
    if (guard) {
      end = scope.makeUniqueLabel("end");
      r->addAsm(asmCommands_->brz(counter, end));  // a zero count skips the loop
    }
    r->addAsm(asmCommands_->label(loop));
    ProgramNode* loopNode = appendLoopEntry(*r, !guard);
    r->setFlowId(element.id);
    loopScope.markRunTimeDependent(scopeLoop);
    EvalResultsPtr body = evaluateBody(bodyNode, loopScope);
    if (body) {
      r->takeAsm(*body);
      r->setValue(varConst, body->lastValue());
    }
    r->returns = body && body->returns;
    const size_t closing = r->asmList.size();
    r->appendAsm(asmCommands_->addi(counter, counter, -1));
    r->addAsm(asmCommands_->brgz(counter, loop));
    tagClosingEntries(*r, closing, r->asmList.size(), element.id);
    if (guard) r->addAsm(asmCommands_->label(end));
    appendToBodyTakingId(loopNode, count->programNodes);
    if (body) appendToBody(loopNode, body->programNodes);
  }
  flowGraph_.closeLink(element, false);
  flowGraph_.openLink(element, "done", false);
  return r;
}

}  // namespace vexal::awg
