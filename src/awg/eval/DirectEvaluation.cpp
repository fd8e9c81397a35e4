// Assignments of compile-time numbers evaluated without the general dispatch.
#include "awg/eval/DirectEvaluation.h"

#include "awg/builtins/CustomFunctions.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/Operands.h"
#include "awg/math/MathCompiler.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <charconv>
#include <exception>
#include <string_view>

namespace vexal::awg {

using namespace operands;

namespace {

/// Departures after which an assignment is left to the general evaluation.
constexpr uint32_t triesAfterDeparture = 2;

/// Calls with this many arguments hold their values against the budget.
constexpr size_t heldArgumentCount = 16;

bool isNumber(VarType type) { return type == varConst || type == varCvar; }

/// Nodes a table of what was found for them keeps at most: a program of more
/// such nodes starts the table afresh, so that it takes at most a few
/// megabytes, besides the tree, however large the program.
constexpr size_t tableEntries = size_t{1} << 16;

/// The entry of the node in one of those tables.
template <typename Table>
typename Table::mapped_type& entryOf(Table& table, const Expression* node) {
  if (table.size() >= tableEntries && !table.contains(node)) table.clear();
  return table[node];
}

/// Whether the statement declares a cvar of a value: `cvar t = value;`.
bool declaresCvar(const Expression* statement) {
  return statement && statement->type == eOPERATOR && statement->op == opAssign && statement->varType == varCvar &&
         statement->child(0) && statement->child(0)->type == eVARIABLE && statement->child(1);
}

/// The cvars of a function's body found by comparing names with those before
/// them: past this many, by their name's key in the body's own index.
constexpr size_t comparedLocalCount = 8;

/// The return statement of a value that ends the user function's body: the
/// body alone, or the last statement of a list whose statements before it
/// declare cvars.
Expression* returnStatement(const Resources::Function& function) {
  Expression* statement = function.body;
  if (statement && statement->type == eSTMTLIST) {
    const ChildList& statements = statement->children;
    if (statements.empty()) return nullptr;
    for (size_t k = 0; k + 1 < statements.size(); ++k)
      if (!declaresCvar(statements[k])) return nullptr;
    statement = statements.back();
  }
  if (!statement || statement->type != eCOMMAND || statement->command != eRETURN || !statement->child(0))
    return nullptr;
  return statement;
}

}  // namespace

DirectEvaluation::DirectEvaluation(Compiler& compiler) : compiler_(compiler) {
  for (int op = 0; op <= opNone; ++op) glueSizes_[static_cast<size_t>(op)] = operatorGlue(op).size();
}

void DirectEvaluation::findShape(const Expression* list) {
  shapedList_ = list;
  listShape_ = {true, false};
  for (const Expression* child : list->children) {
    if (!child || child->type != eOPERATOR) {
      listShape_.operators = false;
      return;
    }
    const Expression* target = child->child(0);
    if (child->op == opAssign && target && target->type == eARRAY) listShape_.writes = true;
  }
}

bool DirectEvaluation::active() const {
  const Compiler& c = compiler_;
  // Only where the flow graph takes no elements and the line of repeated
  // work is set.
  return c.directEvaluation_ && c.flowGraph_.isSuspended() && c.repeatedWork_.depth != 0 &&
         !(c.config_.debugFlags & debugprint::scopes) && generalDepth_ == 0;
}

bool DirectEvaluation::mayTry(const Expression* node) const {
  if (!active()) return false;
  if (((departedBits_ | unfittingBits_) & departureBit(node)) == 0) return true;
  // Statements are noted only in programs of large ones.
  if (unfittingBits_ != 0) return mayTryNoted(node);
  auto found = departures_.find(node);
  return found == departures_.end() || found->second < triesAfterDeparture;
}

// Apart from mayTry, so that the statements never noted are asked quickly.
bool DirectEvaluation::mayTryNoted(const Expression* node) const {
  const uint64_t bit = departureBit(node);
  if ((unfittingBits_ & bit) != 0)
    if (auto unfit = unfitting_.find(node);
        unfit != unfitting_.end() && !compiler_.budget_.fitsBeforeNextCheck(unfit->second))
      return false;
  if ((departedBits_ & bit) == 0) return true;
  auto found = departures_.find(node);
  return found == departures_.end() || found->second < triesAfterDeparture;
}

EvalResultsPtr DirectEvaluation::evaluate(Expression* node, Resources& scope) {
  // Tried already, by evaluateStatement or evaluateAlone, and given back.
  if (givenBack_) {
    const bool again = givenBack_ == node;
    givenBack_ = nullptr;
    if (again) {
      tried_ = true;
      return nullptr;
    }
  }
  tried_ = false;
  if (!mayTry(node)) return nullptr;
  Outcome outcome;
  if (!run(node, scope, Around{}, compiler_.currentLine_, outcome)) return nullptr;
  auto r = newResults();
  r->setValue(EvalResultValue{outcome.type, outcome.kind, std::move(outcome.value), -1});
  Compiler::setNodeText(r->text, node, outcome.text);
  r->setFlowId(outcome.flowId);
  return r;
}

bool DirectEvaluation::evaluateStatement(Expression* node, Resources& scope, Outcome& outcome) {
  if (!node || node->type != eOPERATOR) return false;
  // Given back already: the general evaluation comes to it next.
  if (givenBack_ == node) return false;
  givenBack_ = nullptr;
  if (!mayTry(node)) return false;
  if (!run(node, scope, Around{pieces::step, 0, false}, node->line, outcome)) {
    givenBack_ = node;
    return false;
  }
  return true;
}

bool DirectEvaluation::evaluateAlone(Expression* node, Resources& scope, Outcome& outcome) {
  givenBack_ = nullptr;
  if (!node || node->type != eOPERATOR || !mayTry(node)) return false;
  if (!run(node, scope, Around{pieces::step, 1, true}, node->line, outcome)) {
    givenBack_ = node;
    return false;
  }
  return true;
}

bool DirectEvaluation::run(Expression* node, Resources& scope, const Around& around, int32_t line, Outcome& outcome) {
  Compiler& c = compiler_;
  // Given back unless done here (see GeneralWay).
  tried_ = true;
  ++tries_;
  units_ = {around.steps, 0};
  line_ = line;
  depth_ = around.depth;
  flowIds_ = 0;
  labels_ = 0;
  callsEnded_.clear();
  bodyUnits_ = 0;
  bodyDepth_ = 0;
  operandsRead_ = 0;
  locked_ = 0;
  callDepth_ = 0;
  locals_.clear();
  statementScope_ = &scope;
  const Frame frame{&scope, nullptr, nullptr};
  Store store;
  try {
    // The level that Compiler::enterNode adds around the operator.
    if (c.depth_ + around.depth >= Compiler::recursionLimit) departs();
    depthLimit_ = Compiler::recursionLimit - c.depth_;
    // A wave statement commits and stores in its own way (a condition or a
    // step whose text is charged is left to the general way).
    if (node->op == opAssign && !around.chargesText) {
      // One whose target is not found again yet goes the general way this
      // time, without a departure that would keep it from the direct way.
      const WaveAssignment wave = waveAssignment(node, scope);
      if (wave == WaveAssignment::yes) return assignWave(node, frame, outcome);
      if (wave == WaveAssignment::notYet) return false;
    }
    switch (node->op) {
    case opAssign: assign(node, frame, outcome, store); break;
    case opIncrement: increment(node, frame, 1, outcome, store); break;
    case opDecrement: increment(node, frame, -1, outcome, store); break;
    default: {
      Number result = binary(node, frame);
      outcome.type = result.type;
      outcome.kind = result.kind;
      outcome.value = std::move(result.value);
      outcome.text = result.text;
    }
    }
  } catch (const Departure& departure) {
    ++departuresThrown_;
    noteDeparture(node, departure.never);
    return false;
  }
  if (around.chargesText) spendTexts(workRates::textCopy.unitsFor(outcome.text));
  if (!commit(scope)) {
    // A statement whose checks are noted in its calls' bodies mostly fits
    // here, unless their places are never known, or most of its work lies
    // outside those bodies (in a return expression, say): its checks come
    // mostly there, where it would be tried and thrown away at each.
    const uint64_t units = units_[0] + units_[1];
    unitsGivenBack_ += units;
    if (checksTry_ != tries_ || checksNeverKnown_ || bodyUnits_ < units / 2) noteUnfitting(node, units);
    // An element written that is given back leaves the statement list's
    // next statement its value.
    outcome.valueless = false;
    return false;
  }
  if (!store.cvar) {
    // An assignment that stores no cvar wrote an element.
    if (node->op == opAssign) return writeCommitted(store, outcome);
    outcome.flowId = lastFlowId_;
    return true;
  }
  ++c.assignmentsEvaluatedDirectly_;
  scope.assignFoundCvar(*store.cvar, store.number, store.kind);
  outcome.flowId = c.flowGraph_.takeElementId();
  return true;
}

Variable* DirectEvaluation::assignedCvar(Expression* target, const void* site, Resources& scope) {
  const std::string_view text = target->text.view();
  bool runTimeDependent = false;
  const RecentLookUp* recent = scope.recentLookUpAt(site ? site : target, text, runTimeDependent);
  Variable* assigned = nullptr;
  if (recent) {
    assigned = recent->found;
    spendEvaluation(workRates::scopesAsked.unitsFor(recent->asked));
  } else {
    assigned = search(scope, site ? site : target, text);
    runTimeDependent = assigned && scope.isRunTimeDependent(std::string(text));
  }
  if (!assigned || assigned->varType != varCvar || runTimeDependent) departs();
  return assigned;
}

// Compiler::evaluateOperator and Compiler::assign of `c = value`.
void DirectEvaluation::assign(Expression* node, const Frame& frame, Outcome& outcome, Store& store) {
  Resources& scope = *frame.scope;
  Expression* target = node->child(0);
  Expression* valueNode = node->child(1);
  if (node->varType != varNotype || !target || !valueNode || target->type != eVARIABLE ||
      target->varType != varNotype) {
    // An element written where its caller takes a statement without a value.
    if (target && target->type == eARRAY && outcome.valuelessTaken) return writeElement(node, frame, outcome, store);
    departs(true);
  }
  const Number left = operand(target, frame);
  Number right = operand(valueNode, frame);
  // The assignment stores into a cvar found where the general evaluation
  // finds it, outside any scope that depends on a run-time decision.
  if (left.type != varCvar) departs();
  store = {assignedCvar(target, node, scope), right.value.toDouble(), right.kind};
  outcome.type = varCvar;
  outcome.kind = right.kind;
  outcome.value = std::move(right.value);
  outcome.text = left.text + glueSizes_[opAssign] + right.text;
}

// Compiler::evaluateOperator, Compiler::assign and Compiler::writeWaveElement
// of `a[k] = v`.
void DirectEvaluation::writeElement(Expression* node, const Frame& frame, Outcome& outcome, Store& store) {
  Expression* target = node->child(0);
  Expression* valueNode = node->child(1);
  if (node->varType != varNotype || !valueNode || frame.parameters) departs(true);
  // The element as Compiler::evaluateArray reads it (its checks and charges).
  const Number left = operand(target, frame);
  Waveform* waveform = lastWaveform_;
  const unsigned position = lastPosition_;
  const Number right = operand(valueNode, frame);
  // A wave or a text where a number belongs (message 133), or a waveform
  // that the general way copies first.
  if (!isNumber(right.type) || waveform->useCount >= 2) departs();
  store.number = right.value.toDouble();
  lastPosition_ = position;
  lastWaveform_ = waveform;
  outcome.valueless = true;
  outcome.text = left.text + glueSizes_[opAssign] + right.text;
}

bool DirectEvaluation::writeCommitted(const Store& store, Outcome& outcome) {
  // Compiler::writeWaveElement of a waveform no other call holds.
  Compiler& c = compiler_;
  Signal& signal = lastWaveform_->signal;
  signal.samples[lastPosition_] = store.number;
  signal.markers[lastPosition_] = 0;
  c.wavetable_->markModified(*lastWaveform_);
  ++c.assignmentsEvaluatedDirectly_;
  outcome.flowId = c.flowGraph_.takeElementId();
  return true;
}

// Compiler::evaluateOperator and Compiler::increment of `c++`, `++c`, `c--` and `--c`.
void DirectEvaluation::increment(Expression* node, const Frame& frame, int step, Outcome& outcome, Store& store) {
  Resources& scope = *frame.scope;
  Expression* target = node->child(0) ? node->child(0) : node->child(1);
  const bool postfix = node->child(0) != nullptr;
  if ((node->child(0) && node->child(1)) || !target || target->type != eVARIABLE || target->varType != varNotype ||
      node->varType != varNotype)
    departs(true);
  const Number old = operand(target, frame);
  if (old.type != varCvar) departs();
  const double before = old.value.toDouble();
  // The cvar that Resources::assignCvar finds by the name.
  store = {assignedCvar(target, nullptr, scope), before + step, kindNone};
  outcome.type = varCvar;
  outcome.kind = kindNone;
  outcome.value = Value(postfix ? before : before + step);
  outcome.text = old.text + (step > 0 ? pieces::incrementSuffix : pieces::decrementSuffix).size();
}

bool DirectEvaluation::commit(Resources& scope) {
  Compiler& c = compiler_;
  // The work is counted at once where the work of the nodes one by one would
  // not have reached the next question to the cancellation or the limit;
  // otherwise the general evaluation charges it node by node.
  CompileBudget& budget = c.budget_;
  if (!budget.fitsBeforeNextCheck(units_[0] + units_[1])) return commitPastChecks(scope);
  budget.count(units_[0], WorkKind::evaluation);
  budget.count(units_[1], WorkKind::texts);
  lastFlowId_ = -1;
  for (uint64_t k = 0; k < flowIds_; ++k) lastFlowId_ = c.flowGraph_.takeElementId();
  // The return labels of the calls, numbered in the order the calls began,
  // and each call's return jump and label entries, dropped with the call's
  // value, made in the order the calls ended: their ids taken and their
  // label kept, at the line where they were made (the texts kept are held
  // against the budget).
  if (labels_ != 0) endCalls(takeLabels(scope), 0, callsEnded_.size());
  if (line_ != c.currentLine_) c.setLine(line_);
  c.operandsReadDirectly_ += operandsRead_;
  return true;
}

uint64_t DirectEvaluation::takeLabels(Resources& scope) {
  // makeUniqueLabel("ret") of each call, numbered in the order the calls
  // began, its text made only where it is kept.
  const uint64_t firstLabel = scope.takeLabelNumber();
  for (uint64_t k = 1; k < labels_; ++k) scope.takeLabelNumber();
  return firstLabel;
}

void DirectEvaluation::endCalls(uint64_t firstLabel, size_t from, size_t to) {
  Compiler& c = compiler_;
  char label[24] = {'r', 'e', 't'};
  for (size_t k = from; k < to; ++k) {
    const EndedCall& call = callsEnded_[k];
    if (call.line != c.currentLine_) c.setLine(call.line);
    const char* end = std::to_chars(label + 3, label + sizeof label, firstLabel + call.label).ptr;
    c.asmCommands_->texts().intern(std::string_view(label, static_cast<size_t>(end - label)));
    c.asmCommands_->takeEntryId();  // the jump
    c.asmCommands_->takeEntryId();  // the label
  }
}

bool DirectEvaluation::commitPastChecks(Resources& scope) {
  Compiler& c = compiler_;
  CompileBudget& budget = c.budget_;
  // Every check that the work reached noted, none after the last.
  if (checksTry_ != tries_ || checksUnknown_ || checksReached_.empty() || units_[0] + units_[1] >= checkAt_ ||
      budget.workSpent() != workBefore_)
    return false;
  const uint64_t firstLabel = labels_ != 0 ? takeLabels(scope) : 0;
  // What the statement did up to each check, then the check; then the rest.
  std::array<uint64_t, 2> counted{};
  uint64_t flowIds = 0;
  size_t callsEnded = 0;
  const auto doUpTo = [&](const std::array<uint64_t, 2>& units, uint64_t flowIdsThen, size_t callsEndedThen) {
    budget.count(units[0] - counted[0], WorkKind::evaluation);
    budget.count(units[1] - counted[1], WorkKind::texts);
    counted = units;
    for (; flowIds < flowIdsThen; ++flowIds) lastFlowId_ = c.flowGraph_.takeElementId();
    endCalls(firstLabel, callsEnded, callsEndedThen);
    callsEnded = callsEndedThen;
  };
  lastFlowId_ = -1;
  for (const CheckReached& check : checksReached_) {
    doUpTo(check.units, check.flowIds, check.callsEnded);
    if (check.line != c.currentLine_) c.setLine(check.line);
    // The check that the charge reaching it made: the next one placed and
    // the cancellation asked, which may end the compilation here.
    budget.spend(0);
  }
  doUpTo(units_, flowIds_, callsEnded_.size());
  if (line_ != c.currentLine_) c.setLine(line_);
  c.operandsReadDirectly_ += operandsRead_;
  return true;
}

Variable* DirectEvaluation::search(Resources& scope, const void* site, std::string_view name) {
  // Its charge for the scopes it asks counts with the statement's work (see
  // CompilationCounters::deferredUnits), dropped with a statement given back.
  const DeferredLookUps deferred(scope, &units_[0]);
  return scope.getVariableAt(site, std::string(name));
}

Variable* DirectEvaluation::read(Resources& scope, const void* site, std::string_view name) {
  bool runTimeDependent = false;
  if (const RecentLookUp* recent = scope.recentLookUpAt(site, name, runTimeDependent)) {
    // Charged the scopes that the search it found again asked.
    spendEvaluation(workRates::scopesAsked.unitsFor(recent->asked));
    return recent->found;
  }
  return search(scope, site, name);
}

void DirectEvaluation::noteUnfitting(const Expression* node, uint64_t units) {
  // A small statement passes a check seldom, and its try costs little: only
  // one whose work takes a good part of the way between two checks is noted,
  // so that the statements of most loops are tried without a look-up.
  if (units < CompileBudget::pollUnits / 8) return;
  unfittingBits_ |= departureBit(node);
  entryOf(unfitting_, node) = units;
}

void DirectEvaluation::noteDeparture(const Expression* node, bool never) {
  departedBits_ |= departureBit(node);
  uint32_t& count = entryOf(departures_, node);
  count = never ? triesAfterDeparture : count + 1;
}

void DirectEvaluation::enter(const Expression* node) {
  spendEvaluation(pieces::step);
  if (++depth_ >= depthLimit_) departs();
  line_ = node->line;
}

void DirectEvaluation::leave(const Number& result) {
  spendTexts(workRates::textCopy.unitsFor(result.text));
  --depth_;
}

// Compiler::evaluateOperand: numbers and names of numbers without the
// dispatch, charged as the dispatch charges them.
DirectEvaluation::Number DirectEvaluation::operand(Expression* node, const Frame& frame) {
  if (node->type == eVARIABLE && node->varType == varNotype) {
    if (!frame.parameters) ++operandsRead_;
    enter(node);
    Number result = name(node, frame);
    leave(result);
    return result;
  }
  if (node->type == eVALUE && node->varType != varString && !node->text.empty()) {
    if (!frame.parameters) ++operandsRead_;
    enter(node);
    Number result = literal(node);
    leave(result);
    return result;
  }
  return this->node(node, frame);
}

// Compiler::evaluateNode.
DirectEvaluation::Number DirectEvaluation::node(Expression* node, const Frame& frame) {
  enter(node);
  Number result = dispatch(node, frame);
  leave(result);
  return result;
}

// Compiler::evaluateItem: an argument of a list.
DirectEvaluation::Number DirectEvaluation::item(Expression* node, const Frame& frame) {
  if (!node) departs(true);
  spendEvaluation(pieces::step);
  line_ = node->line;
  return dispatch(node, frame);
}

DirectEvaluation::Number DirectEvaluation::dispatch(Expression* node, const Frame& frame) {
  switch (node->type) {
  case eVARIABLE:
    if (node->varType != varNotype) departs(true);
    return name(node, frame);
  case eVALUE:
    if (node->varType == varString || node->text.empty()) departs(true);
    return literal(node);
  case eOPERATOR: return binary(node, frame);
  case eFUNCTIONCALL: return call(node, frame);
  case eARRAY: return element(node, frame);
  case eCOMMAND:
    if (node->command == eCONDEXPR) return conditional(node, frame);
    departs(true);
  default: departs(true);
  }
}

// Compiler::evaluateVariable of a number's name.
DirectEvaluation::Number DirectEvaluation::name(Expression* node, const Frame& frame) {
  const std::string_view text = node->text.view();
  spendTexts(workRates::nameLookup.unitsFor(text.size()));
  if (frame.parameters) {
    // In a function's body only its parameters and the cvars it declared are
    // read here, with the values the call and the body gave them.
    for (size_t k = 0; k < frame.parameters->size(); ++k)
      if (sameName((*frame.parameters)[k].name, text)) return frame.values[k];
    if (frame.names) {
      const size_t k = frame.names->positionOf(text);
      if (k < locals_.size() - frame.localsFrom) return locals_[frame.localsFrom + k].value;
      departs(true);
    }
    for (size_t k = frame.localsFrom; k < locals_.size(); ++k)
      if (locals_[k].name == text) return locals_[k].value;
    departs(true);
  }
  Resources& scope = *frame.scope;
  Variable* found = read(scope, node, text);
  if (!found || !found->initialized) departs();
  if (found->varType == varWave) {
    // The argument of a waveform call: the name of the variable's waveform,
    // which the call's look-up keys as it keys the name of a waveform found.
    if (depth_ != waveDepth_ || found->kind != kindNone || found->value.kind() != ValueKind::String) departs();
    if (locked_) found->lockedUse = true;
    return Number{varWave, kindNone, found->value, text.size()};
  }
  if (!isNumber(found->varType)) departs();
  // Read where the values are locked, the variable keeps its value when assigned.
  if (locked_) found->lockedUse = true;
  return Number{found->varType, found->kind, found->value, text.size()};
}

// Compiler::evaluateValue of a number.
DirectEvaluation::Number DirectEvaluation::literal(Expression* node) {
  return Number{varConst, kindNone, Value(node->number), node->text.size()};
}

// Compiler::evaluateOperator of operators whose operands are numbers.
DirectEvaluation::Number DirectEvaluation::binary(Expression* node, const Frame& frame) {
  Expression* leftNode = node->child(0);
  Expression* rightNode = node->child(1);
  const int op = node->op;
  switch (op) {
  case opAdd:
  case opSub:
  case opMul:
  case opDiv:
  case opMod:
  case opGreater:
  case opLess:
  case opLessEqual:
  case opGreaterEqual:
  case opEqual:
  case opNotEqual: break;
  default: departs(true);
  }
  if (!leftNode || !rightNode || node->varType != varNotype) departs(true);
  const Number left = operand(leftNode, frame);
  const Number right = operand(rightNode, frame);
  ++flowIds_;
  // The types and kinds as `folded`, `orderedComparison`, `equal` and
  // `logicalInvert` give them.
  Number result{combineVarTypes(left.type, right.type), combineValueKinds(left.kind, right.kind), Value(),
                left.text + glueSizes_[op] + right.text};
  switch (op) {
  case opAdd: result.value = folds::sum(left.value, right.value); break;
  case opSub: result.value = folds::difference(left.value, right.value); break;
  case opMul: result.value = folds::product(left.value, right.value); break;
  case opDiv:
    if (right.value.toDouble() == 0) departs();  // message 40
    result.value = folds::quotient(left.value, right.value);
    break;
  case opMod:
    if (right.value.toDouble() == 0) departs();  // message 40
    result.value = folds::remainder(left.value, right.value);
    break;
  case opGreater:
  case opLessEqual:
    result.kind = op == opGreater ? kindBool : kindNone;
    result.value = folds::greater(left.value, right.value);
    if (op == opLessEqual) result.value = folds::inverted(result.value);
    break;
  case opLess:
  case opGreaterEqual:
    result.kind = op == opLess ? kindBool : kindNone;
    result.value = folds::greater(right.value, left.value);
    if (op == opGreaterEqual) result.value = folds::inverted(result.value);
    break;
  case opEqual:
  case opNotEqual:
    result.type = varCvar;
    result.kind = op == opEqual ? kindBool : kindNone;
    result.value = folds::equal(left.value, right.value);
    if (op == opNotEqual) result.value = folds::inverted(result.value);
    break;
  default: departs(true);
  }
  return result;
}

// Compiler::evaluateConditionalExpression of a number condition: the operand
// not taken first, read with the values locked, then the one taken.
DirectEvaluation::Number DirectEvaluation::conditional(Expression* node, const Frame& frame) {
  Expression* conditionNode = node->child(0);
  Expression* firstNode = node->child(1);
  Expression* secondNode = node->child(2);
  if (!conditionNode || !firstNode || !secondNode) departs(true);
  const Number condition = this->node(conditionNode, frame);
  // A condition past the integers fails where the general evaluation
  // reports it, with the work before it charged.
  bool takeFirst = false;
  try {
    takeFirst = condition.value.toInt() != 0;
  } catch (const boost::numeric::bad_numeric_cast&) {
    departs();
  }
  ++locked_;
  const Number other = this->node(takeFirst ? secondNode : firstNode, frame);
  --locked_;
  Number taken = this->node(takeFirst ? firstNode : secondNode, frame);
  ++flowIds_;
  taken.text = condition.text + other.text + taken.text + pieces::conditionalSize;
  return taken;
}

// Compiler::evaluateArray of an element of a wave variable read as a number:
// the variable and the index through Compiler::evaluate, then the waveform
// by its name, with the samples it has (a waveform not registered yet, one
// in a file and one without its samples go the general way).
DirectEvaluation::Number DirectEvaluation::element(Expression* node, const Frame& frame) {
  if (node->children.size() != 2 || frame.parameters) departs(true);
  Expression* baseNode = node->children[0];
  Expression* indexNode = node->children[1];
  if (!baseNode || !indexNode || baseNode->type != eVARIABLE || baseNode->varType != varNotype) departs(true);
  enter(baseNode);
  const std::string_view text = baseNode->text.view();
  spendTexts(workRates::nameLookup.unitsFor(text.size()));
  Resources& scope = *frame.scope;
  Variable* found = read(scope, baseNode, text);
  if (!found || !found->initialized || found->varType != varWave || found->value.kind() != ValueKind::String)
    departs();  // message 13
  if (locked_) found->lockedUse = true;
  leave(Number{varWave, kindNone, Value(), text.size()});
  const Number index = this->node(indexNode, frame);
  if (!isNumber(index.type)) departs();  // message 14
  // Wavetable::getWaveform's charge, loadSamples and makeSamples with nothing to do.
  const std::string& name = found->value.text();
  spendTexts(Wavetable::nameLookupUnits(name.size()));
  Waveform* waveform = compiler_.wavetable_->registeredWaveform(name);
  if (!waveform || waveform->unread || waveform->kind == WaveformKind::TextFile) departs();
  unsigned position = 0;
  try {
    position = index.value.toUint();
  } catch (const std::exception&) {
    departs();
  }
  const Signal& signal = waveform->signal;
  if (position >= signal.channels * signal.length) departs();  // message 15
  const uint64_t wanted = uint64_t{signal.channels} * signal.length;
  if (signal.samples.size() < wanted || signal.markers.size() < wanted) departs();
  lastWaveform_ = waveform;
  lastPosition_ = position;
  // Its text is empty, as the general evaluation leaves it.
  return Number{varCvar, kindNone, Value(signal.samples[position]), 0};
}

// Compiler::evaluateFunctionCall.
DirectEvaluation::Number DirectEvaluation::call(Expression* node, const Frame& frame) {
  Expression* callee = node->child(0);
  if (!callee) departs(true);
  const std::string_view name = callee->text.view();
  // A waveform function's name names no user function either.
  if (auto wave = waveCallees_.empty() ? waveCallees_.end() : waveCallees_.find(node); wave != waveCallees_.end()) {
    if (depth_ != waveDepth_) departs(true);
    return waveCall(node, name, wave->second, frame);
  }
  // A mathematical function's name names no user function.
  if (auto math = mathCalls_.find(node);
      math != mathCalls_.end() && math->second.functions == &compiler_.customFunctions_->mathematicalFunctions())
    return mathematicalCall(node, name, frame);
  // A user function found from the same scope while the scopes stay as they were.
  if (auto user = userCalls_.find(node); user != userCalls_.end() && user->second.scope == frame.scope &&
                                         user->second.changes == frame.scope->symbolChanges())
    return userCall(node, name, frame, &user->second);
  if (frame.scope->hasFunction(std::string(name), "")) return userCall(node, name, frame, nullptr);
  if (isWaveCall(node)) {
    if (depth_ != waveDepth_) departs(true);
    return waveCall(node, name, waveCallees_.at(node), frame);
  }
  return mathematicalCall(node, name, frame);
}

size_t DirectEvaluation::callArguments(Expression* argumentNode, const Frame& frame, std::vector<Number>& arguments) {
  arguments.clear();
  if (!argumentNode) return 0;
  if (argumentNode->type != eARGLIST) {
    arguments.push_back(node(argumentNode, frame));
    return arguments.back().text;
  }
  // Compiler::evaluateArgumentList through the dispatch: its items without a level of their own.
  if (argumentNode->children.size() >= heldArgumentCount) departs(true);
  enter(argumentNode);
  size_t text = 0;
  for (Expression* child : argumentNode->children) {
    if (child && child->type != eVARIABLE && child->type != eVALUE && child->type != eOPERATOR &&
        child->type != eFUNCTIONCALL && child->type != eCOMMAND)
      departs(true);
    arguments.push_back(item(child, frame));
    text += pieces::separatorBefore(arguments.size() - 1) + arguments.back().text;
  }
  spendTexts(workRates::textCopy.unitsFor(text));
  --depth_;
  return text;
}

// Compiler::expandUserFunction of a function whose body returns a number.
DirectEvaluation::Number DirectEvaluation::userCall(Expression* node, std::string_view name, const Frame& frame,
                                                    UserCall* found) {
  Compiler& c = compiler_;
  const uint64_t label = labels_++;
  if (argumentStack_.size() <= callDepth_) argumentStack_.resize(callDepth_ + 1);
  const size_t level = callDepth_++;
  Expression* argumentNode = node->child(1);
  std::vector<Number> arguments = std::move(argumentStack_[level]);
  // The entry found stays where it is unless calls among the arguments add to the table.
  const size_t entries = userCalls_.size();
  const size_t argumentText = callArguments(argumentNode, frame, arguments);
  // The function that the call's signature finds, and the keys compared on
  // the way, found again while the scopes stay as they were.
  Resources& scope = *frame.scope;
  UserCall& known = found && userCalls_.size() == entries ? *found : entryOf(userCalls_, node);
  bool same = known.scope == &scope && known.changes == scope.symbolChanges() && known.function &&
              known.types.size() == arguments.size() && argumentNode;
  for (size_t k = 0; same && k < arguments.size(); ++k) same = known.types[k] == arguments[k].type;
  if (!same) {
    const std::string signature =
        argumentNode ? signatureOf(arguments.size(), [&](size_t k) { return arguments[k].type; }) : std::string();
    const uint64_t compared = scope.functionKeysCompared();
    known.function = scope.findFunction(std::string(name), signature);
    known.compared = scope.functionKeysCompared() - compared;
    known.signature = signature.size();
    known.scope = &scope;
    known.changes = scope.symbolChanges();
    known.types.clear();
    for (const Number& argument : arguments) known.types.push_back(argument.type);
  }
  spendTexts(workRates::nameLookup.unitsFor(name.size() + known.signature));
  spendEvaluation(workRates::functionKey.unitsFor(known.compared));
  Resources::Function* function = known.function;
  if (!function) departs();  // message 72
  Expression* statement = returnStatement(*function);
  if (!statement || !isNumber(function->returnType) || function->arguments.size() != arguments.size()) departs();
  // The call's scope: its parameters take numbers, and its value reads
  // nothing from the scopes around it that a lock or a run-time decision changes.
  for (const Variable& parameter : function->arguments)
    if (!isNumber(parameter.varType)) departs();
  for (const Resources* outer = &function->scope(); outer; outer = outer->parent())
    if (outer->scopeKind() != scopePlain || outer->valuesLocked() || outer == statementScope_) departs();
  spendEvaluation(c.config_.limits.callUnits);
  spendEvaluation(workRates::parameter.unitsFor(function->arguments.size()));
  // Each parameter holds its argument as a number of its own type.
  for (size_t k = 0; k < arguments.size(); ++k)
    arguments[k] = Number{function->arguments[k].varType, arguments[k].kind, Value(arguments[k].value.toDouble()),
                          function->arguments[k].name.size()};
  const Frame body{&function->scope(), &function->arguments, arguments.data(), locals_.size(),
                   statement == function->body ? nullptr : namesOf(*function, statement)};
  // The body through the dispatch: a return alone, or the last item of a
  // statement list after the cvars it declares, whose text once a statement
  // returned is the text of the statements before it.
  enter(function->body);
  size_t listText = 0;
  if (statement != function->body) {
    listText = declareLocals(*function, statement, body);
    spendEvaluation(pieces::step);
    line_ = statement->line;
  }
  Number value = this->node(statement->child(0), body);
  ++flowIds_;  // the return's element
  spendTexts(
      workRates::textCopy.unitsFor(statement == function->body ? pieces::returnWord.size() + value.text : listText));
  locals_.resize(body.localsFrom);
  --depth_;
  ++flowIds_;  // the call's element
  callsEnded_.push_back({label, line_});
  argumentStack_[level] = std::move(arguments);
  --callDepth_;
  return Number{function->returnType, kindNone, std::move(value.value), callTextSize(name.size(), argumentText)};
}

const DirectEvaluation::BodyNames* DirectEvaluation::namesOf(const Resources::Function& function,
                                                             const Expression* returned) {
  const ChildList& statements = function.body->children;
  if (statements.size() <= comparedLocalCount + 1) return nullptr;
  std::unique_ptr<BodyNames>& names = bodyNames_[function.body];
  if (!names) {
    names = std::make_unique<BodyNames>();
    // Each name at its first declaration: a second one departs where it is declared.
    for (size_t k = 0; statements[k] != returned; ++k)
      names->positions.emplace(statements[k]->child(0)->text.view(), static_cast<uint32_t>(k));
  }
  return names.get();
}

// Compiler::evaluateStatementList of the statements before the return: each
// through Compiler::evaluateItem and evaluateOperator, its name declared
// through Compiler::evaluateNode and evaluateVariable, its value assigned
// as Compiler::assign assigns a cvar.
size_t DirectEvaluation::declareLocals(const Resources::Function& function, Expression* returned, const Frame& body) {
  size_t text = 0;
  const ChildList& statements = function.body->children;
  if (checksTry_ != tries_) {
    checksTry_ = tries_;
    checksReached_.clear();
    checksUnknown_ = checksNeverKnown_ = false;
    workBefore_ = compiler_.budget_.workSpent();
    checkAt_ = compiler_.budget_.unitsBeforeNextCheck();
  }
  Charged charged{units_, labels_};
  const uint64_t unitsBefore = units_[0] + units_[1];
  ++bodyDepth_;
  for (size_t k = 0; statements[k] != returned; ++k) {
    noteChecks(charged);
    charged = {units_, labels_};
    Expression* statement = statements[k];
    Expression* target = statement->child(0);
    spendEvaluation(pieces::step);
    line_ = statement->line;
    enter(target);
    const std::string_view name = target->text.view();
    spendTexts(workRates::nameLookup.unitsFor(name.size()));
    // Declared once in the call's scope, where a parameter, an earlier cvar
    // or a predefined constant of the name is message 165.
    for (const Variable& parameter : function.arguments)
      if (sameName(parameter.name, name)) departs(true);
    if (body.names) {
      if (body.names->positionOf(name) != k) departs(true);
    } else {
      for (size_t j = body.localsFrom; j < locals_.size(); ++j)
        if (locals_[j].name == name) departs(true);
    }
    if (const Resources* constants = body.scope->constants(); constants && constants->isDeclaredHere(std::string(name)))
      departs(true);
    leave(Number{varCvar, kindNone, Value(), name.size()});
    const Number right = operand(statement->child(1), body);
    ++flowIds_;  // the assignment's element
    locals_.push_back({name, Number{varCvar, right.kind, Value(right.value.toDouble()), name.size()}});
    text += pieces::separatorBefore(k) + name.size() + glueSizes_[opAssign] + right.text;
  }
  noteChecks(charged);
  if (--bodyDepth_ == 0) bodyUnits_ += units_[0] + units_[1] - unitsBefore;
  return text;
}

void DirectEvaluation::noteCheck(const Charged& before) {
  const CompileBudget& budget = compiler_.budget_;
  const uint64_t reached = checkAt_;
  checkAt_ = UINT64_MAX;
  if (checksUnknown_) return;
  checksUnknown_ = true;
  // Reached before the body's statement, or at the check that ends the
  // compilation at the work limit (which the general evaluation reports with
  // its message and line).
  if (before.units[0] + before.units[1] >= reached || budget.passesWorkLimitAt(reached)) return;
  if (units_[1] != before.units[1] || labels_ != before.labels || checksReached_.size() >= mostChecks) {
    checksNeverKnown_ = true;
    return;
  }
  checksReached_.push_back({{reached - units_[1], units_[1]}, flowIds_, callsEnded_.size(), line_});
  checkAt_ = budget.unitsBeforeCheckAfter(reached);
  // Another check since: not known where.
  if (units_[0] + units_[1] >= checkAt_) return;
  checksUnknown_ = false;
}

// Compiler::callBuiltin of a mathematical function of numbers.
DirectEvaluation::Number DirectEvaluation::mathematicalCall(Expression* node, std::string_view name,
                                                            const Frame& frame) {
  Compiler& c = compiler_;
  Expression* argumentNode = node->child(1);
  const MathCompiler& functions = c.customFunctions_->mathematicalFunctions();
  MathCall& found = entryOf(mathCalls_, node);
  if (found.functions != &functions) {
    const size_t count = !argumentNode ? 0 : argumentNode->type == eARGLIST ? argumentNode->children.size() : 1;
    const std::string named(name);
    if (!c.customFunctions_->isMathematical(named, count)) departs(true);
    found = {&functions, functions.find(named)};
  }
  // Calls among the arguments may add to the table.
  const MathCompiler::Function function = found.function;
  if (argumentStack_.size() <= callDepth_) argumentStack_.resize(callDepth_ + 1);
  const size_t level = callDepth_++;
  std::vector<Number> arguments = std::move(argumentStack_[level]);
  const size_t argumentText = callArguments(argumentNode, frame, arguments);
  if (node->line >= 0) line_ = node->line;
  mathArguments_.clear();
  for (const Number& argument : arguments) mathArguments_.push_back(argument.value.toDouble());
  double y = 0;
  try {
    y = functions.evaluate(function, mathArguments_);
  } catch (const MathCompilerException&) {
    departs();
  }
  ++flowIds_;
  argumentStack_[level] = std::move(arguments);
  --callDepth_;
  return Number{varConst, kindNone, Value(y), callTextSize(name.size(), argumentText)};
}

}  // namespace vexal::awg
