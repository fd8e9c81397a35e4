// Evaluation dispatch of the syntax tree: the entry point, list evaluation and commands.
#include "awg/eval/Compiler.h"

#include "awg/backend/AsmInstruction.h"
#include "awg/backend/ProgramNode.h"
#include "awg/eval/DirectEvaluation.h"
#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <boost/throw_exception.hpp>

#include <algorithm>
#include <iterator>
#include <string>

namespace vexal::awg {
namespace {

constexpr uint64_t recursionLimit = Compiler::recursionLimit;

/// Programs up to this many times the device's program memory are compiled
/// whole (see countKeptInstructions).
constexpr uint64_t wholeProgramsUpTo = 4;

/// Whether the entry surely becomes at least one instruction where the
/// program reaches it: an instruction that the back end keeps, or the play of
/// a waveform with samples (the play of an empty one makes none).
bool surelyAnInstruction(const Assembler& entry) {
  if (keptWhereReached(entry.instruction)) return true;
  const ProgramNode* node = entry.node;
  return node && node->kind == nodePlay && node->waveform && node->waveform->signal.length > 0;
}

[[noreturn]] void internalError(int type, const char* where) {
  BOOST_THROW_EXCEPTION(
      CompilerException("Internal compiler error: type " + expressionTypeName(type) + " should never " + where));
}

/// Appends the entries of statement `done` (counted from 1) of `count` to the
/// list's, keeping room for `extra` more. A long list grows to the size its
/// statements so far predict, so it moves a few times rather than at every
/// doubling, and no statement's entries wait in a list of their own.
void appendStatementEntries(AsmList& list, AsmList&& entries, size_t done, size_t count, size_t extra) {
  if (entries.empty()) return;
  if (list.empty() && done == count && entries.capacity() >= entries.size() + extra) {
    list = std::move(entries);
    return;
  }
  const size_t needed = list.size() + entries.size() + extra;
  if (needed > list.capacity()) {
    // A few statements predict little: the list grows at most sixteenfold at a
    // time, and at least by a quarter when the prediction falls short.
    const size_t predicted = std::min(needed * count / done, 16 * list.size());
    list.reserve(std::max({needed, predicted + predicted / 16, list.size() + list.size() / 4}));
  }
  list.insert(list.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

}  // namespace

void Compiler::recursionTooDeep(const Expression* node) {
  // The outermost function that is called again within its own call.
  for (auto call = expandedCalls_.begin(); call != expandedCalls_.end(); ++call) {
    if (std::none_of(call + 1, expandedCalls_.end(), [&](const ExpandedCall& c) { return c.body == call->body; }))
      continue;
    const auto calls =
        std::count_if(call, expandedCalls_.end(), [&](const ExpandedCall& c) { return c.body == call->body; });
    const std::string named = "function '" + quotedProgramText(call->name) + "'";
    const std::string limit = "the evaluation's depth limit (" + std::to_string(recursionLimit) + " levels)";
    // A recursion that went through a branch evaluated whether taken or not never ends there.
    if (expandedCalls_.back().evaluatedAnyway > call->evaluatedAnyway)
      BOOST_THROW_EXCEPTION(CompilerException(
          named +
          " calls itself in a branch that is evaluated whether it is taken or not (both branches of `?:` "
          "and of `if ... else` and every case of a `switch` on a value known while compiling, and every "
          "branch on a value known only at run time), so a base case beside the call does not end the "
          "recursion, which passed " +
          limit + " at " + std::to_string(calls) +
          " nested calls: put the recursive call in an `if` without `else` on a value known while compiling and "
          "return the base case after it: `if (n > 1) { return n * fact(n - 1); } return 1;`"));
    BOOST_THROW_EXCEPTION(CompilerException(named +
                                            " recursed deeper than the evaluation allows: " + std::to_string(calls) +
                                            " nested calls of it reached " + limit + ", so it must end within about " +
                                            std::to_string(calls) + " calls: write it as a loop"));
  }
  // Told at the line of the part that passed the limit, not at one the evaluation passed before.
  setLine(node->line);
  BOOST_THROW_EXCEPTION(CompilerException(
      "this line is nested deeper than the " + std::to_string(recursionLimit) +
      " levels the compiler evaluates (statements, blocks and the parts of expressions inside one another): nest "
      "fewer, as by joining nested conditions into one (`if (a && b)`) or by taking parts of a long expression "
      "into variables"));
}

int Compiler::lineOf(Expression* node) const { return node && node->line >= 0 ? node->line : currentLine_; }

void Compiler::setLine(int line) {
  currentLine_ = line;
  asmCommands_->setCurrentLine(line);
  wavetable_->setCurrentLine(static_cast<uint32_t>(line));
}

EvalResultsPtr Compiler::evaluateBody(Expression* node, Resources& scope) {
  return evaluateNode(node, scope, committed_);
}

void Compiler::countKeptInstructions(const AsmList& entries) {
  if (!committed_ || mayBeUnreachable_) return;
  for (const Assembler& entry : entries) keptInstructions_ += surelyAnInstruction(entry);
  // The program can only grow from here. A program a few times larger than
  // the device holds is compiled whole, so that message 12 gives its count
  // (a user who trims it needs to know by how much); beyond, the rest of the
  // evaluation would be in vain, and the message says what is certain.
  if (keptInstructions_ > wholeProgramLimit())
    throw CompileLimitException(
        ErrorMessages::format(12, "more than " + std::to_string(keptInstructions_ - 1), constants_.maxProgramWords));
}

uint64_t Compiler::wholeProgramLimit() const {
  return config_.limits.earlyInstructionLimit != 0 ? config_.limits.earlyInstructionLimit
                                                   : wholeProgramsUpTo * constants_.maxProgramWords;
}

// Its copy: DirectEvaluation::node, enter and leave (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateNode(Expression* node, Resources& scope, bool committed) {
  if (!node) return nullptr;
  // Restored on the way out, also when an exception ends the compilation.
  struct Commitment {
    bool& flag;
    bool saved;
    ~Commitment() { flag = saved; }
  } commitment{committed_, committed_};
  committed_ = committed;
  enterNode(node);
  EvalResultsPtr result;
  switch (node->type) {
  case eARGLIST: result = evaluateArgumentList(node, scope); break;
  case eSTMTLIST: result = evaluateStatementList(node, scope); break;
  case eLABEL: result = evaluateLabel(node, scope); break;
  case eVARIABLETYPE: result = nullptr; break;
  case ePARAMLIST: internalError(node->type, "need to be evaluated.");
  default:
    if (node->type < eCOMMAND || node->type > eVALUE) internalError(node->type, "need to be evaluated.");
    result = dispatch(node, scope);
  }
  // The node's text was made from its parts' texts: long names and literals
  // make every step that writes them out long.
  if (result) budget_.spend(workRates::textCopy, result->text.size());
  --depth_;
  return result;
}

// Its copy: DirectEvaluation::enter (DirectEvaluation.cpp).
void Compiler::enterNode(const Expression* node) {
  spendSteps(operands::pieces::step);
  if (++depth_ >= recursionLimit) recursionTooDeep(node);
  setLine(node->line);
}

// Its copy: DirectEvaluation::operand (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateOperand(Expression* node, Resources& scope) {
  // Most operands are numbers and names of numbers that were read at the same
  // place before (a loop's body): they are read here as evaluateNode reads
  // them, with the same charges, without its general dispatch.
  Variable* known = nullptr;
  uint32_t asked = 0;
  if (node->type == eVARIABLE && node->varType == varNotype) {
    bool runTimeDependent = false;
    const RecentLookUp* recent = scope.recentLookUpAt(node, node->text.view(), runTimeDependent);
    known = recent ? recent->found : nullptr;
    if (!known || !known->initialized || (known->varType != varCvar && known->varType != varConst))
      return evaluate(node, scope);
    asked = recent->asked;
  } else if (node->type != eVALUE || node->varType == varString || node->text.empty()) {
    return evaluate(node, scope);
  }
  ++operandsReadDirectly_;
  enterNode(node);
  auto r = newResults();
  if (known) {
    budget_.spend(workRates::nameLookup, node->text.size());
    // Charged the scopes that the search it found again asked, as a look-up is.
    budget_.spend(workRates::scopesAsked, asked);
    r->setValue(EvalResultValue{known->varType, known->kind, known->value, -1});
  } else {
    r->setValue(EvalResultValue{varConst, kindNone, Value(node->number), -1});
  }
  setNodeText(r->text, node, node->text.size());
  budget_.spend(workRates::textCopy, node->text.size());
  --depth_;
  return r;
}

EvalResultsPtr Compiler::dispatch(Expression* node, Resources& scope) {
  ++dispatches_;
  switch (node->type) {
  case eCOMMAND: return evaluateCommand(node, scope);
  case eVARIABLE: return evaluateVariable(node, scope);
  case eARRAY: return evaluateArray(node, scope);
  case eDECLLIST: return evaluateDeclarationList(node, scope);
  case eVALUE: return evaluateValue(node, scope);
  case eFUNCTION: return evaluateFunctionDefinition(node, scope);
  case eFUNCTIONCALL: return evaluateFunctionCall(node, scope);
  case eOPERATOR: return evaluateOperator(node, scope);
  default: internalError(node->type, "need to be evaluated.");
  }
}

// Its copy: DirectEvaluation::item (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateItem(Expression* node, Resources& scope, NodeTypes allowed, const char* where) {
  if (!node) return nullptr;
  spendSteps(operands::pieces::step);
  setLine(node->line);
  if (!allowed.has(node->type)) internalError(node->type, where);
  switch (node->type) {
  case eSTMTLIST: return evaluateStatementList(node, scope);
  case eDECLLIST: return evaluateDeclarationList(node, scope);
  default: return dispatch(node, scope);
  }
}

