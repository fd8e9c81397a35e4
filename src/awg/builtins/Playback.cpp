// Waveform playback: playWave, playWaveNow, playWaveDigTrigger, prefetch and the play-queue waits.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/PlayArguments.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/messages/ErrorMessages.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

namespace vexal::awg {
namespace {

// The four play built-ins differ only in the PlayMode they hand to playWaveGeneric, which does all
// the work. It parses the arguments, combines the waves of each core to one common length and
// emits a load for prefetch or a play otherwise, for the compiled core alone. The waveforms of all
// cores are recorded in the node's coreWaveforms. The two wait built-ins take no arguments and
// append a single instruction.
const char* playName(PlayMode mode) {
  switch (mode) {
  case PlayMode::prefetch: return "prefetch";
  case PlayMode::now: return "playWaveNow";
  case PlayMode::digitalTrigger: return "playWaveDigTrigger";
  default: return "playWave";
  }
}

}  // namespace

using builtin::voidResult;

EvalResultsPtr CustomFunctions::playWave(const BuiltinArguments& args, Resources& scope) {
  return playWaveGeneric(args, scope, PlayMode::play);
}

EvalResultsPtr CustomFunctions::playWaveNow(const BuiltinArguments& args, Resources& scope) {
  return playWaveGeneric(args, scope, PlayMode::now);
}

EvalResultsPtr CustomFunctions::playWaveDigTrigger(const BuiltinArguments& args, Resources& scope) {
  if (config_.coreCount > 1) throw CustomFunctionsException(ErrorMessages::format(55, "playWaveDigTrigger"));
  return playWaveGeneric(args, scope, PlayMode::digitalTrigger);
}

EvalResultsPtr CustomFunctions::prefetch(const BuiltinArguments& args, Resources& scope) {
  return playWaveGeneric(args, scope, PlayMode::prefetch);
}

EvalResultsPtr CustomFunctions::playWaveGeneric(const BuiltinArguments& arguments, Resources& scope, PlayMode mode) {
  const std::string name = playName(mode);
  if (arguments.empty()) throw CustomFunctionsException(ErrorMessages::format(57, name, 1, 0));
  // Works on a copy, because the trigger index is removed from the front before the waves are
  // parsed.
  BuiltinArguments args = arguments;
  int32_t trigger = 0;
  if (mode == PlayMode::digitalTrigger) {
    const EvalResultValue& index = args.front();
    if (index.varType != varConst && index.varType != varCvar)
      throw CustomFunctionsException(ErrorMessages::format(58, name));
    // index refers into args, so its value must be read before the erase below shifts the
    // elements.
    trigger = index.value.toInt();
    if (trigger != 1 && trigger != 2) throw CustomFunctionsException(ErrorMessages::format(205, name, "1 or 2"));
    args.erase(args.begin());
  }
  PlayArguments parsed(config_, *mainWavetable_, warning_, name, false);
  const size_t end = parsed.parse(args);
  // For playWave(w1, w2, 3) end is 2 and the rate is 3; for playWave(w1, w2) nothing follows and
  // the rate is -1.
  const int32_t rate = parsePlayRate(args, end, name, false);

  auto r = voidResult();
  // Argument errors have been raised by now; with such an argument present the result stays empty
  // and no waveform is combined.
  if (parsed.argSeen()) return r;
  const uint32_t longest = parsed.maxWaveLength();
  const size_t compiled = static_cast<size_t>(config_.coreIndex);
  // One place per core; it stays null for a core without entries.
  std::vector<std::shared_ptr<Waveform>> coreWaveforms(parsed.coreCount());
  // Every core gets the same target length, and cores other than the compiled one are flagged so
  // that combineWaves registers their waveforms separately.
  for (size_t core = 0; core < parsed.coreCount(); ++core)
    if (!parsed.core(core).empty())
      coreWaveforms[core] =
          combineWaves(parsed.waveArguments(core), parsed.channelsPerCore(), false, name, longest, core != compiled);
  // The mask comes from the parsed entries, since the combined waveform no longer tells which
  // channels were named.
  const int32_t mask = parsed.channelMask(compiled);
  const bool firstEmpty = parsed.firstWaveEmpty(compiled);
  std::shared_ptr<Waveform> waveform = coreWaveforms[compiled];
  // The check follows the combination, so padding up to the longest wave counts towards the
  // minimum.
  if (mode == PlayMode::digitalTrigger && waveform && waveform->signal.length < constants_.minDigTriggerWaveLength)
    throw CustomFunctionsException(ErrorMessages::format(235, constants_.minDigTriggerWaveLength));
  checkWaveformLength(waveform);

  if (mode == PlayMode::prefetch) {
    // Without a waveform on this core there is nothing to load, so the call yields an empty result
    // even on a target without explicit loads.
    if (!waveform) return r;
    if (!config_.explicitLoad) throw CustomFunctionsException(ErrorMessages::get(159));
    Assembler load = asm_.plainLoadNode(waveform, 0, static_cast<int>(longest));
    // The node is completed and linked before the load is moved into the result.
    load.node->coreWaveforms = coreWaveforms;
    r->programNodes = load.node;
    r->addAsm(std::move(load));
    return r;
  }
  Assembler play = asm_.playNode(waveform, firstEmpty, mode == PlayMode::now, rate, mask, false, 0,
                                 static_cast<int>(longest), -1, trigger);
  // This must precede emitPlay, which takes the play over and may copy the list into a dummy node.
  play.node->coreWaveforms = coreWaveforms;
  // The cycle count matters only if emitPlay falls back to the dummy play; it uses the longest
  // wave, as this core has none of its own.
  emitPlay(*r, waveform, std::move(play), longest, playCycles(longest, rate), scope);
  return r;
}

EvalResultsPtr CustomFunctions::waitWave(const BuiltinArguments& args, Resources&) {
  if (!args.empty()) throw CustomFunctionsException(ErrorMessages::format(62, "waitWave"));
  auto r = voidResult();
  r->addAsm(asm_.wwvf());
  return r;
}

// Differs from waitWave only in the instruction, wprf in place of wwvf.
EvalResultsPtr CustomFunctions::waitPlayQueueEmpty(const BuiltinArguments& args, Resources&) {
  if (!args.empty()) throw CustomFunctionsException(ErrorMessages::format(62, "waitPlayQueueEmpty"));
  auto r = voidResult();
  r->addAsm(asm_.wprf());
  return r;
}

}  // namespace vexal::awg
