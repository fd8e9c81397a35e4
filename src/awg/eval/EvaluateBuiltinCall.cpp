// Evaluation of calls of the language's own functions: the built-ins, the
// mathematical and the waveform functions ("playWave(w)", "sqrt(2)", "gauss(...)").
#include "awg/eval/Compiler.h"

#include "awg/builtins/CustomFunctions.h"
#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/WaveformExceptions.h"

namespace vexal::awg {

using operands::argumentNames;

bool Compiler::isPredefinedFunction(const std::string& name) const { return customFunctions_->isFunction(name); }

// Its copies: DirectEvaluation::mathematicalCall (DirectEvaluation.cpp) and,
// for a waveform found again, DirectEvaluation::waveCall (DirectWaveCalls.cpp).
EvalResultsPtr Compiler::callBuiltin(Expression* node, const std::string& name, Resources& scope) {
  auto r = newResults();
  Resources& callScope = scope.createChild(name);
  Expression* argumentNode = node->child(1);
  const CallArguments call = evaluateCallArguments(argumentNode, callScope);
  const EvalResultsPtr& arguments = call.results;
  static const BuiltinArguments noValues;
  // The built-in reads the values where the arguments left them.
  const BuiltinArguments& values = arguments ? arguments->values : noValues;
  if (arguments) {
    r->takeAsm(*arguments);
    r->appendNodes(arguments->programNodes);
  }
  if (!call.complete) return r;
  // The built-in's entries and warnings belong to the line of the call.
  setLine(lineOf(node));
  try {
    EvalResultsPtr result = customFunctions_->call(name, values, scope);
    countKeptInstructions(result->asmList);
    r->takeAsm(*result);
    r->values = std::move(result->values);
    r->appendNodes(result->programNodes);
    r->targetWave = result->targetWave;
  } catch (const CustomFunctionsException& e) {
    error(e.what(), lineOf(node->child(0)));
    return r;
  } catch (CustomFunctionsValueException& e) {
    // Inside an expanded user function, a refused value may have come in
    // through a parameter: the call handler reports it at the outermost call
    // that named the value.
    if (inFunctionCall_) {
      std::vector<std::string> names;
      argumentNames(argumentNode, names);
      e.setArgumentText(e.argumentIndex() < names.size() ? names[e.argumentIndex()] : std::string());
      throw;
    }
    error(e.what(), lineOf(node));
    return r;
  } catch (const WavetableException& e) {
    error(e.what(), currentLine_);
    return r;
  }
  setCallText(*r, node, name, arguments.get());
  if (r->targetWave) keepCallText(r->targetWave, r->text);
  FlowGraphNode element = flowGraph_.makeElement(flowInst, flowCode(r->text), flowScope(scope), lineOf(node));
  r->setFlowId(element.id);
  flowGraph_.closeLink(element, false);
  flowGraph_.addElementAndOpenLink(element);
  return r;
}

}  // namespace vexal::awg
