// Assignments of compile-time numbers evaluated without the general dispatch:
// what a loop unrolled at compile time repeats most.
#pragma once

#include "awg/math/MathCompiler.h"
#include "awg/results/EvalResults.h"
#include "awg/symbols/Resources.h"
#include "awg/tree/Expression.h"
#include "awg/waveforms/RepeatedLookUps.h"

#include <boost/unordered/unordered_flat_map.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vexal::awg {

class Compiler;

/// Evaluates `c = expression`, where c is a cvar and the expression reads
/// numbers, names of numbers, elements of wave variables, arithmetic,
/// comparisons, the conditional expression, mathematical functions and user
/// functions whose body declares cvars of such expressions and returns one,
/// straight to its value: without result records, scopes, texts or the
/// general dispatch. It leaves what the general evaluation of the assignment
/// leaves (the value, the variable's state, the work charged, the current
/// line, the ids of entries, labels and flow-graph elements) or, when
/// anything departs from what it reads, nothing at all, and the general
/// evaluation does the statement. Likewise `wave w = f(...)` and
/// `w = f(...)`, where f is a waveform function of such numbers, of wave
/// variables and of such calls whose waveforms equal calls made before:
/// found again, with the waveform records, call texts and look-up work the
/// general evaluation leaves; and a new waveform of zeros, ones, rect, join
/// or cut as the assignment's value, made by the generator as the general
/// evaluation has it made, when the generator would not refuse it.
class DirectEvaluation {
 public:
  explicit DirectEvaluation(Compiler& compiler);
  DirectEvaluation(const DirectEvaluation&) = delete;
  DirectEvaluation& operator=(const DirectEvaluation&) = delete;

  /// The result of the operator `node` in `scope`, as Compiler::evaluateOperator
  /// gives it: an assignment to a cvar, its increment or decrement, or an
  /// operator of numbers. Null when the general evaluation is to do it.
  EvalResultsPtr evaluate(Expression* node, Resources& scope);

  /// What an operator done here gave: its value, the size of its text (its
  /// node's) and its flow-graph element's id.
  struct Outcome {
    VarType type = varConst;
    EvalValueKind kind = kindNone;
    Value value;
    size_t text = 0;
    int32_t flowId = -1;
    /// Set by the caller whose statements may give no value: an element
    /// written (`a[k] = v`) gives none, as the general evaluation's gives none,
    /// and sets `valueless`, which that caller clears.
    bool valuelessTaken = false;
    bool valueless = false;
  };
  /// Whether anything is tried here now: in an unrolled loop's later
  /// iterations and in expanded calls.
  bool active() const;
  /// Does the statement `node` of a statement list in `scope` as
  /// Compiler::evaluateItem does it, its step and its line included: true,
  /// with what it gave, when done; false, with nothing done, when the
  /// general evaluation is to do it (which then tries nothing of it again).
  bool evaluateStatement(Expression* node, Resources& scope, Outcome& outcome);
  /// Evaluates `node` in `scope` as Compiler::evaluate does, the step, the
  /// depth, the line and the charge for its text included: true, with what it
  /// gave, when done; false as evaluateStatement.
  bool evaluateAlone(Expression* node, Resources& scope, Outcome& outcome);
  /// What evaluateIteration asks of a loop's body: whether it is a list of
  /// operators alone, and whether any of them writes an element (`a[k] = v`).
  struct ListShape {
    bool operators = false;
    bool writes = false;
  };
  /// The shape of the statement list `list`, found once for the list asked
  /// about last (the body of the loop being unrolled).
  const ListShape& shapeOf(const Expression* list) {
    if (list != shapedList_) [[unlikely]]
      findShape(list);
    return listShape_;
  }
  /// An iteration of an unrolled loop begins whose statements go this way:
  /// the waveforms they make are noted, to be given back once dropped, when
  /// `givingBack` (the compilation may give waveforms back).
  void beginIteration(bool givingBack) { iterating_ = givingBack; }
  /// The iteration that `beginIteration` began ended, its scope released:
  /// `whole` when all its statements went this way. Gives back the waveforms
  /// made in it, or in the iterations before it since nothing else was
  /// evaluated, that no variable holds any more (see DirectGivenBack.cpp).
  void endIteration(bool whole) {
    iterating_ = false;
    if (!dropped_.empty()) [[unlikely]]
      giveBackDropped(whole);
  }
  /// Forgets the nodes of the last program's tree.
  void forget() {
    dropped_.clear();
    iterating_ = false;
    shapedList_ = nullptr;
    departures_.clear();
    departedBits_ = 0;
    unfitting_.clear();
    unfittingBits_ = 0;
    waveMisses_.clear();
    waveCallees_.clear();
    mathCalls_.clear();
    userCalls_.clear();
    bodyNames_.clear();
    made_.reset();
    madeTexts_ = {};
  }
  /// Statements and operators tried here so far, whether they were done here or not.
  uint64_t tries() const { return tries_; }
  /// Tries that departed so far, waveform calls not found again among them:
  /// each costs a thrown exception besides the general evaluation.
  uint64_t departures() const { return departuresThrown_; }
  /// The units of work of the tries given back so far because their work
  /// would reach a check of the budget where it is not noted: work done
  /// twice, here and by the general evaluation.
  uint64_t unitsGivenBack() const { return unitsGivenBack_; }

