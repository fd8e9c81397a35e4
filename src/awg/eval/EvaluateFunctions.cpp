// Evaluation of user functions: definitions, calls expanded in line, built-in
// calls, and the return statement.
#include "awg/eval/Compiler.h"

#include "awg/eval/Operands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"

#include <boost/throw_exception.hpp>

namespace vexal::awg {

using namespace operands;

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

/// "(const, var)": the types of a call's argument values.
std::string callSignature(const EvalResults& arguments) {
  return signatureOf(arguments.values.size(), [&](size_t k) { return arguments.values[k].varType; });
}

/// The type that message 66 names when an argument of type `argument` cannot
/// bind to a parameter of type `parameter`; null when it can.
const char* refusedBinding(VarType parameter, VarType argument) {
  switch (parameter) {
  case varString: return argument == varString ? nullptr : "string";
  case varWave: return argument == varWave ? nullptr : "wave";
  case varConst:
  case varCvar: return isConstant(argument) ? nullptr : "const";
  default: return nullptr;  // a var takes a register or a constant
  }
}

}  // namespace

EvalResultsPtr Compiler::evaluateFunctionDefinition(Expression* node, Resources& scope) {
  auto r = newResults();
  if (node->children.empty()) {
    fail(ErrorMessages::get(67));
    return r;
  }
  Expression* declarator = node->child(0);
  Expression* parameters = node->child(1);
  Expression* body = node->child(2);
  Expression* typeNode = node->child(3);
  const std::string name(declarator && declarator->child(0) ? declarator->child(0)->text : std::string_view());
  if (isPredefinedFunction(name)) {
    fail(ErrorMessages::format(71, quotedProgramText(name)));
    return r;
  }
  const std::string signature = "(" + joined(parameterTypeNames(parameters)) + ")";
  const VarType returnType = typeNode ? static_cast<VarType>(typeNode->varType) : varVoid;
  const std::string returnTypeName = varTypeToString(returnType);
  Resources::Function* function = nullptr;
  const uint64_t compared = scope.functionKeysCompared();
  // Its key is made, hashed and compared with the keys in its cell.
  budget_.spend(workRates::nameLookup, name.size() + signature.size());
  try {
    function = &scope.addFunction(name, signature, returnType);
  } catch (const ResourcesException& e) {
    budget_.spend(workRates::functionKey, scope.functionKeysCompared() - compared);
    fail(e.what());
    return r;
  }
  budget_.spend(workRates::functionKey, scope.functionKeysCompared() - compared);
  try {
    function->declareArguments(parameters);
  } catch (const ResourcesException& e) {
    error(e.what(), lineOf(parameters));
    return r;
  }
  if (!body) {
    warning(ErrorMessages::format(56, returnTypeName, quotedProgramText(name), signature));
    return r;
  }

  EvalResultsPtr result;
  if (name == "main") {
    // main is compiled where it is defined, and only there.
    result = evaluateBody(body, function->scope());
    if (result) {
      mainNode_ = result->programNodes;
      r->takeAsm(*result);
    }
  } else {
    // Other bodies are only checked here; every call expands them anew.
    FlowGraphSuspension suspension(flowGraph_);
    function->body = body;
    checkingDefinition_ = true;
    // Checked as if called: a recursion that starts in the check is told as one from a call.
    expandedCalls_.push_back({function->body, function->name, evaluatedAnyway_});
    try {
      result = evaluate(body, function->scope());
    } catch (...) {
      checkingDefinition_ = false;  // the compilation ends; the next one starts clean
      expandedCalls_.pop_back();
      throw;
    }
    expandedCalls_.pop_back();
    checkingDefinition_ = false;
  }
  if (!result) {
    warning(ErrorMessages::format(56, returnTypeName, quotedProgramText(name), signature));
    return newResults();
  }
  if (returnType != varVoid && !result->returns) {
    error(ErrorMessages::format(68, quotedProgramText(name), returnTypeName), lineOf(node));
    return newResults();
  }
  return r;
}

Compiler::CallArguments Compiler::evaluateCallArguments(Expression* argumentNode, Resources& scope) {
  CallArguments arguments;
  if (!argumentNode) return arguments;
  const uint64_t errorsBefore = errorsReported_;
  const size_t count = argumentNode->type == eARGLIST ? argumentNode->children.size() : 1;
  // A long list's values are made and copied into the call while it runs
  // (the list's results, a built-in's arguments, a waveform function's), each
  // as long as the call, however deep calls nest: held before they are made.
  // A short list takes no more than its nodes in the tree.
  constexpr size_t heldFrom = 16;
  constexpr uint64_t bytesPerArgument = 2 * sizeof(EvalResultValue) + sizeof(Value);
  if (count >= heldFrom) arguments.held = HeldBytes(budget_, count * bytesPerArgument, Holding::callArguments);
  // A single argument that is a number or the name of one (wait(100),
  // zeros(n)) is read as an operand is: as the general evaluation reads it,
  // without its dispatch.
  arguments.results = count == 1 && argumentNode->type != eARGLIST ? evaluateOperand(argumentNode, scope)
                                                                   : evaluate(argumentNode, scope);
  // Each argument gives one value; one without a value after an error would
  // shift the others into its place. A single argument stands without a list.
  const size_t values = arguments.results ? arguments.results->values.size() : 0;
  arguments.complete = errorsReported_ == errorsBefore || values >= count;
  return arguments;
}

