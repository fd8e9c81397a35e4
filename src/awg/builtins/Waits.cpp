// Trigger waits (mask waits on the Hollen generation, mapped-index waits on the
// Istrov generation), cycle waits and timed execution.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"

namespace vexal::awg {
namespace {

// Separates the device types that wait with a mask in registers from those that wait by storing to
// a mapped index. The functions below choose their instructions, and some their argument count, by
// it.
bool hollen(DeviceType type) { return type == DeviceType::BRALOLI || type == DeviceType::BRALOQA; }

}  // namespace

using builtin::isConstant;
using builtin::readConstant;
using builtin::refuse;
using builtin::refuseValue;
using builtin::voidResult;

// Waits until the trigger bits of the mask are set. The callers look the mask up themselves, so
// this function does no checking.
EvalResultsPtr CustomFunctions::maskWait(Resources& scope, int32_t mask) {
  auto r = voidResult();
  const int m = scope.allocateRegister();
  r->appendAsm(asm_.addi(m, 0, mask));
  // One register serves as mask and as expected value, which means that the masked bits must be
  // set.
  r->addAsm(asm_.wtrig(m, m));
  return r;
}

// Waits until the trigger inputs selected by the mask equal the value. With mask 6 and value 2,
// bit 1 must be set and bit 2 clear, and the other inputs do not matter.
EvalResultsPtr CustomFunctions::waitTrigger(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitTrigger";
  if (args.size() != 2 || !isConstant(args[0]) || !isConstant(args[1])) refuse(59, name);
  const int mask = args[0].value.toInt();
  const int value = args[1].value.toInt();
  // Equal mask and value need just one register, so the shorter form of maskWait is used.
  if (value == mask) return maskWait(scope, mask);
  auto r = voidResult();
  const int m = scope.allocateRegister();
  r->appendAsm(asm_.addi(m, 0, mask));
  const int v = scope.allocateRegister();
  r->appendAsm(asm_.addi(v, 0, value));
  r->addAsm(asm_.wtrig(m, v));
  return r;
}

EvalResultsPtr CustomFunctions::waitAnaTrigger(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitAnaTrigger";
  if (args.size() != 2 || !isConstant(args[0]) || !isConstant(args[1])) refuse(59, name);
  auto r = voidResult();
  const int n = args[0].value.toInt();
  if (n != 1 && n != 2) {
    // A parameter's value is not known while its function is checked, so the call yields an empty
    // result instead of an error. The same exit appears in the demodulator and oscillator waits.
    if (args[0].kind == kindArg) return r;
    refuse(205, name, "1 or 2");
  }
  const int mask = readConstant(scope, n == 1 ? "AWG_ANA_TRIGGER1" : "AWG_ANA_TRIGGER2");
  const int m = scope.allocateRegister();
  r->appendAsm(asm_.addi(m, 0, mask));
  const int v = scope.allocateRegister();
  // The second argument counts only as true or false. It is turned into the mask bit or 0, because
  // the comparison works on the bit in its own position and not on the number 1.
  r->appendAsm(asm_.addi(v, 0, args[1].value.toBool() ? mask : 0));
  r->addAsm(asm_.wtrig(m, v));
  return r;
}

// The argument count depends on the device: the mask wait takes a trigger number and a level, the
// mapped-index wait just the number. Message 59 or 58 is chosen to match.
EvalResultsPtr CustomFunctions::waitDigTrigger(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitDigTrigger";
  const bool twoArguments = hollen(config_.deviceType);
  const int message = twoArguments ? 59 : 58;
  if (args.size() != (twoArguments ? 2u : 1u) || !isConstant(args[0])) refuse(message, name);
  const int n = args[0].value.toInt();
  if (!twoArguments) {
    if (n != 1 && n != 2) refuse(205, name, "either 1 or 2");
    auto r = voidResult();
    // The constant's name is built from the number, for example AWG_DIG_TRIGGER2_INDEX for 2, so
    // the range check has to come first.
    r->addAsm(asm_.stAddress64(readConstant(scope, "AWG_DIG_TRIGGER" + std::to_string(n) + "_INDEX")));
    return r;
  }
  if (!isConstant(args[1])) refuse(59, name);
  if (n != 1 && n != 2) refuse(205, name, "1 or 2");
  const int mask = readConstant(scope, n == 1 ? "AWG_DIG_TRIGGER1" : "AWG_DIG_TRIGGER2");
  auto r = voidResult();
  const int m = scope.allocateRegister();
  r->appendAsm(asm_.addi(m, 0, mask));
  // Register 0 reads as zero, as the addi loads above it also rely on, so waiting for the low
  // level needs no second register.
  r->addAsm(asm_.wtrig(m, args[1].value.toBool() ? m : 0));
  return r;
}

EvalResultsPtr CustomFunctions::waitDIOTrigger(const BuiltinArguments& args, Resources& scope) {
  claimExternalTrigger(ExternalTrigger::dio);
  if (!args.empty()) refuse(62, "waitDIOTrigger");
  // Both paths wait for the same trigger, but one constant is a mask for a register and the other
  // an index to store to; they cannot be exchanged.
  if (hollen(config_.deviceType)) return maskWait(scope, readConstant(scope, "AWG_MAP_TRIGGER"));
  auto r = voidResult();
  r->addAsm(asm_.stAddress64(readConstant(scope, "AWG_MAP_TRIGGER_INDEX")));
  return r;
}

EvalResultsPtr CustomFunctions::waitTrelkTrigger(const BuiltinArguments& args, Resources& scope) {
  claimExternalTrigger(ExternalTrigger::trelk);
  if (!args.empty()) refuse(62, "waitTrelkTrigger");
  // Only this one device type of the mask-wait group is picked out here, so the test is narrower
  // than hollen.
  if (config_.deviceType == DeviceType::BRALOQA) return maskWait(scope, readConstant(scope, "AWG_MAP_TRIGGER"));
  auto r = voidResult();
  if (config_.deviceType == DeviceType::DORVIK) {
    r->addAsm(asm_.stAddress64(readConstant(scope, "AWG_MAP_TRIGGER_INDEX")));
    // After the trigger this device type also waits a fixed number of cycles through address 105,
    // the one that wait uses for its count. The store has to follow the trigger wait, since the
    // delay is meant to start there.
    const int d = scope.allocateRegister();
    r->appendAsm(asm_.addi(d, 0, static_cast<int>(constants_.waitWaveImmediate)));
    r->addAsm(asm_.suser(d, 105));
  } else {
    r->addAsm(asm_.stAddress64(readConstant(scope, "AWG_TRELK_TRIGGER_INDEX")));
  }
  return r;
}

EvalResultsPtr CustomFunctions::waitCntTrigger(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitCntTrigger";
  if (args.size() != 1) refuse(63, name);
  if (!isConstant(args[0])) refuse(58, name);
  const int n = args[0].value.toInt();
  if (n != 0 && n != 1) refuse(205, name, "either 0 or 1");
  auto r = voidResult();
  // This wait is an entry with a program node, so the node is put into the result as well, before
  // the entry is moved.
  Assembler wait = asm_.wtrigNode(readConstant(scope, "AWG_CNT_TRIGGER" + std::to_string(n) + "_INDEX"));
  r->programNodes = wait.node;
  r->addAsm(std::move(wait));
  return r;
}

// Waits for one new sample of demodulator 1 to 8. The three registers are loaded before the first
// wait, so that no load stands between the two waits and delays the second.
EvalResultsPtr CustomFunctions::waitDemodSample(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitDemodSample";
  if (args.size() != 1 || !isConstant(args[0])) refuse(58, name);
  auto r = voidResult();
  const int n = args[0].value.toInt();
  if (n < 1 || n > 8) {
    if (args[0].kind == kindArg) return r;
    refuseValue(0, 205, name, "between 1 and 8");
  }
  // The number is part of the constant's name, 3 giving AWG_DEMODRATE_TRIGGER3, so it has to be
  // within range by now.
  const int mask = readConstant(scope, "AWG_DEMODRATE_TRIGGER" + std::to_string(n));
  const int m = scope.allocateRegister();
  r->appendAsm(asm_.addi(m, 0, mask));
  const int high = scope.allocateRegister();
  r->appendAsm(asm_.addi(high, 0, mask));
  const int zero = scope.allocateRegister();
  r->appendAsm(asm_.addi(zero, 0, 0));
  // First the set state, then the clear state: one new demodulator sample.
  r->addAsm(asm_.wtrig(m, high));
  r->addAsm(asm_.wtrig(m, zero));
  return r;
}

EvalResultsPtr CustomFunctions::waitDemodOscPhase(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitDemodOscPhase";
  if (args.empty() || args.size() > 2) refuse(58, name);
  // The second argument is still accepted but not read; it causes a warning and leaves the
  // generated code unchanged.
  if (args.size() == 2) warn("second argument to waitDemodOscPhase is deprecated and will be ignored");
  if (!isConstant(args[0])) refuse(58, name);
  const int n = args[0].value.toInt();
  if (n < 1 || n > 8) {
    if (args[0].kind == kindArg) return voidResult();
    refuseValue(0, 205, name, "between 1 and 8");
  }
  return maskWait(scope, readConstant(scope, "AWG_DEMOD_TRIGGER" + std::to_string(n)));
}

EvalResultsPtr CustomFunctions::waitSineOscPhase(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "waitSineOscPhase";
  // Refused as soon as channels are grouped, before the arguments are looked at, so this message
  // wins over one about the arguments.
  if (config_.channelGrouping > 1) refuse(212, name, config_.channelGroupingName());
  if (args.size() != 1 || !isConstant(args[0])) refuse(58, name);
  auto r = voidResult();
  const int n = args[0].value.toInt();
  if (n != 1 && n != 2) {
    if (args[0].kind == kindArg) return r;
    refuseValue(0, 205, name, "1 or 2");
  }
  r->addAsm(asm_.stAddress64(readConstant(scope, n == 1 ? "AWG_DEMOD_TRIGGER1_INDEX" : "AWG_DEMOD_TRIGGER2_INDEX")));
  return r;
}

// Waits for a number of cycles. Device types without the wait timer store the count to address
// 105. The others load the timer at 26 and wait for its trigger, or use single nops when the count
// is too short for that.
EvalResultsPtr CustomFunctions::wait(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "wait";
  if (args.size() != 1) refuse(63, name);
  auto r = voidResult();
  const EvalResultValue& cycles = args[0];
  if (cycles.kind == kindBool) warn(ErrorMessages::format(50, name));
  // Stands before the type tests, because a parameter has no value yet from which a count could be
  // taken.
  if (cycles.kind == kindArg) return r;
  const bool timer = hollen(config_.deviceType);
  if (cycles.varType == varVar) {
    if (!timer) {
      r->addAsm(asm_.suser(cycles.reg, 105));
      return r;
    }
    // The whole count goes to the wait timer; no overhead is taken off.
    const int w = scope.allocateRegister();
    r->appendAsm(asm_.addi(w, 0, readConstant(scope, "AWG_WAIT_TRIGGER")));
    r->addAsm(asm_.suser(cycles.reg, 26));
    r->addAsm(asm_.wtrig(w, w));
    return r;
  }
  if (!isConstant(cycles)) refuse(63, name);
  const double c = cycles.value.toDouble();
  // Tested on the double, so that -0.5 is refused too, whatever the conversion to an integer would
  // make of it.
  if (c < 0) refuseValue(0, 216);
  const int n = cycles.value.toInt();
  if (!timer) {
    const int reg = scope.allocateRegister();
    r->appendAsm(asm_.addi(reg, 0, n));
    r->addAsm(asm_.suser(reg, 105));
  } else if (c <= constants_.waitOverhead) {
    // Up to the overhead, setting up the timer would take longer than the wait itself, so each
    // cycle is one nop. A count of 0 emits nothing.
    for (int i = 0; i < n; ++i) r->addAsm(asm_.nop());
  } else {
    const int w = scope.allocateRegister();
    r->appendAsm(asm_.addi(w, 0, readConstant(scope, "AWG_WAIT_TRIGGER")));
    const int t = scope.allocateRegister();
    // The instructions around the timer take waitOverhead cycles, which are taken off the count.
    // With an overhead of 3, a wait of 10 loads 7; the branch above ensures that the difference is
    // positive.
    r->appendAsm(asm_.addi(t, 0, n - static_cast<int>(constants_.waitOverhead)));
    // The trigger mask is already loaded, so the wait follows the start of the timer directly.
    r->addAsm(asm_.suser(t, 26));
    r->addAsm(asm_.wtrig(w, w));
  }
  return r;
}

EvalResultsPtr CustomFunctions::now(const BuiltinArguments& args, Resources&) {
  if (!args.empty()) refuse(62, "now");
  auto r = newResults();
  r->addAsm(asm_.suser(0, 28));
  return r;
}

// Stores the given time at address 29 and then waits for the time trigger. The time may sit in a
// register or be a constant; both cases end in the same wait.
EvalResultsPtr CustomFunctions::at(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "at";
  if (args.size() != 1) refuse(63, name);
  const EvalResultValue& time = args[0];
  if (time.kind == kindBool) warn(ErrorMessages::format(50, name));
  auto r = newResults();
  if (time.varType == varVar) {
    r->addAsm(asm_.suser(time.reg, 29));
  } else if (isConstant(time)) {
    const int c = scope.allocateRegister();
    r->appendAsm(asm_.addi(c, 0, time.value.toInt()));
    r->addAsm(asm_.suser(c, 29));
  } else {
    refuse(63, name);
  }
  const int t = scope.allocateRegister();
  r->appendAsm(asm_.addi(t, 0, readConstant(scope, "AWG_TIME_TRIGGER")));
  // Must follow the store of the time, or the wait would refer to the time set before.
  r->addAsm(asm_.wtrig(t, t));
  return r;
}

}  // namespace vexal::awg
