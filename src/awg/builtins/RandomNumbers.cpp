// Random numbers: the core's run-time generator (seed, range, next value) and
// the re-seeding of the compile-time generator of the random waveforms.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/CustomFunctions.h"

#include "awg/backend/AsmCommands.h"
#include "awg/symbols/Resources.h"

#include <random>

namespace vexal::awg {

using builtin::isConstant;
using builtin::refuse;
using builtin::refuseValue;
using builtin::voidResult;

EvalResultsPtr CustomFunctions::setPRNGSeed(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "setPRNGSeed";
  // One seed, a run-time or a compile-time number; a text or a wave would
  // write no seed at all, so it is refused like a wrong count.
  if (args.size() != 1 || !builtin::isNumber(args[0])) refuse(63, name);
  auto r = voidResult();
  const EvalResultValue& seed = args[0];
  if (seed.varType == varVar) {
    r->addAsm(asm_.suser(seed.reg, 116));
    return r;
  }
  const double x = seed.value.toDouble();
  if (x < 0) refuseValue(0, 195);
  if (x == 0) refuseValue(0, 196);
  if (x > 65535) refuseValue(0, 197);
  const int reg = scope.allocateRegister();
  r->appendAsm(asm_.addi(reg, 0, seed.value.toInt()));
  r->addAsm(asm_.suser(reg, 116));
  return r;
}

EvalResultsPtr CustomFunctions::setPRNGRange(const BuiltinArguments& args, Resources& scope) {
  if (args.size() != 2) refuse(198);
  auto r = voidResult();
  if (!isConstant(args[0]) || !isConstant(args[1])) refuse(198);
  const int lower = args[0].value.toInt();
  const int upper = args[1].value.toInt();
  if (lower < 0 || upper < 0 || lower > 65534 || upper > 65534) refuseValue(0, 198);
  if (upper < lower) refuse(198);
  const int reg = scope.allocateRegister();
  r->appendAsm(asm_.addi(reg, 0, lower));
  r->addAsm(asm_.suser(reg, 117));
  r->appendAsm(asm_.addi(reg, 0, upper - lower + 1));
  r->addAsm(asm_.suser(reg, 118));
  return r;
}

EvalResultsPtr CustomFunctions::getPRNGValue(const BuiltinArguments& args, Resources& scope) {
  if (!args.empty()) refuse(62, "getPRNGValue");
  return readAddress(scope, 119);
}

EvalResultsPtr CustomFunctions::randomSeed(const BuiltinArguments& args, Resources& scope) {
  if (!args.empty()) refuse(163, "randomSeed", 0, args.size());
  std::random_device device;
  const uint64_t high = device();
  const uint64_t low = device();
  scope.randomEngine().seed((high << 32) | (low & 0xFFFFFFFFu));
  return newResults();
}

}  // namespace vexal::awg
