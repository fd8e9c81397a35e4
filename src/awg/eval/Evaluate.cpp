// Evaluation dispatch of the syntax tree: the entry point, list evaluation and commands.
#include "awg/eval/Compiler.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/scope/Resources.h"
#include "awg/waveforms/Wavetable.h"

#include <boost/throw_exception.hpp>

#include <algorithm>

namespace vexal::awg {
namespace {

constexpr uint64_t recursionLimit = 500;

[[noreturn]] void internalError(int type, const char* where) {
  BOOST_THROW_EXCEPTION(
      CompilerException("Internal compiler error: type " + expressionTypeName(type) + " should never " + where));
}

}  // namespace

int Compiler::lineOf(Expression* node) const { return node && node->line >= 0 ? node->line : currentLine_; }

void Compiler::setLine(int line) {
  currentLine_ = line;
  asmCommands_->setCurrentLine(line);
  wavetable_->setCurrentLine(static_cast<uint32_t>(line));
}

EvalResultsPtr Compiler::evaluate(Expression* node, Resources& scope) {
  if (!node) return nullptr;
  if (++depth_ >= recursionLimit)
    BOOST_THROW_EXCEPTION(CompilerException("Internal compiler error: Recursion depth limit (" +
                                            std::to_string(recursionLimit) + ") exceeded during program evaluation"));
  if (cancelled()) {
    cancelledInEvaluation_ = true;
    return nullptr;
  }
  setLine(node->line);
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
  --depth_;
  return result;
}

EvalResultsPtr Compiler::dispatch(Expression* node, Resources& scope) {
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

EvalResultsPtr Compiler::evaluateItem(Expression* node, Resources& scope, const std::vector<int>& allowed,
                                      const char* where) {
  if (!node) return nullptr;
  setLine(node->line);
  if (std::find(allowed.begin(), allowed.end(), node->type) == allowed.end()) internalError(node->type, where);
  switch (node->type) {
  case eSTMTLIST: return evaluateStatementList(node, scope);
  case eDECLLIST: return evaluateDeclarationList(node, scope);
  default: return dispatch(node, scope);
  }
}

EvalResultsPtr Compiler::evaluateJoinedList(Expression* node, const char* element,
                                            const std::function<EvalResultsPtr(Expression*)>& evaluateOne) {
  auto r = newResults();
  bool first = true;
  for (Expression* child : node->children) {
    EvalResultsPtr item = evaluateOne(child);
    if (!item) {
      warning(ErrorMessages::format(18, element), currentLine_);
      return r;
    }
    r->absorbEntries(*item);
    r->returns = r->returns || item->returns;
    r->joinListText(item->text, first);
  }
  return r;
}

EvalResultsPtr Compiler::evaluateArgumentList(Expression* node, Resources& scope) {
  static const std::vector<int> allowed{eCOMMAND, eFUNCTIONCALL, eVARIABLE, eOPERATOR, eARRAY, eVALUE};
  return evaluateJoinedList(node, "argument", [&](Expression* child) {
    return evaluateItem(child, scope, allowed, "appear in an argument list.");
  });
}

EvalResultsPtr Compiler::evaluateStatementList(Expression* node, Resources& scope) {
  static const std::vector<int> allowed{eCOMMAND, eFUNCTION, eFUNCTIONCALL, eVARIABLE, eOPERATOR, eDECLLIST, eSTMTLIST};
  auto r = newResults();
  // The program's own list keeps no values or text, which nothing reads, and
  // has room for the entries the compiler puts around it.
  const bool isProgram = node == programList_;
  // Most statements yield at most one value; one allocation serves the list.
  if (!isProgram) r->values.reserve(node->children.size());
  // The statements' entries are joined once at the end, into a list of the
  // exact size: long programs do not move their entries at every growth.
  std::vector<std::vector<Assembler>> parts;
  parts.reserve(node->children.size());
  auto joined = [&r, &parts, isProgram]() {
    size_t total = isProgram ? programFrame : 0;
    for (const auto& part : parts) total += part.size();
    r->asmList.reserve(total);
    for (auto& part : parts) {
      r->appendAsm(std::move(part));
      // Released at once: a long list is not held twice.
      std::vector<Assembler>().swap(part);
    }
    return std::move(r);
  };
  bool first = true;
  for (size_t i = 0; i < node->children.size(); ++i) {
    Expression* child = node->children[i];
    EvalResultsPtr item = evaluateItem(child, scope, allowed, "appear in a statement list.");
    if (!item) {
      warning(ErrorMessages::format(18, "statement"), currentLine_);
      return joined();
    }
    Value returned = item->values.empty() ? Value() : item->values.back().value;
    if (!item->asmList.empty()) parts.push_back(std::move(item->asmList));
    if (!isProgram)
      r->values.insert(r->values.end(), std::make_move_iterator(item->values.begin()),
                       std::make_move_iterator(item->values.end()));
    if (!item->returns) {
      if (!isProgram) r->joinListText(item->text, first);
      r->appendNodes(item->programNodes);
      continue;
    }
    if (child && child->type == eCOMMAND && child->command == eRETURN && i + 1 < node->children.size()) {
      Expression* following = node->children[i + 1];
      warning(ErrorMessages::get(34), following ? lineOf(following) : currentLine_);
    }
    scope.setReturnValue(returned);
    r->returns = true;
    return joined();
  }
  return joined();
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

EvalResultsPtr Compiler::evaluateLabel(Expression* node, Resources&) {
  auto r = newResults();
  std::string name(node->child(0) ? node->child(0)->text : std::string_view());
  r->addAsm(asmCommands_->label(name));
  return r;
}

}  // namespace vexal::awg