  /// Held while the general evaluation does a node that `evaluate` tried last
  /// and gave back: nothing below it is tried again, so that a statement
  /// costs at most one try besides its general evaluation, however deep its
  /// operators nest.
  class GeneralWay {
   public:
    explicit GeneralWay(DirectEvaluation& lane) : lane_(lane), held_(lane.tried_) {
      lane_.tried_ = false;
      if (held_) ++lane_.generalDepth_;
    }
    ~GeneralWay() {
      if (held_) --lane_.generalDepth_;
    }
    GeneralWay(const GeneralWay&) = delete;
    GeneralWay& operator=(const GeneralWay&) = delete;

   private:
    DirectEvaluation& lane_;
    bool held_;
  };

 private:
  /// A compile-time number as a result holds it, with the size of its text;
  /// or, of type varWave, the wave of a waveform call, its value the call's
  /// place in `wavesFound_`, or a wave variable's, its value the name of its
  /// waveform.
  struct Number {
    VarType type = varConst;
    EvalValueKind kind = kindNone;
    Value value;
    size_t text = 0;
  };
  /// Where names are read: the statement's scope, or the parameters of the
  /// user function being expanded (its `parameters` hold their values) and
  /// the cvars its body declared so far (`locals_` from `localsFrom` on).
  /// The cvars that the body of a user function of many declares before its
  /// return, by name: the position of each name's first declaration.
  struct BodyNames {
    boost::unordered_flat_map<std::string_view, uint32_t> positions;
    /// The position of the name's declaration; past every one when none.
    size_t positionOf(std::string_view name) const {
      auto found = positions.find(name);
      return found == positions.end() ? SIZE_MAX : found->second;
    }
  };
  struct Frame {
    Resources* scope = nullptr;
    const std::vector<Variable>* parameters = nullptr;
    const Number* values = nullptr;
    size_t localsFrom = 0;
    /// The body's cvars by name, where it declares more than a few.
    const BodyNames* names = nullptr;
  };
  /// A cvar that the body of a user function being expanded declared.
  struct Local {
    std::string_view name;
    Number value;
  };
  std::vector<Local> locals_;
  /// Thrown when the statement departs from what is evaluated here; `never`
  /// when it always will (its shape), not only with the values it read now.
  struct Departure {
    bool never;
  };