std::string Compiler::childTexts(const Expression* node, size_t count, size_t size) {
  std::string written;
  written.reserve(size);
  for (size_t k = 0; k < count; ++k) {
    if (k) written.append(operands::pieces::listSeparator);
    writeNodeText(node->children[k], written);
  }
  return written;
}

/// The text of a list node: its items' texts, ", " between them. While each
/// item's text is its node's text, the list's is its node's too, and nothing
/// is written; `settle` writes the first `count` once one is not.
class Compiler::ListText {
 public:
  /// `deferred` false: written from the first item on; `kept` false: the list
  /// keeps no text at all (the program's lists).
  /// `size`: the texts' size of the items before, each its node's.
  ListText(EvalResults& list, const Expression* node, bool deferred, bool kept, size_t size = 0)
      : list_(list),
        node_(node),
        deferred_(deferred),
        kept_(kept),
        size_(size) {}

  /// The text of the item `index` of the list, whose node is `child`.
  void add(size_t index, const Expression* child, const ResultText& item) {
    if (deferred_ && item.isTextOf(child)) {
      size_ += operands::pieces::separatorBefore(index) + item.size();
    } else if (kept_) {
      settle(index);
      list_.joinListText(item, first_);
    }
  }
  /// `add` of an item whose text is its node's, of `size` bytes.
  void addNodeText(size_t index, const Expression* child, size_t size) {
    if (deferred_) {
      size_ += operands::pieces::separatorBefore(index) + size;
    } else if (kept_) {
      ResultText item;
      setNodeText(item, child, size);
      list_.joinListText(item, first_);
    }
  }
  /// Writes the texts of the first `count` items, if they were left unwritten.
  void settle(size_t count) {
    if (!deferred_) return;
    deferred_ = false;
    list_.text = childTexts(node_, count, size_);
    first_ = count == 0;
  }
  /// The list's text once every item came: its node's, when nothing was written.
  void finish() {
    if (deferred_) setNodeText(list_.text, node_, size_);
  }