// Its copies: DirectEvaluation::userCall, mathematicalCall (DirectEvaluation.cpp)
// and waveCall (DirectWaveCalls.cpp), through callTextSize.
void Compiler::setCallText(EvalResults& r, const Expression* node, const std::string& name,
                           const EvalResults* arguments) {
  const Expression* argumentNode = node->child(1);
  const size_t argumentsSize = arguments ? arguments->text.size() : 0;
  if (argumentNode ? arguments && arguments->text.isTextOf(argumentNode) : !arguments)
    setNodeText(r.text, node, callTextSize(name.size(), argumentsSize));
  else
    r.text = ResultText(name) + ResultText(pieces::callOpen) + (arguments ? arguments->text : ResultText()) +
             ResultText(pieces::callClose);
}

// Its copy: DirectEvaluation::call (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateFunctionCall(Expression* node, Resources& scope) {
  Expression* callee = node->child(0);
  const std::string name(callee ? callee->text : std::string_view());
  if (scope.hasFunction(name, "")) return expandUserFunction(node, name, scope);
  return callBuiltin(node, name, scope);
}

// Its copy for a function whose body returns a number: DirectEvaluation::userCall
// (DirectEvaluation.cpp), with the same charges.
EvalResultsPtr Compiler::expandUserFunction(Expression* node, const std::string& name, Resources& scope) {
  auto r = newResults();
  returnLabels_.push_back(scope.makeUniqueLabel("ret"));
  Expression* argumentNode = node->child(1);
  const CallArguments call = evaluateCallArguments(argumentNode, scope);
  if (!call.complete) return r;
  const EvalResultsPtr& arguments = call.results;
  const std::string signature = arguments ? callSignature(*arguments) : std::string();

  // The call's key is made, hashed and compared in every scope that defines functions.
  budget_.spend(workRates::nameLookup, name.size() + signature.size());
  const uint64_t compared = scope.functionKeysCompared();
  Resources::Function* function = scope.findFunction(name, signature);
  budget_.spend(workRates::functionKey, scope.functionKeysCompared() - compared);
  if (!function) {
    fail(ErrorMessages::format(72, quotedProgramText(name) + signature));
    for (const auto& alternative : scope.listFunctionSignatures(name))
      fail("\t" + quotedProgramText(name) + alternative.substr(name.size()));
    return r;
  }
  // Every call works on variables of its own; setting them up is work of its own.
  Repetition repetition(*this, lineOf(node));
  budget_.spend(config_.limits.callUnits, workRates::functionScope.kind);
  budget_.spend(workRates::parameter, function->arguments.size());
  function->resetScope();
  // Also when the call fails: the compilation then ends, or goes on without it.
  struct CallEnd {
    Resources::Function& function;
    ~CallEnd() { function.endCall(); }
  } callEnd{*function};
  Resources& functionScope = function->scope();
  if (arguments) {
    r->takeAsm(*arguments);
    if (arguments->values.size() != function->arguments.size()) {
      fail(ErrorMessages::format(73, quotedProgramText(name), function->arguments.size(), arguments->values.size()));
      return newResults();
    }
    for (size_t i = 0; i < function->arguments.size(); ++i) {
      const Variable& parameter = function->arguments[i];
      const EvalResultValue& argument = arguments->values[i];
      if (const char* expected = refusedBinding(parameter.varType, argument.varType)) {
        fail(ErrorMessages::format(66, varTypeToString(argument.varType), quotedProgramText(name),
                                   quotedProgramText(parameter.name), expected));
        return newResults();
      }
      try {
        switch (parameter.varType) {
        case varVar: {
          int reg = functionScope.getRegister(parameter.name);
          if (isConstant(argument.varType))
            r->appendAsm(asmCommands_->addi(reg, 0, argument.value));
          else
            r->appendAsm(asmCommands_->addi(reg, argument.reg, 0));
          break;
        }
        case varString: functionScope.assignString(parameter.name, argument.value, argument.kind); break;
        // A parameter counts as initialised; each call gives it its value anew.
        case varConst: functionScope.assignConst(parameter.name, argument.value.toDouble(), argument.kind, true); break;
        case varWave: functionScope.assignWave(parameter.name, argument.value, argument.kind); break;
        case varCvar: functionScope.assignCvar(parameter.name, argument.value.toDouble(), argument.kind); break;
        default: break;
        }
      } catch (const ResourcesException& e) {
        fail(e.what());
      }
    }
  }
  if (function->returnType == varVar) functionScope.setReturnRegister(scope.allocateRegister());

  FlowGraphSuspension suspension(flowGraph_);
  const int callLine = currentLine_;
  const bool outerCall = inFunctionCall_;
  inFunctionCall_ = true;
  expandedCalls_.push_back({function->body, function->name, evaluatedAnyway_});
  struct Expanded {
    std::vector<ExpandedCall>& calls;
    ~Expanded() { calls.pop_back(); }
  } expanded{expandedCalls_};
  EvalResultsPtr body;
  try {
    body = evaluateBody(function->body, functionScope);
  } catch (CustomFunctionsValueException& e) {
    // A built-in refused a value that came in through a parameter: the error
    // belongs to the outermost call that named the value.
    inFunctionCall_ = outerCall;
    std::vector<std::string> names;
    argumentNames(argumentNode, names);
    size_t position = function->arguments.size();
    for (size_t i = 0; i < function->arguments.size(); ++i)
      if (function->arguments[i].name == e.argumentText()) position = i;
    if (position == function->arguments.size()) {
      fail(e.what());
    } else if (outerCall && position < names.size() && !names[position].empty()) {
      e.setArgumentText(names[position]);
      throw;
    } else {
      setLine(callLine);
      fail(e.what());
    }
  } catch (...) {
    inFunctionCall_ = outerCall;  // the compilation ends; the next one starts clean
    throw;
  }
  inFunctionCall_ = outerCall;
  suspension.end();

  if (body) {
    r->takeAsm(*body);
    r->programNodes = body->programNodes;
    setCallText(*r, node, name, arguments.get());
    FlowGraphNode element = flowGraph_.makeElement(flowFunc, flowCode(r->text), flowScope(scope), node->line);
    r->setFlowId(element.id);
    flowGraph_.closeLink(element, false);
    flowGraph_.addElement(element);
    flowGraph_.openLink(element, "", false);
    if (returnLabels_.empty()) BOOST_THROW_EXCEPTION(CompilerException(ErrorMessages::get(173)));
    r->addAsm(asmCommands_->label(returnLabels_.back()));
    returnLabels_.pop_back();
    if (function->returnType == varVoid || body->returns)
      r->setValue(function->returnType, functionScope.getReturnValue(), functionScope.getReturnRegister());
  }
  return r;
}