  /// What Compiler::evaluateNode or evaluateItem does around the operator:
  /// its step, one level deeper, the charge for the operator's text.
  struct Around {
    uint64_t steps = 0;
    uint64_t depth = 0;
    bool chargesText = false;
  };
  /// Whether `node` is tried here at all.
  bool mayTry(const Expression* node) const;
  /// Evaluates the operator `node` in `scope` within what `around` adds,
  /// starting at `line`, and does what it did: false, with nothing done, when
  /// it departs or its work does not fit before the budget's next check.
  bool run(Expression* node, Resources& scope, const Around& around, int32_t line, Outcome& outcome);
  /// The cvar an assignment or increment stores into, and what it stores.
  struct Store {
    Variable* cvar = nullptr;
    double number = 0;
    EvalValueKind kind = kindNone;
  };
  void assign(Expression* node, const Frame& frame, Outcome& outcome, Store& store);
  /// Compiler::evaluateOperator and Compiler::assign of `a[k] = v`, where a is
  /// a wave variable and v a number: the sample Compiler::writeWaveElement
  /// writes (its value into `store`). A waveform that equal calls share (copied first by
  /// the general way) departs.
  void writeElement(Expression* node, const Frame& frame, Outcome& outcome, Store& store);
  /// Writes the element, once its statement is committed.
  bool writeCommitted(const Store& store, Outcome& outcome);
  void increment(Expression* node, const Frame& frame, int step, Outcome& outcome, Store& store);
  /// The cvar that Resources::assignCvar finds for the target named at `site`
  /// (the target itself when null); departs where it would fail.
  Variable* assignedCvar(Expression* target, const void* site, Resources& scope);
  /// Does what the statement did, left to be done: false, with nothing done,
  /// when its work reaches the next check of the budget.
  bool commit(Resources& scope);
  Number operand(Expression* node, const Frame& frame);
  Number node(Expression* node, const Frame& frame);
  Number item(Expression* node, const Frame& frame);
  Number dispatch(Expression* node, const Frame& frame);
  Number name(Expression* node, const Frame& frame);
  Number literal(Expression* node);
  Number binary(Expression* node, const Frame& frame);
  Number conditional(Expression* node, const Frame& frame);
  /// An element of a wave variable, read as a number.
  Number element(Expression* node, const Frame& frame);
  /// The names of the cvars that the function's body declares before the
  /// statement `returned`, made once for the body; null for a body of a few,
  /// whose names are compared one by one.
  const BodyNames* namesOf(const Resources::Function& function, const Expression* returned);
  /// The cvars that a user function's body declares before its return, as
  /// Compiler::evaluateStatementList and evaluateOperator declare and assign
  /// them; the size of their texts in the list's text.
  size_t declareLocals(const Resources::Function& function, Expression* returned, const Frame& body);

  // The checks of the budget that a statement's work reaches where the work
  // of most large statements lies, the bodies of the user functions it calls:
  // made where the general evaluation makes them when the statement is
  // committed, instead of giving the statement back.

  /// Checks of the budget that a statement done here may reach: it asks the
  /// cancellation only when it is committed, at most this many times, so
  /// that it is asked no later than after about half a millisecond.
  static constexpr size_t mostChecks = 16;
  /// A check of the budget that the statement's work reached: what the
  /// statement had done when it did.
  struct CheckReached {
    std::array<uint64_t, 2> units;
    uint64_t flowIds;
    size_t callsEnded;
    int32_t line;
  };
  std::vector<CheckReached> checksReached_;
  /// The try (`tries_`) that the checks noted belong to.
  uint64_t checksTry_ = 0;
  /// The budget's work when that try began, and the try's units of work at
  /// which the budget's next check comes.
  uint64_t workBefore_ = 0;
  uint64_t checkAt_ = 0;
  /// Set when the try reached a check that is not noted, where its place is
  /// not known here; `checksNeverKnown_` where it never is for the
  /// statement: past `mostChecks`, or after a charge of more than a unit in
  /// a body (a long name, a call of a user function).
  bool checksUnknown_ = false;
  bool checksNeverKnown_ = false;
  /// The try's units of work spent in the cvars of its calls' bodies (a
  /// body's inside another's counted with the outer one), where its checks
  /// are noted, and how deep in such bodies it is.
  uint64_t bodyUnits_ = 0;
  uint32_t bodyDepth_ = 0;
  /// What the statement had charged at a statement of a body.
  struct Charged {
    std::array<uint64_t, 2> units;
    uint64_t labels;
  };
  /// Notes the check of the budget that the work charged since `before` (a
  /// statement of a body) reached, if any: its place is known where every
  /// charge since was a single unit of evaluation (no text of a unit, no
  /// call of a user function), so that the check came where the work reached it.
  void noteChecks(const Charged& before) {
    if (units_[0] + units_[1] >= checkAt_) [[unlikely]]
      noteCheck(before);
  }
  [[gnu::noinline]] void noteCheck(const Charged& before);
  /// `commit` of a statement whose work would reach a check: done with the
  /// checks noted made where they come, or false, with nothing done.
  [[gnu::noinline]] bool commitPastChecks(Resources& scope);
  /// The label numbers of the statement's calls; the first.
  uint64_t takeLabels(Resources& scope);
  /// Ends the calls `from` to `to` of those ended, the first label `firstLabel`.
  void endCalls(uint64_t firstLabel, size_t from, size_t to);
  Number call(Expression* node, const Frame& frame);
  /// The arguments of a call into `arguments`; the size of their text.
  size_t callArguments(Expression* argumentNode, const Frame& frame, std::vector<Number>& arguments);
  struct UserCall;
  /// `found`: the call's entry in `userCalls_`, when found.
  Number userCall(Expression* node, std::string_view name, const Frame& frame, UserCall* found);
  Number mathematicalCall(Expression* node, std::string_view name, const Frame& frame);
  /// What entering a node through the general dispatch does: its step, one
  /// level deeper, its line.
  void enter(const Expression* node);
  void leave(const Number& result);
  void spendTexts(uint64_t units) { units_[1] += units; }
  void spendEvaluation(uint64_t units) { units_[0] += units; }
  [[noreturn]] static void departs(bool never = false) { throw Departure{never}; }
  /// Resources::getVariableAt of a name not found again at its place, its
  /// look-up's charge counted with the statement's work.
  Variable* search(Resources& scope, const void* site, std::string_view name);
  /// The variable a name read at `site` stands for: found again at its place
  /// (charged as the search that found it), else searched.
  Variable* read(Resources& scope, const void* site, std::string_view name);
  /// Sends the look-ups' charges of `scope`'s compilation to `units` while it lives.
  struct DeferredLookUps {
    DeferredLookUps(Resources& scope, uint64_t* units) : scope(scope) { scope.deferLookUpCharges(units); }
    ~DeferredLookUps() { scope.deferLookUpCharges(nullptr); }
    DeferredLookUps(const DeferredLookUps&) = delete;
    DeferredLookUps& operator=(const DeferredLookUps&) = delete;
    Resources& scope;
  };
  void noteDeparture(const Expression* node, bool never);