 private:
  EvalResults& list_;
  const Expression* node_;
  bool deferred_;
  bool kept_;
  bool first_ = true;
  size_t size_ = 0;
};

EvalResultsPtr Compiler::evaluateJoinedList(Expression* node, const char* element,
                                            const std::function<EvalResultsPtr(Expression*)>& evaluateOne) {
  auto r = newResults();
  ListText text(*r, node, node->type == eARGLIST, true);
  for (size_t i = 0; i < node->children.size(); ++i) {
    Expression* child = node->children[i];
    EvalResultsPtr item = evaluateOne(child);
    if (!item) {
      text.settle(i);
      warning(ErrorMessages::format(18, element), currentLine_);
      return r;
    }
    r->absorbEntries(*item);
    r->returns = r->returns || item->returns;
    text.add(i, child, item->text);
  }
  text.finish();
  return r;
}

// Its copy: DirectEvaluation::callArguments (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateArgumentList(Expression* node, Resources& scope) {
  constexpr NodeTypes allowed{eCOMMAND, eFUNCTIONCALL, eVARIABLE, eOPERATOR, eARRAY, eVALUE};
  return evaluateJoinedList(node, "argument", [&](Expression* child) {
    return evaluateItem(child, scope, allowed, "appear in an argument list.");
  });
}

