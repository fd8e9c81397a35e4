// Indexed playback: a section of a waveform, from an offset for a number of samples.
#include "awg/builtins/BuiltinSupport.h"
#include "awg/builtins/PlayArguments.h"

#include "awg/backend/AsmCommands.h"
#include "awg/backend/ProgramNode.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/symbols/Resources.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

namespace vexal::awg {

using builtin::isConstant;
using builtin::isNumber;
using builtin::refuse;
using builtin::refuseValue;

EvalResultsPtr CustomFunctions::playWaveIndexed(const BuiltinArguments& args, Resources& scope) {
  return playWaveIndexedGeneric(args, scope, PlayMode::play);
}

EvalResultsPtr CustomFunctions::playWaveIndexedNow(const BuiltinArguments& args, Resources& scope) {
  return playWaveIndexedGeneric(args, scope, PlayMode::now);
}

EvalResultsPtr CustomFunctions::playAuxWaveIndexed(const BuiltinArguments& args, Resources& scope) {
  return playWaveIndexedGeneric(args, scope, PlayMode::auxiliary);
}

// Throws the same message 69 that the device check gives, so the answer does not depend on which
// of them refuses.
EvalResultsPtr CustomFunctions::prefetchIndexed(const BuiltinArguments&, Resources&) {
  // Registered so that the name belongs to the language, but no device type
  // accepts it: the device check refuses every call before this runs.
  refuse(69, "prefetchIndexed", awgDeviceTypeName(config_.deviceType));
}

// The arguments are the waves, then offset, length and an optional rate. The checks run first,
// then the waveform is built and its section range-checked, and the play is emitted last.
EvalResultsPtr CustomFunctions::playWaveIndexedGeneric(const BuiltinArguments& args, Resources& scope, PlayMode mode) {
  const bool auxiliary = mode == PlayMode::auxiliary;
  const std::string name = auxiliary               ? "playAuxWaveIndexed"
                           : mode == PlayMode::now ? "playWaveIndexedNow"
                                                   : "playWaveIndexed";
  if (args.size() < 3) refuse(57, name, 3, args.size());
  PlayArguments parsed(config_, *mainWavetable_, warning_, name, auxiliary);
  // `end` is the index of the first argument after the waves, where the offset is expected.
  const size_t end = parsed.parse(args);
  if (args.size() - end < 2) refuse(146, name);
  const EvalResultValue& offset = args[end];
  const EvalResultValue& length = args[end + 1];
  if (!isNumber(offset) || !isNumber(length)) refuse(146, name);
  const int32_t rate = parsePlayRate(args, end + 2, name, auxiliary);
  if (auxiliary && rate < 5) refuse(154, name);
  // The length has to be known now, for the range checks and the cycle count. The offset may be a
  // var, as it reaches the play through a register.
  if (!isConstant(length)) refuse(148, name);

  auto r = builtin::voidResult();
  // A parameter's value is not known while its function is checked: nothing to play.
  if (parsed.argSeen()) return r;
  // A negative length wraps to a large unsigned value: -1 becomes 4294967295, which the comparison
  // with the available samples then refuses.
  const uint32_t playLength = static_cast<uint32_t>(length.value.toInt());
  if (playLength == 0) {
    warn(ErrorMessages::format(150, name));
    return r;
  }

  // Only the waves of the core being compiled are used. If it has none, the waveform stays null
  // and the defaults below go into the play.
  const size_t compiled = static_cast<size_t>(config_.coreIndex);
  std::shared_ptr<Waveform> waveform;
  int32_t mask = 0x3FFF;
  bool firstEmpty = false;
  int offsetRegister = 0;
  if (!parsed.core(compiled).empty()) {
    BuiltinArguments waves;
    uint16_t channels = parsed.channelsPerCore();
    if (auxiliary) {
      waves = auxiliarySlots(parsed);
      // The auxiliary play uses this fixed mask; the other modes take theirs from the parsed
      // channels.
      mask = 0x3FC3;
    } else {
      waves = parsed.waveArguments(compiled);
      mask = parsed.channelMask(compiled);
    }
    waveform = combineWaves(waves, channels, auxiliary, name, 0, false);
    firstEmpty = parsed.firstWaveEmpty(compiled);
    const uint64_t available = waveform->signal.length;
    if (playLength > available) refuseValue(args.size() - 1, 147, name);
    try {
      mainWavetable_->loadSamples(waveform);
    } catch (const WavetableException& e) {
      throw CustomFunctionsValueException(e.what(), 0);
    }
    // A var offset is known only at run time, so its range is not checked here and its own
    // register is used directly.
    if (offset.varType == varVar) {
      offsetRegister = offset.reg;
    } else {
      const uint32_t start = static_cast<uint32_t>(offset.value.toInt());
      if (start > available) refuseValue(args.size() - 2, 145, name);
      // Summed in 64 bits so that it cannot wrap. With 1000 samples, offset 800 and length 200
      // just fit, while offset 900 reaches 1100 and is refused.
      if (uint64_t{start} + playLength > available) refuseValue(args.size() - 1, 147, name);
      offsetRegister = scope.allocateRegister();
      r->appendAsm(asm_.addi(offsetRegister, 0, static_cast<int>(start)));
      Assembler setVar = asm_.setVarNode(offsetRegister);
      // The node is taken before `setVar` is moved into the result on the next line.
      r->programNodes = setVar.node;
      r->addAsm(std::move(setVar));
    }
  }
  checkWaveformLength(waveform);
  Assembler play = asm_.playNode(waveform, firstEmpty, mode == PlayMode::now, rate, mask, auxiliary, offsetRegister,
                                 static_cast<int>(playLength), -1, 0);
  // Passed on as the cycles of the dummy play for a core without waveform. When `playCycles` gives
  // 10, an auxiliary play counts 52 and the others 13.
  const int64_t cycles = auxiliary ? playCycles(playLength, rate) * 4 + 12 : playCycles(playLength, rate) + 3;
  emitPlay(*r, waveform, std::move(play), playLength, cycles, scope);
  return r;
}

}  // namespace vexal::awg
