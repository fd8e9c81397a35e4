// Evaluation of calls of the language's waveform functions ("gauss(...)", "add(...)").
#include "awg/eval/Compiler.h"

#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/scope/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/WaveformGenerator.h"

#include <boost/throw_exception.hpp>

namespace vexal::awg {

using operands::argumentNames;

namespace {

/// A call text for the waveform index: long argument lists end after the
/// ninth argument with " ...)".
std::string shortenedCallText(const std::string &text) {
  size_t commas = 0;
  for (size_t at = 0; at < text.size(); ++at)
    if (text[at] == ',' && ++commas == 9) {
      if (text.find(',', at + 1) == std::string::npos)
        return text;
      return text.substr(0, at) + " ...)";
    }
  return text;
}

} // namespace

EvalResultsPtr Compiler::evaluateWaveformCall(Expression *node, Resources &scope, const std::string &name) {
  auto r = newResults();
  Resources &callScope = scope.createChild(name);
  EvalResultsPtr arguments = node->child(1) ? evaluate(node->child(1), callScope) : nullptr;
  if (arguments)
    r->appendAsm(arguments->asmList);
  try {
    if (!arguments || arguments->values.empty())
      throw CustomFunctionsException(ErrorMessages::format(93, name));
    std::vector<Value> values;
    for (const auto &argument : arguments->values) {
      if (argument.varType == varVar)
        throw CustomFunctionsException(ErrorMessages::format(99, name));
      // The parameter of a function being checked has no value yet: no waveform.
      if (argument.kind == kindArg) {
        r->setValue(EvalResultValue{varWave, kindArg, Value(std::string()), -1});
        return r;
      }
      values.push_back(argument.value);
    }
    EvalResultsPtr call = waveformGenerator_->evaluate(name, values);
    r->values = std::move(call->values);
    r->targetWave = call->targetWave;
  } catch (const CustomFunctionsException &e) {
    error(e.what(), lineOf(node));
    return r;
  } catch (const WaveformGeneratorException &e) {
    error(e.what(), lineOf(node));
    return r;
  } catch (const WaveformGeneratorValueException &e) {
    // Inside an expanded user function, a refused value may have come in
    // through a parameter: the call handler reports it at the outermost call
    // that named the value.
    if (inFunctionCall_) {
      std::vector<std::string> names;
      argumentNames(node->child(1), names);
      CustomFunctionsValueException translated(e.what(), e.argumentNumber());
      if (e.argumentNumber() >= 1 && e.argumentNumber() <= names.size())
        translated.setArgumentText(names[e.argumentNumber() - 1]);
      BOOST_THROW_EXCEPTION(translated);
    }
    error(e.what(), lineOf(node));
    return r;
  } catch (const WavetableException &e) {
    error(e.what(), currentLine_);
    return r;
  }
  r->text = name + "(" + (arguments ? arguments->text : std::string()) + ")";
  r->targetWave->functionText = shortenedCallText(r->text);
  FlowGraphNode element = flowGraph_.makeElement(flowInst, r->text, scope.name(), lineOf(node));
  r->setFlowId(element.id);
  flowGraph_.closeLink(element, false);
  flowGraph_.addElementAndOpenLink(element);
  return r;
}

} // namespace vexal::awg
