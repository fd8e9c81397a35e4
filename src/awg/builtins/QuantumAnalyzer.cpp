// Quantum-analyzer control: starting the integration and monitor units, reading and awaiting results.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/symbols/Resources.h"

namespace vexal::awg {

using builtin::isConstant;
using builtin::readConstant;
using builtin::refuse;
using builtin::registerResult;
using builtin::voidResult;

// Checks constant arguments, packs them into words and emits the register writes that start the
// units, or reads and awaits their results. The start built-ins share pulseTriggerOutputs, which
// writes a pulse word and then the trigger alone through the same register, so the start bits are
// present only between the two strig instructions. startQA on FENWYQA takes another path and sends
// two packed words through suser instead. Reading goes through readAddress and waiting through
// maskWait.
void CustomFunctions::pulseTriggerOutputs(EvalResults& result, int reg, uint32_t pulse, int32_t trigger) {
  result.appendAsm(asm_.addi(reg, 0, static_cast<int>(pulse)));
  result.addAsm(asm_.strig(reg));
  result.appendAsm(asm_.addi(reg, 0, trigger));
  result.addAsm(asm_.strig(reg));
}

// The loaded register is also the result's register, so each call gets a fresh one.
EvalResultsPtr CustomFunctions::readAddress(Resources& scope, int address) {
  const int reg = scope.allocateRegister();
  auto r = registerResult(reg);
  r->addAsm(asm_.ld(reg, address));
  return r;
}

EvalResultsPtr CustomFunctions::startQA(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "startQA";
  const bool fenwy = config_.deviceType == DeviceType::FENWYQA;
  // FENWYQA has one extra leading parameter, the generators, so it takes 1 to 5 arguments where
  // the other types take 0 to 4.
  const size_t first = fenwy ? 1 : 0;
  if (args.size() < first || args.size() > first + 4) refuse(89, name, first, first + 4, args.size());
  for (const EvalResultValue& arg : args)
    if (!isConstant(arg)) refuse(58, name);
  auto r = voidResult();

  // The parameters in source order, each checked as it is taken; position counts from 1.
  size_t position = 0;
  // Hands out the next argument, or the fallback once the list is used up. position moves only
  // when an argument is taken, so check then names that argument.
  auto next = [&](int32_t fallback, bool& given) {
    given = position < args.size();
    return given ? args[position++].value.toInt() : fallback;
  };
  auto check = [&](bool valid) {
    if (!valid) refuse(106, position, name);
  };
  bool given = false;
  uint32_t generators = 0;
  if (fenwy) {
    const uint32_t all = static_cast<uint32_t>(readConstant(scope, "QA_GEN_ALL"));
    generators = static_cast<uint32_t>(next(0, given));
    // Any bit outside the allowed set is refused: if the set were 3, the value 5 would leave bit 2
    // and fail.
    check((generators & ~all) == 0);
  }
  const uint32_t allIntegrations = static_cast<uint32_t>(readConstant(scope, "QA_INT_ALL"));
  // Left out, this parameter selects all integrations.
  const uint32_t integrations = static_cast<uint32_t>(next(static_cast<int32_t>(allIntegrations), given));
  check((integrations & ~allIntegrations) == 0);
  const bool monitor = next(0, given) != 0;
  // Negative addresses and triggers would enter the words as 32-bit patterns
  // that set bits of other fields: they are refused like those too large.
  const int32_t address = next(0, given);
  // The range is five bits wide, which keeps the address in bits 22 to 26 of the second word,
  // below the flag at bit 30.
  check(address >= 0 && address < 32);
  const int32_t trigger = next(0, given);
  // Eight bits fill exactly bits 24 to 31 of the first word.
  check(trigger >= 0 && trigger < 256);

  if (fenwy) {
    // Trigger 2 with generators 5 gives 0x02000005.
    const uint32_t word120 = (static_cast<uint32_t>(trigger) << 24) | generators;
    // Bit 31 is the monitor and bit 30 says that some integration is selected. Monitor on, address
    // 3 and integrations 1 give 0xC0C00001.
    const uint32_t word121 = (uint32_t{monitor} << 31) | (integrations != 0 ? 1u << 30 : 0u) |
                             (static_cast<uint32_t>(address) << 22) | integrations;
    const int l = scope.allocateRegister();
    r->appendAsm(asm_.addi(l, 0, static_cast<int>(word120)));
    r->addAsm(asm_.suser(l, 120));
    const int w = scope.allocateRegister();
    r->appendAsm(asm_.addi(w, 0, static_cast<int>(word121)));
    r->addAsm(asm_.suser(w, 121));
    return r;
  }
  // Trigger 1, integrations 3 and the monitor give 1 + 16 + 32 + 196608 = 196657.
  const uint32_t pulse =
      static_cast<uint32_t>(trigger) + (integrations != 0 ? 16u : 0u) + (monitor ? 32u : 0u) + 65536u * integrations;
  const int p = scope.allocateRegister();
  r->appendAsm(asm_.addi(p, 0, address));
  // The address must go out before pulseTriggerOutputs, which overwrites the same register.
  r->addAsm(asm_.sdi(p));
  pulseTriggerOutputs(*r, p, pulse, trigger);
  return r;
}

EvalResultsPtr CustomFunctions::startQAResult(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "startQAResult";
  if (args.size() > 2) refuse(65, name, 2, args.size());
  for (const EvalResultValue& arg : args)
    if (!isConstant(arg)) refuse(58, name);
  const uint32_t integrations = args.size() > 0 ? static_cast<uint32_t>(args[0].value.toInt())
                                                : static_cast<uint32_t>(readConstant(scope, "QA_INT_ALL"));
  const int32_t trigger = args.size() > 1 ? args[1].value.toInt() : 0;
  auto r = newResults();
  // Here 16 is added whatever the integrations are. Trigger 2 with integrations 1 pulses 65554 and
  // then leaves 2.
  pulseTriggerOutputs(*r, scope.allocateRegister(), static_cast<uint32_t>(trigger) + 16u + 65536u * integrations,
                      trigger);
  return r;
}

EvalResultsPtr CustomFunctions::startQAMonitor(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "startQAMonitor";
  if (args.size() > 1) refuse(65, name, 1, args.size());
  if (!args.empty() && !isConstant(args[0])) refuse(58, name);
  const int32_t trigger = args.empty() ? 0 : args[0].value.toInt();
  auto r = newResults();
  // Trigger 1 pulses 33 and then leaves 1; no integration bits are involved.
  pulseTriggerOutputs(*r, scope.allocateRegister(), static_cast<uint32_t>(trigger) + 32u, trigger);
  return r;
}

EvalResultsPtr CustomFunctions::getQAResult(const BuiltinArguments& args, Resources& scope) {
  if (!args.empty()) refuse(62, "getQAResult");
  return readAddress(scope, 97);
}

EvalResultsPtr CustomFunctions::waitQAResultTrigger(const BuiltinArguments& args, Resources& scope) {
  if (!args.empty()) refuse(62, "waitQAResultTrigger");
  return maskWait(scope, readConstant(scope, "AWG_DEMOD_TRIGGER2"));
}

}  // namespace vexal::awg