  Compiler& compiler_;
  void findShape(const Expression* list);
  const Expression* shapedList_ = nullptr;
  ListShape listShape_;
  /// The size of each binary operator's glue between its operands' texts.
  std::array<size_t, opNone + 1> glueSizes_{};
  uint64_t tries_ = 0;
  uint64_t departuresThrown_ = 0;
  uint64_t unitsGivenBack_ = 0;
  /// Whether the last call of `evaluate` tried its node (and gave it back).
  bool tried_ = false;
  /// The node that evaluateStatement or evaluateAlone tried last and gave
  /// back: the general evaluation's call of `evaluate` for it tries it no more.
  const Expression* givenBack_ = nullptr;
  /// GeneralWay objects held: while any is, nothing is tried.
  uint32_t generalDepth_ = 0;
  // What the statement being evaluated did so far, left to be done when it
  // is done: work (evaluation, texts), the line, the depth, flow-graph
  // element ids taken, labels made ("ret" of each user call, in the order
  // begun) and the return entries of each call in the order ended.
  std::array<uint64_t, 2> units_{};
  int32_t line_ = 0;
  /// The waveform and the sample that the last element read found, or that
  /// an element written stores into.
  unsigned lastPosition_ = 0;
  Waveform* lastWaveform_ = nullptr;
  uint64_t depth_ = 0;
  /// The depth at which the general evaluation would end the compilation:
  /// the recursion limit less the compiler's depth at the statement.
  uint64_t depthLimit_ = 0;
  uint64_t flowIds_ = 0;
  uint64_t labels_ = 0;
  struct EndedCall {
    uint64_t label;
    int32_t line;
  };
  std::vector<EndedCall> callsEnded_;
  /// The last flow-graph element id that `commit` took.
  int32_t lastFlowId_ = -1;
  uint64_t operandsRead_ = 0;
  /// Inside the operand of a conditional expression that is not taken, which
  /// the general evaluation reads with the scope's values locked.
  uint32_t locked_ = 0;
  /// The scope of the assignment, which the general evaluation locks for an
  /// operand not taken.
  const Resources* statementScope_ = nullptr;
  /// The arguments of the calls being evaluated, a list for each level of
  /// nesting, kept for the next statement.
  std::vector<std::vector<Number>> argumentStack_;
  size_t callDepth_ = 0;
  std::vector<double> mathArguments_;
  /// The mathematical function of each call found so far, with the functions
  /// of the compilation it was found in.
  struct MathCall {
    const MathCompiler* functions = nullptr;
    MathCompiler::Function function;
  };
  boost::unordered_flat_map<const Expression*, MathCall> mathCalls_;
  /// The user function each call found, from which scope, when the scopes
  /// had changed how often, for which argument types; the keys compared to
  /// find it and the size of its signature.
  struct UserCall {
    const Resources* scope = nullptr;
    uint64_t changes = 0;
    std::vector<VarType> types;
    Resources::Function* function = nullptr;
    uint64_t compared = 0;
    size_t signature = 0;
  };
  boost::unordered_flat_map<const Expression*, UserCall> userCalls_;
  /// The names of the bodies of many cvars, by body: a table of at most one
  /// entry a function definition of the program's tree, each as long as the
  /// body's list, kept where the frames of calls being expanded point.
  boost::unordered_flat_map<const Expression*, std::unique_ptr<BodyNames>> bodyNames_;
  /// Assignments that departed, and how often: after a few the general
  /// evaluation does them without another try.
  boost::unordered_flat_map<const Expression*, uint32_t> departures_;
  /// A bit for each assignment that departed, of 64 that the nodes share:
  /// most nodes are found not to have departed without a look-up.
  uint64_t departedBits_ = 0;
  static uint64_t departureBit(const Expression* node) {
    const auto at = reinterpret_cast<uintptr_t>(node);
    return uint64_t{1} << ((at >> 4 ^ at >> 10) & 63);
  }
  /// Statements given back because their work would have passed the
  /// budget's next check, with that work, and their bits as above: while it
  /// would pass it again, the general evaluation does such a statement at
  /// once, trying its inner statements here one by one, instead of after a
  /// try whose work is thrown away (a call of a function of many cvars).
  boost::unordered_flat_map<const Expression*, uint64_t> unfitting_;
  uint64_t unfittingBits_ = 0;
  /// Notes a statement given back for its work of `units`.
  void noteUnfitting(const Expression* node, uint64_t units);
  /// mayTry of a statement whose bit is set: it may be tried unless its work
  /// noted would not fit before the next check or it departed too often.
  [[gnu::noinline]] bool mayTryNoted(const Expression* node) const;