// The direct evaluation does its statements one by one where it can
// (DirectEvaluation::evaluateStatement).
EvalResultsPtr Compiler::evaluateStatementList(Expression* node, Resources& scope, size_t first, size_t textBefore,
                                               EvalResultValue* valueBefore) {
  constexpr NodeTypes allowed{eCOMMAND, eFUNCTION, eFUNCTIONCALL, eVARIABLE, eOPERATOR, eDECLLIST, eSTMTLIST};
  auto r = newResults();
  // The program's lists keep no text and no more values than a return reads,
  // and have room for the entries the compiler puts around them.
  const bool isProgram = node == programList_ || node == programPart_;
  // Most statements yield at most one value; one allocation serves the list.
  if (!isProgram) r->values.reserve(node->children.size());
  if (valueBefore) r->values.push_back(std::move(*valueBefore));
  if (node == programList_) {
    r->asmList.resize(programHead);
    programEntries_ = &r->asmList;
  }
  AsmList& entries = node == programPart_ && programEntries_ ? *programEntries_ : r->asmList;
  ListText text(*r, node, !isProgram, !isProgram, textBefore);
  DirectEvaluation::Outcome done;
  done.valuelessTaken = true;
  for (size_t i = first; i < node->children.size(); ++i) {
    Expression* child = node->children[i];
    if (node == programList_ && child && child->type == eSTMTLIST) programPart_ = child;
    // A statement that the direct way does leaves its value and its node's text alone.
    if (!isProgram && direct_->evaluateStatement(child, scope, done)) {
      if (done.valueless)
        done.valueless = false;
      else
        r->values.push_back(EvalResultValue{done.type, done.kind, std::move(done.value), -1});
      text.addNodeText(i, child, done.text);
      continue;
    }
    const size_t scopesBefore = scope.childCount();
    EvalResultsPtr item = evaluateItem(child, scope, allowed, "appear in a statement list.");
    releaseScopes(scope, scopesBefore);
    if (!item) {
      text.settle(i);
      warning(ErrorMessages::format(18, "statement"), currentLine_);
      return r;
    }
    // What a return gives back, read before the values move on.
    Value returned;
    if (item->returns && !item->values.empty()) returned = item->values.back().value;
    appendStatementEntries(entries, std::move(item->asmList), i + 1, node->children.size(),
                           isProgram ? programFrame : 0);
    if (!isProgram)
      r->values.insert(r->values.end(), std::make_move_iterator(item->values.begin()),
                       std::make_move_iterator(item->values.end()));
    else if (!item->values.empty())
      r->values.swap(item->values);
    if (!item->returns) {
      text.add(i, child, item->text);
      r->appendNodesOf(*item);
      continue;
    }
    text.settle(i);
    if (child && child->type == eCOMMAND && child->command == eRETURN && i + 1 < node->children.size()) {
      Expression* following = node->children[i + 1];
      warning(ErrorMessages::get(34), following ? lineOf(following) : currentLine_);
    }
    scope.setReturnValue(returned);
    r->returns = true;
    return r;
  }
  text.finish();
  return r;
}

EvalResultsPtr Compiler::evaluateCommand(Expression* node, Resources& scope) {
  auto r = newResults();
  switch (node->command) {
  case eIF: return evaluateIf(node, scope);
  case eIFELSE: return evaluateIfElse(node, scope);
  case eSWITCH: return evaluateSwitch(node, scope);
  case eCASE: BOOST_THROW_EXCEPTION(CompilerException(ErrorMessages::get(29)));
  case eFOR: return evaluateFor(node, scope);
  case eWHILE: return evaluateWhile(node, scope);
  case eDOWHILE: return evaluateDoWhile(node, scope);
  case eREPEAT: return evaluateRepeat(node, scope);
  case eCONDEXPR: return evaluateConditionalExpression(node, scope);
  case eCONTINUE: error(ErrorMessages::format(203, "continue"), lineOf(node)); return r;
  case eBREAK: error(ErrorMessages::format(203, "break"), lineOf(node)); return r;
  case eRETURN: return evaluateReturn(node, scope);
  case eNEG: return negate(node, scope);
  case ePOS:
    if (node->children.empty()) return r;
    return evaluate(node->children[0], scope);
  case eINV: return bitwiseNot(node, scope);
  case eNOT: return logicalNot(node, scope);
  default: error(ErrorMessages::get(33), currentLine_); return r;
  }
}

void Compiler::releaseScopes(Resources& scope, size_t count) {
  if (!(config_.debugFlags & debugprint::scopes)) scope.releaseChildren(count);
}

EvalResultsPtr Compiler::evaluateLabel(Expression* node, Resources&) {
  auto r = newResults();
  std::string name(node->child(0) ? node->child(0)->text : std::string_view());
  r->addAsm(asmCommands_->label(name));
  return r;
}

}  // namespace vexal::awg
