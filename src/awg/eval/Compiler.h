// The sequencer compiler: one program text in, the instruction list of one AWG core out.
#pragma once

#include "awg/backend/AsmCommands.h"
#include "awg/backend/FlowGraph.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/results/EvalResults.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/CompilerCallbacks.h"
#include "awg/tree/SyntaxTree.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vexal::awg {

class CustomFunctions;
class DirectEvaluation;
class GlobalResources;
class Resources;
class StaticResources;
class WaveformGenerator;
class Wavetable;

/// Kind of a compiler message; the numbers are those the program image and the
/// AWG module's status text carry.
enum class MessageKind : int32_t { error = 0, warning = 1, info = 2 };

/// "error", "warning" or "info".
const char* messageKindName(MessageKind kind);

/// One message of a compilation.
struct CompilerMessage {
  MessageKind kind = MessageKind::error;
  int32_t line = 0;
  std::string text;
};

/// Compiles sequencer programs for one AWG core. All state of a compilation
/// (messages, parser state, entry ids, registers, labels, flow-graph ids, the
/// random engine, the records of the built-in functions) belongs to the
/// compiler or to the compilation itself, so compilers on different threads
/// run independently.
class Compiler {
 public:
  /// Over the configuration and constants, which outlive it, and the wavetable
  /// it shares with its caller, whose budget it charges (without one it keeps
  /// the program's waveforms in a wavetable of its own, with a budget of its own).
  Compiler(const AWGCompilerConfig& config, const DeviceConstants& constants, std::shared_ptr<Wavetable> wavetable);
  /// A temporary configuration or constants would be gone before the first compilation.
  Compiler(const AWGCompilerConfig&& config, const DeviceConstants& constants, std::shared_ptr<Wavetable>) = delete;
  Compiler(const AWGCompilerConfig& config, const DeviceConstants&& constants, std::shared_ptr<Wavetable>) = delete;
  ~Compiler();
  Compiler(const Compiler&) = delete;
  Compiler& operator=(const Compiler&) = delete;

  /// Compiles a program text; throws CompilerException on fatal errors, with
  /// the details left in the messages. A later program compiled into the same
  /// table does not find by name a waveform that an earlier one gave back
  /// (see `setGivingBack`): a caller that compiles more than one program into
  /// a table and names generated waveforms by text turns giving back off.
  AsmProgram compile(const std::string& source);
  /// Scans and parses a program text into the compiler's tree and returns its
  /// root; null for a program without statements. Fills the source lines.
  Expression* parse(const std::string& source);

  void addMessage(MessageKind kind, int line, std::string text);
  void error(const std::string& text, int line = -1);
  void warning(const std::string& text, int line = -1);
  void info(const std::string& text, int line = -1);
  void parserError(int line, const std::string& text);

  std::vector<CompilerMessage> getMessages() const { return messages_; }
  std::vector<int> getChannels() const { return {channelMask_, channelFlag_ ? 1 : 0}; }
  std::vector<int> getLineNumbers(int base) const;
  /// (register address, words) of every device node the program writes.
  std::vector<int> getNodes() const;
  /// The external trigger source the program claimed: 0 none, 1 DIO, 2 Trelk.
  int32_t getExternalTriggerMode() const;
  /// The installed device options the program relies on, in ascending order.
  std::vector<std::string> getRequiredOptions() const;
  /// The flow graph with its delays as JSON text (empty without timing analysis): tens of megabytes
  /// for a long program, in memory kept for such buffers.
  platform::HugePageString getTimingJson() const;
  bool hasRequiredSampleRate() const { return requiredSampleRate_; }
  /// Hands the callback to the compilation's budget, which every stage asks.
  void setCancelCallback(const std::shared_ptr<CancelCallback>& callback);
  /// The budget of the compilations: what the last one spent.
  const CompileBudget& budget() const { return budget_; }
  /// The entries of the last compilation, pseudo entries included.
  const AsmList& program() const { return program_; }
  /// The table of the texts that the entries of the last compilation (or of
  /// the evaluations since) name.
  const AsmTexts& texts() const;
  /// The listing comment of each entry of the last compilation when its
  /// listing is annotated; empty otherwise.
  const std::vector<TextId>& comments() const { return comments_; }
  const FlowGraph& flowGraph() const { return flowGraph_; }

