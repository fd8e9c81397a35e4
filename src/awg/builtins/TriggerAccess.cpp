// Trigger, DIO, counter and Trelk data access: the readers return a var in a fresh register.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"

namespace vexal::awg {

using builtin::isConstant;
using builtin::isNumber;
using builtin::readConstant;
using builtin::refuse;
using builtin::refuseValue;
using builtin::registerResult;
using builtin::voidResult;

namespace {

/// The trigger input bit of a mask read as 0 or 1: load, AND, and a branch over setting one.
EvalResultsPtr triggerBit(AsmCommands& asmCommands, Resources& scope, int mask, const char* labelPrefix) {
  // Register a receives the trigger word and ends up as the result, while b only holds the mask.
  // They must differ, since the AND needs both values at once.
  const int a = scope.allocateRegister();
  const int b = scope.allocateRegister();
  auto r = registerResult(a);
  r->appendAsm(asmCommands.addi(b, 0, mask));
  r->addAsm(asmCommands.ltrig(a));
  r->addAsm(asmCommands.andr(a, b));
  // Each read needs its own label, because one program may contain several reads with the same
  // prefix.
  const std::string label = scope.makeUniqueLabel(labelPrefix);
  // After the AND, a holds either 0 or the mask bit. With mask 4 and the input set, a is 4, the
  // branch is not taken and a becomes 1; with the input clear, a is already 0 and the branch skips
  // the set.
  r->addAsm(asmCommands.brz(a, label, false));
  r->addAsm(asmCommands.setRegisterToOne(a));
  r->addAsm(asmCommands.label(label));
  return r;
}

}  // namespace

EvalResultsPtr CustomFunctions::getDigTrigger(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "getDigTrigger";
  if (args.size() != 1 || !isConstant(args[0])) refuse(58, name);
  const int n = args[0].value.toInt();
  // No device has a mask for further digital triggers: a read of one would
  // always give 0, so only the two triggers that exist are accepted.
  if (n != 1 && n != 2) refuse(205, name, "1 or 2");
  // The check above leaves only 1 and 2, so the conditional needs no third case. The prefix
  // differs from the one in getAnaTrigger, which keeps the generated labels distinguishable.
  return triggerBit(asm_, scope, readConstant(scope, n == 1 ? "AWG_DIG_TRIGGER1" : "AWG_DIG_TRIGGER2"), "dtzero");
}

EvalResultsPtr CustomFunctions::getAnaTrigger(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "getAnaTrigger";
  if (args.size() != 1 || !isConstant(args[0])) refuse(58, name);
  const int n = args[0].value.toInt();
  if (n != 1 && n != 2) refuse(205, name, "1 or 2");
  return triggerBit(asm_, scope, readConstant(scope, n == 1 ? "AWG_ANA_TRIGGER1" : "AWG_ANA_TRIGGER2"), "atzero");
}

// Returns the masked trigger word itself, unlike getDigTrigger and getAnaTrigger, which reduce it
// to 0 or 1. With mask 6 and trigger word 3 the result is 2, so a caller that wants a truth value
// has to compare against zero.
EvalResultsPtr CustomFunctions::getTrigger(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 1 || !isConstant(args[0])) refuse(58, "getTrigger");
  const int a = scope.allocateRegister();
  const int b = scope.allocateRegister();
  auto r = registerResult(a);
  r->appendAsm(asm_.addi(b, 0, args[0].value.toInt()));
  r->addAsm(asm_.ltrig(a));
  r->addAsm(asm_.andr(a, b));
  return r;
}

EvalResultsPtr CustomFunctions::setTrigger(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 1 || !isNumber(args[0])) refuse(199);
  auto r = voidResult();
  // storeArgument takes the store instruction as a member pointer, so setTrigger, setDIO and setID
  // share one path and differ in the instruction they pass.
  builtin::storeArgument(*r, args[0], asm_, scope, &AsmCommands::strig);
  return r;
}

// Common body of getDIO and getDIOTriggered: it takes no arguments and loads one fresh register
// with the instruction given as a member pointer. The name serves only the error message.
EvalResultsPtr CustomFunctions::dioRead(const BuiltinArguments& args, Resources& scope, const char* name,
                                        Assembler (AsmCommands::*load)(int)) {
  claimExternalTrigger(ExternalTrigger::dio);
  if (!args.empty()) refuse(62, name);
  const int a = scope.allocateRegister();
  auto r = registerResult(a);
  r->addAsm((asm_.*load)(a));
  return r;
}

EvalResultsPtr CustomFunctions::getDIO(const BuiltinArguments& args, Resources& scope) {
  return dioRead(args, scope, "getDIO", &AsmCommands::ldio);
}

EvalResultsPtr CustomFunctions::getDIOTriggered(const BuiltinArguments& args, Resources& scope) {
  return dioRead(args, scope, "getDIOTriggered", &AsmCommands::ldiotrig);
}

EvalResultsPtr CustomFunctions::setDIO(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "setDIO";
  claimExternalTrigger(ExternalTrigger::dio);
  if (args.size() != 1 || !isNumber(args[0])) refuse(63, name);
  auto r = voidResult();
  builtin::storeArgument(*r, args[0], asm_, scope, &AsmCommands::sdio);
  // Only some device types have the DIO output node in their maps.
  recordNodeIfKnown("__setDIO/dios/0/output");
  return r;
}

EvalResultsPtr CustomFunctions::getCnt(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "getCnt";
  if (args.size() != 1) refuse(63, name);
  if (!isConstant(args[0])) refuse(58, name);
  const int n = args[0].value.toInt();
  // A function parameter has no known value while its function is checked, so its number is exempt
  // from the range check. The sign is tested first because the cast would turn a negative number
  // into a large unsigned one.
  if ((n < 0 || static_cast<uint32_t>(n) >= constants_.counterCount) && args[0].kind != kindArg) refuseValue(0, 103);
  const int a = scope.allocateRegister();
  auto r = registerResult(a);
  r->addAsm(asm_.lcnt(a, n));
  return r;
}

EvalResultsPtr CustomFunctions::getTrelkData(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "getTrelkData";
  claimExternalTrigger(ExternalTrigger::trelk);
  if (args.size() != 1) refuse(87, name, 1, args.size());
  if (args[0].varType != varConst) refuse(58, name);
  const int t = args[0].value.toInt();
  // Only these two device types accept the register and decoder sources. Elsewhere both constants
  // end in message 113, just like an unknown number.
  const bool decoding = config_.deviceType == DeviceType::DORVIK || config_.deviceType == DeviceType::FENWYSG;
  // source starts as raw, and the chain below changes it only for an accepted decoded source, so
  // the selection of the load can rely on it.
  enum { raw, registerData, decoderData } source = raw;
  if (t != readConstant(scope, "TRELK_DATA_RAW")) {
    if (decoding && t == readConstant(scope, "TRELK_DATA_ESMOR_REGISTER"))
      source = registerData;
    else if (decoding && t == readConstant(scope, "TRELK_DATA_ESMOR_DECODER"))
      source = decoderData;
    else
      refuse(113);
  }
  const int a = scope.allocateRegister();
  auto r = registerResult(a);
  // This device type reads from address 106. It is not among the decoding types, so source can
  // only be raw here and needs no test.
  if (config_.deviceType == DeviceType::FENWYQA)
    r->addAsm(asm_.ld(a, 106));
  else if (source == raw)
    r->addAsm(asm_.ldiotrig(a));
  else
    r->addAsm(asm_.ld(a, source == registerData ? 108 : 107));
  return r;
}

}  // namespace vexal::awg
