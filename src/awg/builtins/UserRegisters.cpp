// User registers and device settings: setUserReg, getUserReg, getSweeperLength,
// setID, setRate, setPrecompClear, lock, unlock and sync.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Wavetable.h"

namespace vexal::awg {

using builtin::isConstant;
using builtin::isNumber;
using builtin::readConstant;
using builtin::refuse;
using builtin::refuseValue;
using builtin::registerResult;
using builtin::voidResult;

namespace {

/// Whether a register number lies below the limit; a negative number, widened
/// with its sign and read unsigned, never does.
bool inRegisterRange(int n, uint64_t limit) { return static_cast<uint64_t>(static_cast<int64_t>(n)) < limit; }

}  // namespace

// Writes a user register, then announces the change through the mailbox. For setUserReg(3, 7) the
// stores are 7 to register 3, 11 to 16 and 3 to 17, followed by the trap. The value has to be
// stored first, so that it is in place when the change is announced.
EvalResultsPtr CustomFunctions::setUserReg(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 2) refuse(191);
  if (!isConstant(args[0])) refuse(189);
  const int n = args[0].value.toInt();
  // The kind is tested first: a function parameter has no known value yet, so its number must not
  // be refused.
  if (args[0].kind != kindArg && !inRegisterRange(n, constants_.userRegisterCount)) refuseValue(1, 190);
  auto r = voidResult();
  // Needed for a run-time value too: that value is stored from its own register, but the mailbox
  // steps below load their numbers into this one.
  const int reg = scope.allocateRegister();
  const EvalResultValue& value = args[1];
  if (value.varType == varVar) {
    r->addAsm(asm_.suser(value.reg, n));
  } else if (isConstant(value)) {
    r->appendAsm(asm_.addi(reg, 0, value.value.toInt()));
    r->addAsm(asm_.suser(reg, n));
  } else {
    refuse(192);
  }
  // The register's change goes through the command mailbox: command 11, the register's number.
  r->appendAsm(asm_.addi(reg, 0, 11));
  r->addAsm(asm_.suser(reg, 16));
  // Reuses the register that held 11, which is possible only because the store to 16 comes before
  // this load.
  r->appendAsm(asm_.addi(reg, 0, n));
  r->addAsm(asm_.suser(reg, 17));
  if (config_.deviceType == DeviceType::DORVIK) {
    const int readBack = scope.allocateRegister();
    // On this device type user register 0 is read and written back with the same value between the
    // mailbox stores and the trap. It uses a register of its own.
    r->addAsm(asm_.luser(readBack, 0));
    r->addAsm(asm_.suser(readBack, 0));
  }
  r->addAsm(asm_.trap());
  // A program for a single core has no other core to wait for, so the synchronisation is left out.
  if (config_.coreCount > 1) appendCoreSync(*r);
  return r;
}

EvalResultsPtr CustomFunctions::getUserReg(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 1) refuse(100);
  if (!isConstant(args[0])) refuse(58, "getUserReg");
  const int n = args[0].value.toInt();
  if (args[0].kind != kindArg && !inRegisterRange(n, constants_.userRegisterCount)) refuseValue(1, 101);
  const int a = scope.allocateRegister();
  // The result is bound to a before the device-specific steps. These use a second register, so the
  // value that was read is not overwritten.
  auto r = registerResult(a);
  r->addAsm(asm_.luser(a, n));
  if (config_.deviceType == DeviceType::DORVIK) {
    // The core waits until the register value has arrived.
    const int b = scope.allocateRegister();
    r->appendAsm(asm_.addi(b, 0, static_cast<int>(constants_.userRegisterBase)));
    r->addAsm(asm_.suser(b, 105));
  }
  // As in setUserReg, the synchronisation comes last, behind the read and its wait.
  if (config_.coreCount > 1) appendCoreSync(*r);
  return r;
}

EvalResultsPtr CustomFunctions::getSweeperLength(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 1) refuse(104);
  if (!isConstant(args[0])) refuse(58, "getSweeperLength");
  const int which = args[0].value.toInt();
  if (args[0].kind != kindArg && which != 1) refuseValue(1, 105);
  const int address = readConstant(scope, which == 2 ? "AWG_USERREG_SWEEP_COUNT1" : "AWG_USERREG_SWEEP_COUNT0");
  return readAddress(scope, address);
}

EvalResultsPtr CustomFunctions::setID(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 1 || !isNumber(args[0])) refuse(63, "setID");
  // The argument may be a run-time or a compile-time number; storeArgument handles both and
  // appends to this result.
  auto r = newResults();
  builtin::storeArgument(*r, args[0], asm_, scope, &AsmCommands::sdi);
  return r;
}

namespace {

/// A result holding one pseudo entry whose node is the result's node.
EvalResultsPtr nodeResult(Assembler entry) {
  auto r = newResults();
  // The node is copied out before the entry is moved. Reversing the two lines would read from a
  // moved-from object.
  r->programNodes = entry.node;
  r->addAsm(std::move(entry));
  return r;
}

}  // namespace

EvalResultsPtr CustomFunctions::setRate(const BuiltinArguments& args, Resources&) {
  if (args.size() != 1) refuse(186);
  if (!isConstant(args[0])) refuse(185);
  // The rate becomes a node in the program tree and not a register store, which is why it has to
  // be a compile-time constant.
  return nodeResult(asm_.rateNode(args[0].value.toInt()));
}

EvalResultsPtr CustomFunctions::setPrecompClear(const BuiltinArguments& args, Resources&) {
  if (args.size() != 1) refuse(188);
  if (!isConstant(args[0])) refuse(187);
  // Reduces the argument to a flag: 0 gives 0, while 1, 5 or -1 give 1.
  return nodeResult(asm_.setPrecompNode(args[0].value.toInt() != 0 ? 1 : 0));
}

// Shared by lock and unlock, which differ in their message numbers and in the node they create.
// The wave argument carries a name, and the wavetable turns it into the waveform that the node
// holds.
EvalResultsPtr CustomFunctions::lockedWave(const BuiltinArguments& args, int countMessage, int typeMessage,
                                           Assembler (AsmCommands::*node)(std::shared_ptr<Waveform>)) {
  if (args.size() != 1) refuse(countMessage);
  if (args[0].varType != varWave) refuse(typeMessage);
  const std::string name = args[0].value.toString();
  std::shared_ptr<Waveform> waveform = mainWavetable_->getWaveform(name);
  // The name may be unknown to the wavetable; refusing here keeps a null waveform out of the node.
  if (!waveform) refuseValue(0, 217, quotedProgramText(name));
  return nodeResult((asm_.*node)(waveform));
}

EvalResultsPtr CustomFunctions::lock(const BuiltinArguments& args, Resources&) {
  return lockedWave(args, 116, 117, &AsmCommands::lockNode);
}

EvalResultsPtr CustomFunctions::unlock(const BuiltinArguments& args, Resources&) {
  return lockedWave(args, 210, 211, &AsmCommands::unlockNode);
}

EvalResultsPtr CustomFunctions::sync(const BuiltinArguments& args, Resources&) {
  auto r = voidResult();
  if (!args.empty()) refuse(62, "sync");
  // Synchronises whatever the core count, unlike setUserReg and getUserReg, which test it first:
  // here the program asks for it explicitly.
  appendCoreSync(*r);
  return r;
}

}  // namespace vexal::awg