  /// Evaluates a syntax-tree node in a scope; empty for no result.
  EvalResultsPtr evaluate(Expression* node, Resources& scope) { return evaluateNode(node, scope, false); }
  /// `evaluate` of an operator's operand: a number, or the name of a number
  /// found again where it was found before, without the general dispatch.
  EvalResultsPtr evaluateOperand(Expression* node, Resources& scope);
  /// Operands that `evaluateOperand` read without the dispatch, over all
  /// compilations: what tells that a loop's body takes that way.
  uint64_t operandsReadDirectly() const { return operandsReadDirectly_; }
  /// Whether assignments of numbers to cvar variables in unrolled loops and
  /// expanded calls are evaluated without the general dispatch (on by
  /// default); off, every node takes the general dispatch, which gives the
  /// same results, messages and work.
  void setDirectEvaluation(bool on) { directEvaluation_ = on; }
  /// Whether the waveforms that loops' iterations taken that way made and
  /// dropped are given back once nothing can name them (on by default); off,
  /// the table keeps them, and the results, messages and work are the same.
  void setGivingBack(bool on) { givingBack_ = on; }
  /// Assignments evaluated without the general dispatch, over all compilations.
  uint64_t assignmentsEvaluatedDirectly() const { return assignmentsEvaluatedDirectly_; }
  /// Statements and operators tried that way so far, done that way or not.
  uint64_t directEvaluationTries() const;
  /// Those of them that departed from that way.
  uint64_t directEvaluationDepartures() const;
  /// The units of work of those given back because their work would reach
  /// a check of the budget (done again by the general dispatch).
  uint64_t directEvaluationUnitsGivenBack() const;
  /// Unrolled iterations whose statements all went that way, and conditions
  /// and steps of unrolled loops that did, over all compilations.
  uint64_t iterationsEvaluatedDirectly() const { return iterationsEvaluatedDirectly_; }
  uint64_t loopTestsEvaluatedDirectly() const { return loopTestsEvaluatedDirectly_; }
  /// Nesting of evaluations past which a compilation ends with an internal error.
  static constexpr uint64_t recursionLimit = 500;

 private:
  /// `compile` without its last word on running out of memory.
  AsmProgram compileProgram(const std::string& source);
  /// Evaluates a node whose entries all go where the entries of the node
  /// being evaluated go (a loop's, a branch's or a function's body; the
  /// program itself): instructions it makes count as surely in the program
  /// when those of the node being evaluated do. `evaluate` makes no such
  /// promise: an operand's entries, for one, go when the operation folds.
  EvalResultsPtr evaluateBody(Expression* node, Resources& scope);
  EvalResultsPtr evaluateNode(Expression* node, Resources& scope, bool committed);
  /// Counts work of the evaluation against the compilation's limit; past it
  /// the compilation ends (CompileLimitException).
  void spendSteps(uint64_t steps) { budget_.spend(steps); }
  /// The error that ends a compilation past one of its limits, at its line.
  void reportLimit(const CompileLimitException& e);
  /// Instructions beyond which a program is not compiled whole (see countKeptInstructions).
  uint64_t wholeProgramLimit() const;
  /// Ends a program whose optimised instructions pass that limit with message
  /// 12, before its listing, its timing and its assembly are made, and
  /// without its entries.
  void refuseIfFarTooLarge();
  /// Counts the instructions of a built-in's entries that are surely in the
  /// program (see `committed_`); more than the device holds end the
  /// compilation with message 12.
  void countKeptInstructions(const AsmList& entries);
  bool cancelled() const;
  void setLine(int line);
  /// What evaluating any node begins with: its step, the depth of the
  /// evaluation and its line.
  void enterNode(const Expression* node);
  /// Ends the compilation at the depth limit: a user function that calls
  /// itself (directly or through others) is named, with the cause: a call
  /// through a branch evaluated whether taken or not (and the form of a base
  /// case that ends the recursion), or else a recursion deeper than the limit
  /// allows (with the calls it reached); any other program nests its parts
  /// that deep, which is told at the line of `node`, the part past the limit.
  [[noreturn]] void recursionTooDeep(const Expression* node);
  int lineOf(Expression* node) const;
  /// Reports an error at the current line: `error` with line -1.
  void fail(const std::string& text) { error(text, -1); }

