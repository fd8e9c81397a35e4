// Auxiliary, DIO and zero playback: playAuxWave, playDIOWave and playZero.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/PlayArguments.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"

namespace vexal::awg {

using builtin::isConstant;
using builtin::refuse;

EvalResultsPtr CustomFunctions::playAuxWave(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "playAuxWave";
  if (args.empty()) refuse(57, name, 1, 0);
  PlayArguments parsed(config_, *mainWavetable_, warning_, name, true);
  const size_t end = parsed.parse(args);
  const int32_t rate = parsePlayRate(args, end, name, true);
  // The lowest rate accepted here is 5, so an omitted rate passes only if parsePlayRate supplies
  // at least that.
  if (rate < 5) refuse(154, name);
  auto r = builtin::voidResult();
  // Leaves with an empty result, but only after the arguments and the rate have been checked.
  if (parsed.argSeen()) return r;
  const uint32_t longest = parsed.maxWaveLength();
  const size_t compiled = static_cast<size_t>(config_.coreIndex);
  std::shared_ptr<Waveform> waveform;
  int32_t mask = 0x3FFF;
  // If this core has no entries the waveform stays null and the mask full, and the play is still
  // emitted with the longest length.
  if (!parsed.core(compiled).empty()) {
    // The free auxiliary channels are filled, so the waveform covers every one of them.
    waveform = combineWaves(auxiliarySlots(parsed), parsed.channelsPerCore(), true, name, 0, false);
    // Clears bits 2 to 5 of 0x3FFF.
    mask = 0x3FC3;
  }
  checkWaveformLength(waveform);
  Assembler play = asm_.playNode(waveform, false, false, rate, mask, true, 0, 0, -1, 0);
  emitPlay(*r, waveform, std::move(play), longest, playCycles(longest, rate) * 4, scope);
  return r;
}

EvalResultsPtr CustomFunctions::playDIOWave(const BuiltinArguments& args, Resources& scope) {
  const std::string name = "playDIOWave";
  // The trigger is claimed before device support and arguments are checked.
  claimExternalTrigger(ExternalTrigger::dio);
  checkDeviceSupport(name, 1 | 4);
  if (args.empty()) refuse(57, name, 1, 0);
  PlayArguments parsed(config_, *mainWavetable_, warning_, name, false);
  const size_t end = parsed.parse(args);
  const int32_t rate = parsePlayRate(args, end, name, false);
  if (rate < 2) refuse(155);
  auto r = builtin::voidResult();
  if (parsed.argSeen()) return r;
  const uint32_t longest = parsed.maxWaveLength();
  const size_t compiled = static_cast<size_t>(config_.coreIndex);
  std::shared_ptr<Waveform> waveform;
  if (!parsed.core(compiled).empty())
    waveform = combineWaves(parsed.waveArguments(compiled), parsed.channelsPerCore(), false, name, longest, false);
  // Every channel c of every entry clears bit 6 + 7 c (taken modulo 32).
  uint32_t mask = 0x3FFF;
  // Channel 0 clears bit 6 and channel 1 bit 13, which together leave 0x1FBF. Channel 2 would
  // clear bit 20, outside the 14 bits passed on. The modulo keeps the shift below 32, beyond which
  // it would be undefined.
  for (const WaveEntry& entry : parsed.core(compiled))
    for (int c : entry.channels) mask &= ~(1u << ((6u + 7u * static_cast<uint32_t>(c)) % 32u));
  checkWaveformLength(waveform);
  Assembler play = asm_.playNode(waveform, parsed.firstWaveEmpty(compiled), false, rate,
                                 static_cast<int>(mask & 0x3FFF), false, 0, static_cast<int>(longest), -1, 0);
  emitPlay(*r, waveform, std::move(play), longest, playCycles(longest, rate), scope);
  return r;
}

EvalResultsPtr CustomFunctions::playZero(const BuiltinArguments& args, Resources&) {
  const std::string name = "playZero";
  if (args.empty()) refuse(57, name, 1, 0);
  if (args.size() >= 3) refuse(65, name, 2, args.size());
  auto r = builtin::voidResult();
  const EvalResultValue& length = args[0];
  // Returns before the length and the rate are looked at, so neither is checked in this case.
  if (length.kind == kindArg) return r;
  int lengthRegister = -1;
  uint32_t playLength = 0;
  // The length travels either in a register, with playLength left at 0, or as a constant, with
  // lengthRegister left at -1.
  if (length.varType == varVar) {
    if (config_.deviceType == DeviceType::BRALOLI) refuse(99, name);
    lengthRegister = length.reg;
  } else {
    playLength = length.value.toUint();
    // Raised to the minimum first and aligned afterwards, so the alignment applies to the length
    // really used.
    if (playLength < constants_.minWaveLength) {
      warn(ErrorMessages::format(237, playLength, constants_.minWaveLength));
      playLength = constants_.minWaveLength;
    }
    playLength = alignPlayLength(playLength);
  }
  const bool bralo = config_.deviceType == DeviceType::BRALOLI || config_.deviceType == DeviceType::BRALOQA;
  // Compares the aligned length, and a length equal to the cache size is already refused. A length
  // held in a register is still 0 here, so its value is not tested.
  if (bralo && playLength >= constants_.cacheSize) refuse(74, name, 1, constants_.cacheSize);
  // Stays -1 when no rate is given; a given one must be a constant.
  int32_t rate = -1;
  if (args.size() == 2) {
    if (!isConstant(args[1])) refuse(153, name, varTypeToString(args[1].varType));
    rate = args[1].value.toInt();
  }
  Assembler play =
      asm_.playNode(nullptr, false, false, rate, 0x3FFF, false, 0, static_cast<int>(playLength), lengthRegister, 0);
  // The node has to be read before play is moved from on the next line.
  r->programNodes = play.node;
  r->addAsm(std::move(play));
  return r;
}

}  // namespace vexal::awg