  // Waveform calls whose waveforms are found again (DirectWaveCalls.cpp).

  /// Compiler::callBuiltin of a waveform function whose waveform an equal
  /// call made before, found again; `nameKey` is the name's in the look-ups.
  Number waveCall(Expression* node, std::string_view name, uint64_t nameKey, const Frame& frame);
  /// `wave w = f(...)` and `w = f(...)` of such a call f: true, with what it
  /// gave, when done and committed; false, with nothing done, otherwise.
  bool assignWave(Expression* node, const Frame& frame, Outcome& outcome);
  /// Whether the assignment declares a wave or assigns a call to a wave
  /// variable (`assignWave`'s, not `assign`'s), or assigns a waveform call to
  /// a name that its place has not found again yet.
  enum class WaveAssignment { no, yes, notYet };
  WaveAssignment waveAssignment(const Expression* node, Resources& scope);
  /// Whether the node is a call that `waveCall` may do: of a waveform
  /// function called before, which warns of nothing and whose equal calls
  /// share their waveform. Such calls are kept in `waveCallees_`.
  bool isWaveCall(const Expression* node);
  /// Whether the assignment's target is a wave variable (found where it was
  /// found last) and its value a call.
  static bool assignsWave(const Expression* node, Resources& scope) {
    const Expression* target = node->child(0);
    const Expression* value = node->child(1);
    if (!target || !value || value->type != eFUNCTIONCALL || target->type != eVARIABLE) return false;
    bool runTimeDependent = false;
    const Variable* found = scope.recentlyFoundAt(target, target->text.view(), runTimeDependent);
    return found && found->varType == varWave;
  }
  /// `commit` of a wave statement: the wave it declares first, with the work
  /// before it, then the rest, then what each waveform call did at its end.
  bool commitWaves(Resources& scope);
  /// At most the declaration's work.
  uint64_t waveUnits() const;
  /// What the general evaluation does first: the wave the statement
  /// declares, with the work counted before it, which leaves `units_`; the
  /// variable declared, if it is still to be assigned.
  Variable* declareWave(Resources& scope);
  /// What the general evaluation did at the end of each waveform call found.
  void applyWaveCalls();
  struct FoundWave {
    const RepeatedLookUps::Found* found;
    const Expression* node;
    size_t text;
  };
  std::vector<FoundWave> wavesFound_;
  /// The value of the wave assignment being tried: a call there that finds no
  /// waveform again may be made here, when the generator would make it
  /// without a refusal or a warning (`makesAsGenerated`), kept in
  /// `madeCall_` and made once the statement's work before it is committed,
  /// as the general evaluation makes it last.
  const Expression* makeable_ = nullptr;
  bool making_ = false;
  FoundWave madeCall_{};
  std::string madeFunction_;
  std::vector<Value> madeArguments_;
  /// The records of its wave arguments that `makesAsGenerated` found, from
  /// the first on, handed to the generator and let go once it is made.
  std::vector<std::shared_ptr<Waveform>> madeInputs_;
  int32_t madeLine_ = 0;
  std::shared_ptr<Waveform> made_;
  /// The call texts that waveforms made anew show, of the last few calls
  /// that made them (a node's text is the same whenever it is made), each
  /// short: a body's statements take turns.
  struct MadeText {
    const Expression* node = nullptr;
    size_t size = 0;
    std::string text;
  };
  std::array<MadeText, 4> madeTexts_{};
  size_t nextMadeText_ = 0;
  /// Whether the generator makes the call's waveform from these arguments
  /// without a refusal or a warning; their values into `madeArguments_`.
  bool makesAsGenerated(std::string_view name, const std::vector<Number>& arguments);
  /// The waveform of the call, made by the generator at its line, and the
  /// call's text kept as the general evaluation keeps it.
  void makeWave();
  /// `commitWaves` of a statement whose value is made here: the waveform
  /// made after the statement's work before it, then the work after it.
  [[gnu::noinline]] bool commitMadeWave(Resources& scope);
  /// The charge for the scopes that the assignment of a wave variable asks
  /// again once its value is made: counted after the waveform is made.
  uint64_t unitsAfterValue_ = 0;
  /// The depth at which a waveform call's wave is what is wanted: an argument
  /// of a waveform call or the value of a wave assignment (0: nowhere). A
  /// waveform call anywhere else departs, so that only numbers reach the
  /// operators and other functions.
  uint64_t waveDepth_ = 0;
  /// The calls `isWaveCall` found so far, with their names' keys: once a
  /// name is a waveform function's for the compilation, it stays one.
  boost::unordered_flat_map<const Expression*, uint64_t> waveCallees_;
  /// Set when a waveform call departs because its waveform is not found
  /// again (a new one is made): a miss, not a departure of the statement.
  bool missed_ = false;
  /// Misses of each wave statement: a statement that keeps making new
  /// waveforms is tried ever more rarely.
  boost::unordered_flat_map<const Expression*, uint32_t> waveMisses_;
  std::vector<ArgumentBits> waveArguments_;
  /// The wave variable the statement declares, if any, and the work before
  /// its declaration.
  Expression* declared_ = nullptr;
  /// The wave variable the statement assigns.
  Variable* assignedWave_ = nullptr;
  std::array<uint64_t, 2> unitsBeforeDeclaration_{};