  // Evaluation dispatch (Evaluate.cpp)
  /// A set of syntax-tree node types.
  struct NodeTypes {
    constexpr NodeTypes(std::initializer_list<int> types) {
      for (int type : types) bits |= uint64_t{1} << type;
    }
    constexpr bool has(int type) const { return type >= 0 && type < 64 && (bits >> type & 1u); }
    uint64_t bits = 0;
  };
  EvalResultsPtr evaluateItem(Expression* node, Resources& scope, NodeTypes allowed, const char* where);
  EvalResultsPtr dispatch(Expression* node, Resources& scope);
  /// Evaluates every element of a comma list with `evaluateOne`, joining entries,
  /// values and texts; stops with a warning naming `element` at the first that fails.
  EvalResultsPtr evaluateJoinedList(Expression* node, const char* element,
                                    const std::function<EvalResultsPtr(Expression*)>& evaluateOne);
  EvalResultsPtr evaluateArgumentList(Expression* node, Resources& scope);
  /// From the statement `first` on, where the statements before made no
  /// entries or nodes, texts of `textBefore` bytes, each its node's, and
  /// values of which the last, when any, is `valueBefore` (all that a return
  /// of no value reads of them).
  EvalResultsPtr evaluateStatementList(Expression* node, Resources& scope, size_t first = 0, size_t textBefore = 0,
                                       EvalResultValue* valueBefore = nullptr);
  EvalResultsPtr evaluateCommand(Expression* node, Resources& scope);
  EvalResultsPtr evaluateLabel(Expression* node, Resources& scope);
  /// Releases the child scopes of `scope` made after the first `count`, which a
  /// finished statement or unrolled iteration leaves behind; nothing reads them
  /// but the scope listing at the end, for which they are kept.
  void releaseScopes(Resources& scope, size_t count);

  /// Writes the text that evaluating `node` (an Expression) gave, where that
  /// text was left to be written when read (ResultText::defer): a name's
  /// or number's text, an operator's operands' texts around its glue, a
  /// statement list's statements' (an argument list's arguments') texts with
  /// ", " between them, a return's "return " and its value's text, a call's
  /// callee and its arguments in brackets, a conditional expression's
  /// operands around "(", ") ? " and " : ".
  static void writeNodeText(const void* node, std::string& out);
  /// The texts of the first `count` children of a list node, ", " between them (`size` bytes).
  static std::string childTexts(const Expression* node, size_t count, size_t size);
  /// A statement list's or argument list's text as its items come (Evaluate.cpp).
  class ListText;
  /// A call's text, "name(arguments)": its node's, written when read, where
  /// the arguments' text is their node's.
  static void setCallText(EvalResults& r, const Expression* node, const std::string& name,
                          const EvalResults* arguments);
  /// A conditional expression's text, "(condition) ? first : second": its
  /// node's, written when read, where its operands' texts are their nodes'.
  static void setConditionalText(EvalResults& r, const Expression* node, const EvalResults& condition,
                                 const ResultText& first, const ResultText& second);
  /// Makes `text` the node's text, deferred, of `size` bytes.
  static void setNodeText(ResultText& text, const Expression* node, size_t size) {
    text.defer(node, size, &writeNodeText);
  }

