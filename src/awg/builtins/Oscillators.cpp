// Oscillators and sine phases: frequencies, sweeps, sine phases and oscillator phase resets.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"

#include <cmath>

namespace vexal::awg {

using builtin::isConstant;
using builtin::refuse;
using builtin::refuseValue;
using builtin::voidResult;

// Emits the register writes behind the oscillator and sine builtins. Each builtin checks its
// arguments, loads immediates into newly allocated registers and stores them at fixed addresses.
// The three frequency builtins share one order: parameters first, then the oscillator number at
// 140, then a wait. Phase resets differ by device type, and on DORVIK they go through setNodeValue
// with a mask limited to the oscillators of the core's group. Several builtins also record the
// node path they affect.
void CustomFunctions::writeRegisterPair(EvalResults& result, uint64_t value, int lowAddress, int highAddress,
                                        Resources& scope) {
  const int reg = scope.allocateRegister();
  result.appendAsm(asm_.addi(reg, 0, static_cast<int>(static_cast<uint32_t>(value))));
  result.addAsm(asm_.suser(reg, lowAddress));
  result.appendAsm(asm_.addi(reg, 0, static_cast<int>(static_cast<uint32_t>(value >> 32))));
  result.addAsm(asm_.suser(reg, highAddress));
}

// The cycle count is loaded as an immediate and stored at 105. It is narrowed to int, so it must
// fit 32 bits.
void CustomFunctions::appendWait(EvalResults& result, int64_t cycles, Resources& scope) {
  const int reg = scope.allocateRegister();
  result.appendAsm(asm_.addi(reg, 0, static_cast<int>(cycles)));
  result.addAsm(asm_.suser(reg, 105));
}

// Compares as a double, so an index out of range is refused before callers convert it to an
// integer. With 8 oscillators, 0 to 7 pass. Callers reject variables first, since only a value
// known at compile time can be tested here.
void CustomFunctions::checkOscillatorIndex(const EvalResultValue& osc, const std::string& name) const {
  const double x = osc.value.toDouble();
  if (x < 0 || x > constants_.oscillatorCount - 1) refuseValue(0, 106, 0, name);
}

// For example, group 0 and oscillator 3 give "qachannels/0/oscs/3/freq" on FENWYQA and
// "sgchannels/0/oscs/3/freq" on other types. The path is used only for recording, not for the
// write.
std::string CustomFunctions::oscillatorNodePath(int oscillator) const {
  const char* channels = config_.deviceType == DeviceType::FENWYQA ? "qachannels/" : "sgchannels/";
  return channels + std::to_string(config_.groupIndex) + "/oscs/" + std::to_string(oscillator) + "/freq";
}

EvalResultsPtr CustomFunctions::setOscFreq(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "setOscFreq";
  if (args.size() != 2) refuse(64, name, 2, args.size());
  auto r = voidResult();
  if (args[0].varType == varVar || args[1].varType == varVar) refuse(59, name);
  checkOscillatorIndex(args[0], name);
  const int reg = scope.allocateRegister();
  // 141 is where setSweepStep puts its step, and 142 and 143 are where configFreqSweep puts its
  // start. A plain frequency is thus written as a sweep start with step 0, which replaces a step
  // left by an earlier call.
  r->appendAsm(asm_.addi(reg, 0, 0));
  r->addAsm(asm_.suser(reg, 141));
  writeRegisterPair(*r, static_cast<uint64_t>(frequencyWord(args[1].value.toDouble(), sampleRate())), 142, 143, scope);
  const int oscillator = args[0].value.toInt();
  // Selecting the oscillator stays behind the parameter stores and ahead of the wait; keep this
  // order when adding parameters.
  const int select = scope.allocateRegister();
  r->appendAsm(asm_.addi(select, 0, oscillator));
  r->addAsm(asm_.suser(select, 140));
  appendWait(*r, 7, scope);
  recordNodeIfKnown(oscillatorNodePath(oscillator));
  return r;
}

EvalResultsPtr CustomFunctions::configFreqSweep(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "configFreqSweep";
  if (args.size() != 3) refuse(64, name, 3, args.size());
  auto r = voidResult();
  for (const EvalResultValue& arg : args)
    if (arg.varType == varVar) refuse(61, name);
  checkOscillatorIndex(args[0], name);
  const double start = args[1].value.toDouble();
  // Negated so that NaN is refused too. The limits themselves, 1e9 and -1e9, are accepted.
  if (!(std::fabs(start) <= 1e9)) refuseValue(0, 106, 1, name);
  const double increment = args[2].value.toDouble();
  if (!(std::fabs(increment) <= 1e9)) refuseValue(0, 106, 2, name);
  const double rate = sampleRate();
  writeRegisterPair(*r, static_cast<uint64_t>(frequencyWord(start, rate)), 142, 143, scope);
  writeRegisterPair(*r, static_cast<uint64_t>(frequencyWord(increment, rate)), 144, 145, scope);
  const int oscillator = args[0].value.toInt();
  const int select = scope.allocateRegister();
  r->appendAsm(asm_.addi(select, 0, oscillator));
  r->addAsm(asm_.suser(select, 140));
  appendWait(*r, 7, scope);
  if (config_.deviceType == DeviceType::FENWYSG) recordNodeIfKnown(oscillatorNodePath(oscillator));
  return r;
}

EvalResultsPtr CustomFunctions::setSweepStep(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "setSweepStep";
  if (args.size() != 2) refuse(64, name, 2, args.size());
  auto r = voidResult();
  if (args[0].varType == varVar) refuse(60, name);
  checkOscillatorIndex(args[0], name);
  const EvalResultValue& step = args[1];
  // A variable step is stored from its own register when the program runs, so its sign cannot be
  // checked here; a constant step below 0 is refused.
  if (step.varType == varVar) {
    r->addAsm(asm_.suser(step.reg, 141));
  } else if (isConstant(step)) {
    if (step.value.toDouble() < 0) refuseValue(0, 106, 1, name);
    const int reg = scope.allocateRegister();
    r->appendAsm(asm_.addi(reg, 0, step.value.toInt()));
    r->addAsm(asm_.suser(reg, 141));
  } else {
    // A string or wave is no step: refused rather than silently writing none.
    refuse(60, name);
  }
  const int oscillator = args[0].value.toInt();
  const int select = scope.allocateRegister();
  r->appendAsm(asm_.addi(select, 0, oscillator));
  r->setRegisterValue(varVar, select);
  r->addAsm(asm_.suser(select, 140));
  appendWait(*r, 7, scope);
  recordNodeIfKnown(oscillatorNodePath(oscillator));
  return r;
}

// Shared by setting and incrementing, which differ only in name and addresses. DORVIK takes a sine
// index and a phase, and the index picks address0 or address1. Other types take the phase alone
// and use address0.
EvalResultsPtr CustomFunctions::sinePhase(const BuiltinArguments& args, Resources& scope, const std::string& name,
                                          int address0, int address1) {
  auto r = voidResult();
  int address = address0;
  uint64_t sine = 0;
  const EvalResultValue* phase = nullptr;
  if (config_.deviceType == DeviceType::DORVIK) {
    if (args.size() != 2) refuse(200, name);
    if (!isConstant(args[0]) || !isConstant(args[1])) refuse(58, name);
    const int index = args[0].value.toInt();
    if (index != 0 && index != 1) refuse(201, name);
    address = index == 0 ? address0 : address1;
    // Numbers the sines across all groups, two per core. With 2 cores per group, group 1, core 1
    // and index 0 give (1 * 2 + 1) * 2 + 0 = 6, recorded as "sines/6/phaseshift".
    sine = (config_.groupIndex * config_.coreCount + config_.coreIndex) * 2 + static_cast<uint64_t>(index);
    phase = &args[1];
  } else {
    if (args.size() != 1) refuse(200, name);
    if (!isConstant(args[0])) refuse(58, name);
    sine = config_.groupIndex;
    phase = &args[0];
  }
  const int reg = scope.allocateRegister();
  r->appendAsm(asm_.addi(reg, 0, phaseWord(phase->value.toDouble())));
  r->addAsm(asm_.suser(reg, address));
  recordNodeIfKnown(config_.deviceType == DeviceType::DORVIK
                        ? "sines/" + std::to_string(sine) + "/phaseshift"
                        : "sgchannels/" + std::to_string(sine) + "/sines/0/phaseshift");
  return r;
}

EvalResultsPtr CustomFunctions::setSinePhase(const BuiltinArguments& args, Resources& scope) {
  return sinePhase(args, scope, "setSinePhase", 112, 113);
}

EvalResultsPtr CustomFunctions::incrementSinePhase(const BuiltinArguments& args, Resources& scope) {
  return sinePhase(args, scope, "incrementSinePhase", 114, 115);
}

namespace {

/// The bits of the value shifted left, those beyond bit 31 dropped.
uint32_t shiftedLeft(uint32_t value, uint64_t places) { return places >= 32 ? 0 : value << places; }

}  // namespace

// Selects all oscillators belonging to the group, four times as many with the MF option. With 2
// cores and group 1 the mask is 3 << 2 = 0xC, or 0xFF << 8 = 0xFF00 with MF. The group is not
// range-checked here, so shiftedLeft guards against a shift of 32 or more; an unlisted core count
// gives 0.
uint32_t CustomFunctions::defaultOscillatorMask() {
  const bool multiFrequency = requireOption("MF");
  const uint64_t g = config_.groupIndex;
  switch (config_.coreCount) {
  case 1: return multiFrequency ? shiftedLeft(0xF, 4 * g) : shiftedLeft(1, g);
  case 2: return multiFrequency ? shiftedLeft(0xFF, 8 * g) : shiftedLeft(3, 2 * g);
  case 4: return multiFrequency ? 0xFFFFu : 0xFu;
  default: return 0;
  }
}

// A mask is valid when it has no bit outside the group's own. With 1 core, group 2 and no MF,
// allowed is 4, so 4 passes and 5 fails on bit 0. A mask of 0 passes for any listed core count and
// group.
bool CustomFunctions::isValidOscillatorMask(uint32_t mask) {
  const bool multiFrequency = requireOption("MF");
  if (mask > (multiFrequency ? 0xFFFFu : 15u)) return false;
  const uint64_t g = config_.groupIndex;
  uint32_t allowed = 0;
  switch (config_.coreCount) {
  case 1:
    // Must come before the shift: it keeps the mask inside the 16 bits and the shift itself
    // defined.
    if (g > 3) return false;
    allowed = multiFrequency ? 0xFu << (4 * g) : 1u << g;
    break;
  case 2:
    if (g > 1) return false;
    allowed = multiFrequency ? 0xFFu << (8 * g) : 3u << (2 * g);
    break;
  case 4: allowed = multiFrequency ? 0xFFFFu : 0xFu; break;
  default: return false;
  }
  return (mask & ~allowed) == 0;
}

EvalResultsPtr CustomFunctions::resetOscPhase(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "resetOscPhase";
  switch (config_.deviceType) {
  case DeviceType::DORVIK: {
    if (args.size() >= 2) refuse(194);
    EvalResultValue mask;
    if (args.size() == 1) {
      if (!isConstant(args[0])) refuse(58, name);
      if (!isValidOscillatorMask(args[0].value.toUint())) refuse(193);
      mask = args[0];
    } else {
      mask = EvalResultValue{varConst, kindNone, Value(defaultOscillatorMask()), -1};
    }
    // Goes through the ordinary node write, so the look-up, the record and the core
    // synchronisation apply here as well. The path carries no core prefix and is therefore not
    // left out on any core.
    EvalResultsPtr r = setNodeValue(EvalResultValue{varString, kindNone, Value(std::string("oscs/phasereset")), -1},
                                    mask, EvalResultValue{varConst, kindNone, Value(1.0), -1}, scope);
    if (constants_.oscResetImmediate > 0) appendWait(*r, constants_.oscResetImmediate, scope);
    return r;
  }
  case DeviceType::BRALOQA: {
    if (!args.empty()) refuse(62, name);
    auto r = newResults();
    const int reg = scope.allocateRegister();
    r->appendAsm(asm_.addi(reg, 0, 1));
    // Stores 1 and then 0 from register 0, so the address does not keep the 1. The FENWYQA case
    // stores only the 1.
    r->addAsm(asm_.st(reg, 95));
    r->addAsm(asm_.st(0, 95));
    return r;
  }
  case DeviceType::FENWYQA: {
    if (!args.empty()) refuse(62, name);
    auto r = newResults();
    const int reg = scope.allocateRegister();
    r->appendAsm(asm_.addi(reg, 0, 1));
    r->addAsm(asm_.st(reg, 122));
    return r;
  }
  default: {
    if (args.size() >= 2) refuse(194);
    // One bit per oscillator: 8 of them give 255. The count must stay below 32 for the shift to be
    // defined.
    uint32_t mask = (1u << constants_.oscillatorCount) - 1;
    if (args.size() == 1) {
      if (!isConstant(args[0])) refuse(58, name);
      const uint32_t given = args[0].value.toUint();
      // The full mask is all ones, so any larger number has a bit beyond the last oscillator.
      if (given > mask) refuse(193);
      mask = given;
    }
    const int reg = scope.allocateRegister();
    auto r = newResults();
    r->appendAsm(asm_.addi(reg, 0, static_cast<int>(mask)));
    r->addAsm(asm_.st(reg, 120));
    if (constants_.oscResetImmediate > 0) appendWait(*r, constants_.oscResetImmediate, scope);
    return r;
  }
  }
}

}  // namespace vexal::awg
