// Small helpers shared by the built-in functions: results, argument types and refusals.
#pragma once

#include "awg/backend/AsmCommands.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/results/EvalResults.h"
#include "awg/symbols/Resources.h"

#include <string>
#include <utility>

namespace vexal::awg::builtin {

/// A result with one void value: what a statement built-in returns.
inline EvalResultsPtr voidResult() {
  auto r = newResults();
  r->setValue(varVoid);
  return r;
}

/// A result whose value is a var held in the register.
inline EvalResultsPtr registerResult(int reg) {
  auto r = newResults();
  r->setRegisterValue(varVar, reg);
  return r;
}

inline bool isConstant(const EvalResultValue& a) { return a.varType == varConst || a.varType == varCvar; }
inline bool isNumber(const EvalResultValue& a) { return a.varType == varVar || isConstant(a); }

/// Refuses the call with a catalogue message.
template <typename... Args>
[[noreturn]] void refuse(int id, Args&&... args) {
  throw CustomFunctionsException(ErrorMessages::format(id, std::forward<Args>(args)...));
}

/// Refuses one argument's value with a catalogue message.
template <typename... Args>
[[noreturn]] void refuseValue(uint64_t position, int id, Args&&... args) {
  throw CustomFunctionsValueException(ErrorMessages::format(id, std::forward<Args>(args)...), position);
}

/// Stores an argument with a store emitter: a var from its own register, a
/// number through a fresh register loaded with it.
inline void storeArgument(EvalResults& result, const EvalResultValue& argument, AsmCommands& asmCommands,
                          Resources& scope, Assembler (AsmCommands::*store)(int)) {
  if (argument.varType == varVar) {
    result.addAsm((asmCommands.*store)(argument.reg));
    return;
  }
  const int reg = scope.allocateRegister();
  result.appendAsm(asmCommands.addi(reg, 0, argument.value.toInt()));
  result.addAsm((asmCommands.*store)(reg));
}

/// A predefined constant of the call's scope as an integer.
inline int readConstant(Resources& scope, const std::string& name) { return scope.readConst(name, true).value.toInt(); }

}  // namespace vexal::awg::builtin