  // Names, literals, arrays and declarations (EvaluateLeaves.cpp)
  EvalResultsPtr evaluateVariable(Expression* node, Resources& scope);
  EvalResultsPtr evaluateValue(Expression* node, Resources& scope);
  EvalResultsPtr evaluateArray(Expression* node, Resources& scope);
  EvalResultsPtr evaluateDeclarationList(Expression* node, Resources& scope);

  // Operators of two operands, arithmetic and unary operators (EvaluateOperators.cpp)
  EvalResultsPtr evaluateOperator(Expression* node, Resources& scope);
  /// Both operands' entries, then a new register set to the left register and
  /// combined with the right one by the register instruction.
  EvalResultsPtr registerOperation(EvalResults& left, EvalResults& right, Resources& scope,
                                   Assembler (AsmCommands::*operation)(int, int), EvalValueKind kind);
  EvalResultsPtr add(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr subtract(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr multiply(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr multiplyByConstant(EvalResultsPtr value, EvalResultsPtr factor, Resources& scope);
  EvalResultsPtr divide(EvalResultsPtr left, EvalResultsPtr right);
  EvalResultsPtr modulo(EvalResultsPtr left, EvalResultsPtr right);
  EvalResultsPtr shift(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool toRight);
  EvalResultsPtr negate(Expression* node, Resources& scope);
  /// constant - x into a new register, for a var operand x.
  EvalResultsPtr subtractFromConstant(EvalResultsPtr operand, Resources& scope, int constant);
  EvalResultsPtr bitwiseNot(Expression* node, Resources& scope);
  EvalResultsPtr logicalNot(Expression* node, Resources& scope);

  // Comparison, logical, bitwise and assignment operators (EvaluateComparisons.cpp,
  // EvaluateAssignments.cpp)
  EvalResultsPtr greater(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr less(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr equal(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  /// `>` and, with the operands turned round, `<`.
  EvalResultsPtr orderedComparison(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool less);
  /// Message 140; the result keeps the operands' entries.
  EvalResultsPtr comparisonFailure(EvalResults& left, EvalResults& right);
  EvalResultsPtr logicalInvert(EvalResultsPtr operand, Resources& scope);
  EvalResultsPtr toLogical(EvalResultsPtr operand, Resources& scope);
  EvalResultsPtr bitwiseAnd(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr bitwiseOr(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  /// `&` and `|`; `isAnd` selects which, with its instructions and message.
  EvalResultsPtr bitwiseOperation(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool isAnd);
  EvalResultsPtr logicalAnd(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr logicalOr(EvalResultsPtr left, EvalResultsPtr right, Resources& scope);
  EvalResultsPtr assign(EvalResultsPtr left, EvalResultsPtr right, Expression* node, Resources& scope);
  /// `++` (step 1) and `--` (step -1); `postfix` tells which operand is the target.
  EvalResultsPtr increment(EvalResultsPtr left, EvalResultsPtr right, Resources& scope, bool postfix, int step);

  // Waveform operands (EvaluateWaves.cpp): the seam to the waveform generator and the wavetable.
  EvalResultsPtr constantWave(int length, double level);
  EvalResultsPtr combineWaves(const std::string& function, EvalResultsPtr first, EvalResultsPtr second);
  EvalResultsPtr scaleWave(EvalResultsPtr factor, EvalResultsPtr wave);
  EvalResultsPtr scaleWaveBy(int factor, EvalResultsPtr wave);
  /// Samples of the waveform a wave operand names; -1 after a reported error.
  int waveLength(const EvalResults& wave);
  /// Calls a waveform function of the language with the given arguments.
  EvalResultsPtr callWaveformFunction(const std::string& function, const std::vector<Value>& arguments);
  bool hasWaveform(const std::string& name);
  /// A new generated waveform named after a variable; the waveform's name.
  std::string newGeneratedWaveform(const std::string& variable);
  /// `w[i] = c`: writes one sample through the wave-array target, copying a
  /// waveform that several variables hold first.
  void writeWaveElement(const EvalResults& target, const EvalResults& value, const std::string& variable,
                        Resources& scope);
  /// Gives the waveform the text of the latest call that made or found it,
  /// for the waveform index: a waveform just made gets it at once; for one
  /// found again it is kept until `writeCallTexts`, since a loop finds the same
  /// few waveforms again and again and only the latest text of each is read.
  void keepCallText(const std::shared_ptr<Waveform>& waveform, const ResultText& text);
  /// Writes the kept call text of the waveform into it, if one is kept.
  void writeCallText(const std::shared_ptr<Waveform>& waveform);
  /// Writes every kept call text into its waveform: the texts may be those of
  /// the syntax tree's nodes, so this is done before the tree goes.
  void writeCallTexts() noexcept;

  // Loops (EvaluateLoops.cpp)
  EvalResultsPtr evaluateWhile(Expression* node, Resources& scope);
  EvalResultsPtr evaluateDoWhile(Expression* node, Resources& scope);
  EvalResultsPtr evaluateFor(Expression* node, Resources& scope);
  EvalResultsPtr evaluateRepeat(Expression* node, Resources& scope);
  AsmList branchIfFalse(const EvalResults& condition, const std::string& label);
  AsmList branchIfTrue(const EvalResults& condition, const std::string& label);
  AsmList branchOn(const EvalResults& condition, const std::string& label, bool onTrue);
  /// Whether an unrolled loop must stop: its nest has evaluated more bodies
  /// than the unroll limit allows; reports message 118 once for the loops
  /// stopped together.
  bool unrollLimitReached();
  class UnrollNest;
  struct Unrolled;
  /// One unrolled iteration: the body in a fresh scope, its entries and nodes
  /// added to the loop; true when the body returned, which ends the loop.
  bool unrollOnce(Expression* body, Resources& loopScope, Unrolled& loop);
  /// evaluateBody of an unrolled iteration, whose statements the direct way
  /// does where it can: null, with `done` set, when it did them all (which
  /// leave no entries, nodes or return).
  EvalResultsPtr evaluateIteration(Expression* body, Resources& scope, bool& done);
  /// What an unrolled loop reads of its condition (or step): whether it gave
  /// a result, and whether that holds.
  struct LoopTest {
    bool given = false;
    bool holds = false;
  };
  /// `evaluate` of an unrolled loop's condition or step, the direct way where
  /// it can; `exactZero` as the loop tests its condition.
  LoopTest evaluateLoopPart(Expression* node, Resources& scope, bool exactZero);
  /// Where a run-time loop's guard lets the program go: into the body and on
  /// after the loop (a var condition); never into the body, which a jump
  /// passes and the removal of unreachable code takes out (a condition that
  /// is a constant 0); never on after it (no condition, a constant not 0).
  enum class LoopReach { bodyAndAfter, afterOnly, bodyOnly };
  static LoopReach loopReach(const EvalResults& condition, bool unguarded);
  /// The body of a run-time loop, surely in the program only when the loop
  /// enters it; after a loop that never ends nothing counts as surely in the
  /// program any more.
  EvalResultsPtr evaluateLoopBody(Expression* body, Resources& scope, LoopReach reach);
  /// Appends a loop pseudo entry, whose node starts the loop's node chain.
  ProgramNode* appendLoopEntry(EvalResults& loop, bool alwaysEntered);
  /// The scope's name for a flow-graph element: made only where the graph
  /// takes elements (a scope holds its own part of its name alone), and only
  /// for another scope than the last or once scopes were renamed; valid until
  /// the next call.
  std::string_view flowScope(const Resources& scope);
  /// A flow-graph element at the current line: the pending link closed into
  /// it, added, and a link with the label opened from it.
  FlowGraphNode enterFlowElement(FlowElementType type, const ResultText& text, std::string_view scopeName,
                                 const char* linkLabel);

  // Conditionals and switch (EvaluateConditionals.cpp, EvaluateSwitch.cpp)
  struct IfHead;
  /// Evaluates an if statement's condition and enters its flow-graph element;
  /// false (after message 38) when the condition yields no result.
  bool enterIf(Expression* conditionNode, Resources& scope, EvalResults& r, bool dropConditionElement, IfHead& head);
  /// Appends a branch pseudo entry, whose node starts the result's node chain.
  ProgramNode* appendBranchEntry(EvalResults& r);
  EvalResultsPtr evaluateIf(Expression* node, Resources& scope);
  EvalResultsPtr evaluateIfElse(Expression* node, Resources& scope);
  EvalResultsPtr evaluateConditionalExpression(Expression* node, Resources& scope);
  EvalResultsPtr evaluateSwitch(Expression* node, Resources& scope);
  struct SwitchWalk;
  EvalResultsPtr evaluateCase(Expression* node, Resources& scope, SwitchWalk& walk);
  void addCase(Expression* node, Resources& scope, SwitchWalk& walk);
  void walkSwitchBody(Expression* body, Resources& scope, SwitchWalk& walk);
  /// Evaluates with the scope's compile-time values locked, and restores the lock.
  EvalResultsPtr evaluateLocked(Expression* node, Resources& evaluationScope, Resources& lockedScope);

  // User functions, calls and return (EvaluateFunctions.cpp)
  EvalResultsPtr evaluateFunctionDefinition(Expression* node, Resources& scope);
  EvalResultsPtr evaluateFunctionCall(Expression* node, Resources& scope);
  /// A call's evaluated arguments (null for a call without any), and whether
  /// every argument gave its value. An argument that reported an error and
  /// gave none leaves a list the call cannot judge: the call reports nothing
  /// more, so that one fault gives one error.
  struct CallArguments {
    EvalResultsPtr results;
    bool complete = true;
    /// A long list's values, held against the budget while the call runs.
    HeldBytes held;
  };
  CallArguments evaluateCallArguments(Expression* argumentNode, Resources& scope);
  EvalResultsPtr expandUserFunction(Expression* node, const std::string& name, Resources& scope);
  /// Built-in, mathematical and waveform functions: the seam to the built-in
  /// function table.
  EvalResultsPtr callBuiltin(Expression* node, const std::string& name, Resources& scope);
  EvalResultsPtr evaluateReturn(Expression* node, Resources& scope);
  /// Whether the name is a function of the language itself (built-in, mathematical, waveform).
  bool isPredefinedFunction(const std::string& name) const;

  /// Adds a flow-graph element of the result's text: closes the pending link
  /// into it, adds it, opens an unlabelled link from it and sets the result's flowId.
  void addFlowElement(EvalResults& result, FlowElementType type, std::string_view scopeName, int32_t line);
  /// The code of a flow-graph element made now: the text, written out only
  /// when the element keeps it.
  std::string_view flowCode(const ResultText& text) const {
    return flowGraph_.keepsCodes() ? std::string_view(text.str()) : std::string_view();
  }

  /// The back end's steps after evaluation (CompilerBackEnd.cpp): load
  /// placement, wavetable allocation, instruction generation and optimisation
  /// of the program whose root entry is at `rootIndex`. False when cancelled.
  bool placeAndOptimize(ProgramNode* first, size_t rootIndex);
  /// Delays between the flow graph's elements; a failure is reported and the compilation goes on.
  void analyseTiming();

  /// New built-in functions, with empty records, for the next program.
  void resetBuiltins();
  void annotate();
  /// A line of the source text, counted from 1; empty outside the text and
  /// before `annotate` has found where the lines start.
  std::string_view sourceLine(int line) const;

  /// Entries the compiler puts around the program's evaluated list; that list
  /// keeps room for them.
  static constexpr size_t programFrame = 8;
  /// Entries in front of the program (start label and root entry), made after
  /// evaluation: the program's list starts with places for them, so that a
  /// long program is not moved to make room.
  static constexpr size_t programHead = 2;

  const AWGCompilerConfig& config_;
  const DeviceConstants& constants_;
  int32_t currentLine_ = 0;
  bool errorFlag_ = false;
  /// Errors reported so far, repeated texts included: tells whether an
  /// evaluation reported one of its own.
  uint64_t errorsReported_ = 0;
  uint64_t depth_ = 0;
  uint64_t operandsReadDirectly_ = 0;
  uint64_t assignmentsEvaluatedDirectly_ = 0;
  uint64_t iterationsEvaluatedDirectly_ = 0;
  uint64_t loopTestsEvaluatedDirectly_ = 0;
  bool directEvaluation_ = true;
  bool givingBack_ = true;
  /// Whether this compilation may give waveforms back: its program writes no
  /// text that can start with a generated name's "__" (so that no text can
  /// name one), and no earlier program of this compiler could name one of
  /// the table's.
  bool mayGiveBack_ = false;
  uint64_t programsParsed_ = 0;
  /// Nodes the general dispatch evaluated, over all compilations: a waveform
  /// can be named by what only the general evaluation does.
  uint64_t dispatches_ = 0;
  /// The last scope name flowScope made, of which scope, and the scopes'
  /// names then (Resources::scopeNames).
  std::string flowScopeName_;
  const Resources* flowScopeOf_ = nullptr;
  uint64_t flowScopeNames_ = 0;
  friend class DirectEvaluation;
  /// The evaluation of assignments without the general dispatch (DirectEvaluation.h).
  std::unique_ptr<DirectEvaluation> direct_;
  int32_t channelMask_ = 0;
  bool channelFlag_ = false;
  bool requiredSampleRate_ = false;
  std::vector<CompilerMessage> messages_;
  /// Finds a message by its line and text through its place in messages_:
  /// the index holds no copy of a text, and reads one only where the hashes agree.
  struct MessageKey {
    int32_t line;
    std::string_view text;
  };
  struct ByMessage {
    using is_transparent = void;
    const std::vector<CompilerMessage>* messages;
    MessageKey keyOf(uint32_t index) const { return {(*messages)[index].line, (*messages)[index].text}; }
    size_t operator()(const MessageKey& key) const;
    size_t operator()(uint32_t index) const { return (*this)(keyOf(index)); }
    bool operator()(uint32_t a, uint32_t b) const { return a == b; }
    bool operator()(const MessageKey& a, uint32_t b) const;
    bool operator()(uint32_t a, const MessageKey& b) const { return (*this)(b, a); }
  };
  boost::unordered_flat_set<uint32_t, ByMessage, ByMessage> messageIndex_{0, ByMessage{&messages_},
                                                                          ByMessage{&messages_}};
  /// Bytes the messages take; they are held to the limit of one text.
  uint64_t messageBytes_ = 0;
  bool messagesLeftOut_ = false;
  /// The normalised source text, kept for an annotated listing only, and where
  /// each of its lines starts (found by the first listing that needs a source line).
  std::string source_;
  std::vector<size_t> lineStarts_;
  AsmList program_;
  /// The listing comment of each entry of program_ when annotated; empty otherwise.
  std::vector<TextId> comments_;
  /// The budget when the caller gave no wavetable; the wavetable's otherwise.
  std::unique_ptr<CompileBudget> ownBudget_;
  std::shared_ptr<Wavetable> wavetable_;
  CompileBudget& budget_;
  /// The call texts `keepCallText` keeps, by waveform.
  boost::unordered_flat_map<std::shared_ptr<Waveform>, ResultText> callTexts_;
  std::unique_ptr<WaveformGenerator> waveformGenerator_;
  std::unique_ptr<AsmCommands> asmCommands_;
  /// The built-in functions of the current compilation (made afresh by each).
  std::unique_ptr<CustomFunctions> customFunctions_;
  FlowGraph flowGraph_;
  /// The tree of the current compilation until its output is made; user
  /// functions keep pointers into it.
  std::unique_ptr<SyntaxTree> tree_;
  /// The statement list of the program being compiled, and the statement list
  /// among its statements being evaluated: nothing reads their text, and of
  /// their values only a return reads the latest, where a long program would
  /// otherwise keep one of each per statement. The part's entries go straight
  /// into the program's list, so that the program is never held twice.
  const Expression* programList_ = nullptr;
  const Expression* programPart_ = nullptr;
  AsmList* programEntries_ = nullptr;
  std::unique_ptr<StaticResources> staticScope_;
  std::unique_ptr<GlobalResources> globalScope_;
  /// Set while a user function's body is expanded at a call.
  bool inFunctionCall_ = false;
  /// A user function whose body is being expanded at a call: its body names it
  /// (every definition has its own).
  struct ExpandedCall {
    const Expression* body;
    std::string_view name;
    /// `evaluatedAnyway_` where the call is expanded.
    uint32_t evaluatedAnyway;
  };
  /// The calls being expanded, the innermost last: what tells a function that
  /// recursed past the depth limit from a program nested that deep.
  std::vector<ExpandedCall> expandedCalls_;
  /// The branches around the node being evaluated that are evaluated whether
  /// they are taken or not: the one not taken of a condition known while
  /// compiling (`?:`, `if ... else`, a `switch`'s cases), and every branch of
  /// one decided at run time. A recursion through one never ends.
  uint32_t evaluatedAnyway_ = 0;
  /// Counts a branch evaluated whether taken or not for as long as it lives.
  struct EvaluatedAnyway {
    uint32_t& count;
    bool counted;
    EvaluatedAnyway(uint32_t& c, bool anyway) : count(c), counted(anyway) { count += counted; }
    ~EvaluatedAnyway() { count -= counted; }
    EvaluatedAnyway(const EvaluatedAnyway&) = delete;
    EvaluatedAnyway& operator=(const EvaluatedAnyway&) = delete;
  };
  /// Set while a user function's body (other than main) is checked at its definition.
  bool checkingDefinition_ = false;
  /// First program node of the body of main.
  ProgramNode* mainNode_ = nullptr;
  /// Return labels of the user functions being expanded; the top is the innermost.
  std::vector<std::string> returnLabels_;
  /// Loop bodies evaluated at compile time in this compilation: unrolled
  /// iterations and the probes of repeat bodies.
  uint64_t unrolledBodies_ = 0;
  /// Loops of the current nest being evaluated, and `unrolledBodies_` when
  /// its outermost loop began.
  uint32_t nestDepth_ = 0;
  uint64_t nestStart_ = 0;
  /// `unrolledBodies_` when message 118 was last reported (0: never).
  uint64_t overrunReportedAt_ = 0;
  /// The unrolled loops and expanded calls being evaluated, and the line of
  /// the outermost: where the program's work multiplies.
  struct RepeatedWork {
    uint32_t depth = 0;
    int32_t line = 0;
  } repeatedWork_;
  /// Marks the evaluation of an unrolled loop or an expanded call, from the line it stands on.
  class Repetition {
   public:
    Repetition(Compiler& compiler, int32_t line) : work_(compiler.repeatedWork_) {
      if (work_.depth++ == 0) work_.line = line;
    }
    ~Repetition() { --work_.depth; }
    Repetition(const Repetition&) = delete;
    Repetition& operator=(const Repetition&) = delete;

   private:
    RepeatedWork& work_;
  };
  /// Whether the entries the current evaluation makes all reach the program
  /// (none is dropped on the way up, as the entries of a repeat body's probe,
  /// of a function checked at its definition, of a folded operand are).
  bool committed_ = false;
  /// Set after a run-time loop that never ends: the removal of unreachable
  /// code may take out what follows it, so nothing after counts as surely in
  /// the program.
  bool mayBeUnreachable_ = false;
  /// Instructions that are surely in the program: made by built-ins while
  /// `committed_`, and kept by the back end wherever the program reaches them
  /// (or plays of waveforms with samples, each of which makes one at least).
  uint64_t keptInstructions_ = 0;
};

}  // namespace vexal::awg