// Its copy for the return of a number: DirectEvaluation::userCall
// (DirectEvaluation.cpp).
EvalResultsPtr Compiler::evaluateReturn(Expression* node, Resources& scope) {
  auto r = newResults();
  const VarType returnType = scope.getReturnType();  // outside a function: message 167, internal error
  const std::string returnTypeName = varTypeToString(returnType);
  Expression* valueNode = node->child(0);
  if (!valueNode) {
    if (returnType != varVoid) {
      fail(ErrorMessages::format(172, returnTypeName));
      return newResults();
    }
    r->text = "return";
  } else {
    EvalResultsPtr value = evaluate(valueNode, scope);
    if (!value) {
      fail(ErrorMessages::get(176));
      return r;
    }
    r->takeAsm(*value);
    if (value->text.isTextOf(valueNode))
      setNodeText(r->text, node, pieces::returnWord.size() + value->text.size());
    else
      r->text = ResultText(pieces::returnWord) + value->text;
    flowGraph_.removeElement(value->flowId);
    const VarType t = kindOf(*value);
    auto wrongType = [&] {
      fail(ErrorMessages::format(175, returnTypeName, varTypeToString(t)));
      return newResults();
    };
    auto keep = [&] {
      r->setValue(value->values.front());
      scope.setReturnValue(valueOf(*value));
    };
    switch (returnType) {
    case varVar:
      if (t == varVar)
        r->appendAsm(asmCommands_->addi(scope.getReturnRegister(), registerOf(*value), 0));
      else if (isConstant(t))
        r->appendAsm(asmCommands_->addi(scope.getReturnRegister(), 0, valueOf(*value)));
      else
        return wrongType();
      break;
    case varConst:
    case varCvar:
      if (!isConstant(t)) return wrongType();
      keep();
      break;
    case varString:
      if (t != varString) return wrongType();
      keep();
      break;
    case varWave:
      if (t == varWave) {
        keep();
      } else if (t == varString) {
        if (valueKindOf(*value) != kindArg) {
          const std::string waveName = valueOf(*value).toString();
          if (!hasWaveform(waveName)) {
            fail(ErrorMessages::format(223, quotedProgramText(waveName)));
          } else {
            r->setValue(varWave, valueKindOf(*value), valueOf(*value));
            scope.setReturnValue(valueOf(*value));
          }
        }
      } else {
        return wrongType();
      }
      break;
    case varVoid: fail(ErrorMessages::format(174, varTypeToString(t))); return newResults();
    default: break;
    }
  }
  if (!returnLabels_.empty()) r->addAsm(asmCommands_->jmp(returnLabels_.back()));
  r->returns = true;
  addFlowElement(*r, flowInst, flowScope(scope), node->line);
  return r;
}

}  // namespace vexal::awg