  // Waveforms made in iterations, to be given back (DirectGivenBack.cpp).

  /// A waveform made by a wave assignment of an iteration, its place in the
  /// table, and the variable that holds it: null once assigned again;
  /// `scoped` when the variable is the iteration's, gone with its scope.
  struct Dropped {
    const Waveform* waveform;
    size_t position;
    const Variable* holder;
    bool scoped;
  };
  /// What the direct assignment of a wave left: the variable assigned drops
  /// the waveform it held, and a waveform made is noted.
  void noteWaveAssigned(const std::shared_ptr<Waveform>& made) {
    if (!dropped_.empty() || (made && iterating_)) [[unlikely]]
      noteDropped(made);
  }
  [[gnu::noinline]] void noteDropped(const std::shared_ptr<Waveform>& made);
  /// `endIteration` with waveforms noted.
  [[gnu::noinline]] void giveBackDropped(bool whole);
  /// Made in iterations since the general dispatch last evaluated anything
  /// (`droppedSince_`, the compiler's count of its nodes then): only
  /// variables assigned this way hold their names.
  std::vector<Dropped> dropped_;
  uint64_t droppedSince_ = 0;
  /// The names of the waveforms given back at the end of an iteration.
  std::vector<std::string> namesGivenBack_;
  /// Inside an iteration begun by `beginIteration`.
  bool iterating_ = false;
};

}  // namespace vexal::awg
