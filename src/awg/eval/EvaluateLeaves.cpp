// Evaluation of the leaves of the syntax tree: names, literals, array elements, declarations.
#include "awg/eval/Compiler.h"

#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/values/NumberText.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

namespace vexal::awg {
namespace {

std::string unquoted(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

}  // namespace

// Its copies: DirectEvaluation::name (DirectEvaluation.cpp) and, for a
// declared wave, DirectEvaluation::assignWave and declareWave (DirectWaveCalls.cpp).
EvalResultsPtr Compiler::evaluateVariable(Expression* node, Resources& scope) {
  auto r = newResults();
  const std::string name(node->text);
  // The name is copied and hashed again in every scope it is looked up in.
  budget_.spend(workRates::nameLookup, name.size());
  setNodeText(r->text, node, name.size());
  bool requireInit = node->access != accessIn;
  try {
    switch (node->varType) {
    case varNotype: {
      // Found once: every read below is of this variable.
      Variable* found = scope.getVariableAt(node, name);
      switch (found ? found->varType : scope.getVariableType(name)) {
      case varVar:
        if (requireInit && !scope.valuesLocked()) scope.rejectString(found, name);
        r->setRegisterValue(varVar, scope.getRegister(found, name));
        break;
      case varString: r->setValue(scope.readString(found, name, requireInit)); break;
      case varConst: r->setValue(scope.readConst(found, name, requireInit)); break;
      case varWave: r->setValue(scope.readWave(found, name, requireInit)); break;
      case varCvar: r->setValue(scope.readCvar(found, name, requireInit)); break;
      default: break;
      }
    } break;
    case varVar: r->setRegisterValue(varVar, scope.declareVar(name).reg); break;
    case varString:
      scope.declareString(name);
      r->setValue(varString);
      break;
    case varConst:
      scope.declareConst(name);
      r->setValue(varConst);
      break;
    case varCvar:
      scope.declareCvar(name);
      r->setValue(varCvar);
      break;
    case varWave: {
      std::string waveName = wavetable_->declareWaveform(name);
      r->setValue(varWave, waveName);
      scope.declareWave(name, waveName);
    } break;
    default: error(ErrorMessages::format(214, quotedProgramText(name)), lineOf(node));
    }
  } catch (const ResourcesException& e) {
    error(e.what(), lineOf(node));
    r->values.clear();
  }
  return r;
}

// Its copy: DirectEvaluation::literal (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateValue(Expression* node, Resources&) {
  auto r = newResults();
  if (node->varType == varString) {
    std::string text = unquoted(node->text);
    r->setValue(varString, text);
    r->text = std::move(text);
  } else {
    r->setValue(varConst, Value(node->number));
    // A literal in a loop is evaluated at every iteration: its text is made
    // once, kept with the tree's texts (no number's text is empty).
    if (node->text.empty() && tree_) node->text = NodeText(tree_->texts().store(numberText(node->number)));
    if (node->text.empty())
      r->text = numberText(node->number);
    else
      setNodeText(r->text, node, node->text.size());
  }
  return r;
}

// Its copy for an element read as a number: DirectEvaluation::element
// (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateArray(Expression* node, Resources& scope) {
  auto r = newResults();
  if (node->children.size() != 2) return r;
  EvalResultsPtr base = evaluate(node->children[0], scope);
  EvalResultsPtr index = evaluate(node->children[1], scope);
  if (!base || !base->isVarType(varWave)) {
    error(ErrorMessages::get(13), currentLine_);
    return r;
  }
  if (!index || !index->isVarType(varConst, varCvar)) {
    error(ErrorMessages::get(14), currentLine_);
    return r;
  }
  const std::string name = base->lastValue().toString();
  std::shared_ptr<Waveform> waveform = wavetable_->getWaveform(name);
  if (!waveform) {
    error(ErrorMessages::format(223, quotedProgramText(name)), currentLine_);
    return r;
  }
  // A waveform read from a text file has its samples only once they are loaded.
  wavetable_->loadSamples(waveform);
  const unsigned position = index->lastValue().toUint();
  Signal& signal = waveform->signal;
  if (position >= signal.channels * signal.length) {
    error(ErrorMessages::get(15), currentLine_);
    return r;
  }
  // The element is read from the samples, which a placeholder gets here:
  // through the wavetable, which counts them.
  wavetable_->makeSamples(*waveform);
  r->setValue(varCvar, Value(signal.samples[position]));
  // The target an assignment to the element writes through.
  r->next = newResults();
  r->next->setValue(varWave, kindVect, Value(position));
  r->next->targetWave = waveform;
  return r;
}

EvalResultsPtr Compiler::evaluateDeclarationList(Expression* node, Resources& scope) {
  return evaluateJoinedList(node, "declaration", [&](Expression* child) -> EvalResultsPtr {
    if (child && child->type == eVARIABLE) return evaluateVariable(child, scope);
    if (child && child->type == eOPERATOR) return evaluateOperator(child, scope);
    return nullptr;
  });
}

}  // namespace vexal::awg
